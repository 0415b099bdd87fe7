#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QApplication;
class QObject;
class QTranslator;
class SingleInstanceGuard;
class TerminationSignals;
class UserSettings;

// The client's start-up and end, in the order the steps must run. main()
// only makes one of these and calls run(); the rules of the single steps are
// static so that tests can check them without starting a whole client.
//
// Automation switch: with BRIVANTEL_NONINTERACTIVE=1 in the environment the
// start-up shows no modal message box; it writes the box's title and text to
// standard error instead (used by tests and scripts that start the client
// without anyone at the screen).
class MainWindow;

class Startup
{
public:
    Startup(int& argc, char** argv);
    ~Startup();

    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // Runs the whole life of the client; returns the exit code: the event
    // loop's result, or -1 when another instance already runs.
    int run();

    static const char* const version;

    // Every argument, the program path first, as text.
    static QStringList argumentList(int argc, char** argv);
    // The language code from the user's settings ("en" when none is stored).
    static QString configuredLanguage(const UserSettings& settings);
    // For "cs", "sk" or "pl" (exactly so, lower case) makes the translator
    // for "transl/<code>.qm" in the working folder, keeps it in g_translator
    // and installs it when the file loaded, together with Qt's own catalogue
    // for that language (QtTranslation) where there is one. Any other code
    // keeps English and leaves g_translator as it is (null at start-up).
    // Returns the translator.
    static QTranslator* chooseLanguage(const QString& code, QObject* parent);
    // Qt's limit on the memory of one decoded picture, for every picture the
    // program reads (the limit is process-wide): set here once, before the
    // first picture is read.
    static void limitPictureMemory();
    // Whether "-silent" (any letter case) is one of the arguments.
    static bool isHiddenStart(const QStringList& arguments);
    // The AUTOLOGIN setting's text as a flag: a decimal number other than 0.
    static bool isAutoLoginOn(const QString& value);
    // Whether BRIVANTEL_NONINTERACTIVE asks for no modal boxes.
    static bool isNonInteractive();
    // A critical message box without parent, or a line on standard error
    // when non-interactive.
    static void showCritical(const QString& title, const QString& text);

private:
    // The steps, in their order.
    void collectArguments();
    void createApplication();
    void readCountdownTick();
    void readLanguage();
    void installLanguage();
    bool guardSingleInstance();
    void setVersion();
    void createNetworkAccess();
    void handleTermination();
    void createServerApi();
    void openStore();
    void readAutoLogin();
    void readHiddenStart();
    void createMainWindow();
    void startAutoLogin();
    int runEventLoop();
    int finish(int result);

    void onTerminationRequested(int signalNumber);

    int& m_argc;
    char** m_argv;
    QStringList m_arguments;
    // Held until the very end, after the store has closed its file, so that
    // a new instance can never open config.db while this one still writes it.
    std::unique_ptr<SingleInstanceGuard> m_guard;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<UserSettings> m_settings;
    std::unique_ptr<TerminationSignals> m_termination;
    QString m_language;
    bool m_autoLogin = false;
    bool m_hiddenStart = false;
    MainWindow* m_mainWindow = nullptr;
};
