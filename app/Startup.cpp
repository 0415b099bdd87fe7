#include "app/Startup.h"

#include "app/StartupReport.h"
#include "app/StoreStart.h"
#include "app/WidgetMap.h"

#include "api/NetworkAccess.h"
#include "api/Prompter.h"
#include "api/ServerApi.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/TerminationSignals.h"
#include "platform/UserSettings.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "ui/AppGlobals.h"
#include "ui/LoginDialog.h"
#include "ui/MainWindow.h"
#include "ui/PictureLimits.h"
#include "ui/QtTranslation.h"
#include "ui/ShutdownDialog.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QTranslator>

#include <cstdio>

const char* const Startup::version = "2.3.1";

Startup::Startup(int& argc, char** argv)
    : m_argc(argc)
    , m_argv(argv)
    , m_guard(std::make_unique<SingleInstanceGuard>())
{
}

Startup::~Startup() = default;

int Startup::run()
{
    StartupReport::markStart();
    collectArguments();
    createApplication();
    StartupReport::installIfRequested();
    WidgetMap::installIfRequested();
    readCountdownTick();
    readLanguage();
    installLanguage();
    // Termination is handled from here on, so that a SIGTERM that arrives
    // while the guard is already held still ends the client cleanly
    // (releasing the guard and closing the store) instead of killing it.
    handleTermination();
    if (!guardSingleInstance())
        return finish(-1);
    setVersion();
    createNetworkAccess();
    createServerApi();
    openStore();
    readAutoLogin();
    readHiddenStart();
    createMainWindow();
    // Only now that the window listens for the result.
    startAutoLogin();
    return finish(runEventLoop());
}

// --- the steps --------------------------------------------------------------

void Startup::collectArguments()
{
    m_arguments = argumentList(m_argc, m_argv);
}

void Startup::createApplication()
{
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    // Plugins shipped with the client sit beside the executable, whatever
    // the working folder is.
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath() + QStringLiteral("/plugins"));
    // Translated source texts are UTF-8 in Qt 6 already: no codec to set.
    // The window icon is the first picture read.
    limitPictureMemory();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brivantelIcon")));
}

void Startup::readCountdownTick()
{
    // BRIVANTEL_COUNTDOWN_TICK_MS shortens the power action's count-down
    // (still 60 ticks) for the end-to-end test; unset, a tick is a second.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("BRIVANTEL_COUNTDOWN_TICK_MS", &ok);
    if (ok && ms > 0)
        ShutdownDialog::setTickInterval(ms);
}

void Startup::readLanguage()
{
    m_settings = std::make_unique<UserSettings>();
    m_language = configuredLanguage(*m_settings);
}

void Startup::installLanguage()
{
    chooseLanguage(m_language, m_app.get());
}

bool Startup::guardSingleInstance()
{
    if (m_guard->tryAcquire())
        return true;
    showCritical(QObject::tr("Error"), QObject::tr("Brivantel has already launched."));
    return false;
}

void Startup::setVersion()
{
    g_appVersion = QString::fromLatin1(version);
}

void Startup::createNetworkAccess()
{
    g_networkManager = new QNetworkAccessManager();
}

void Startup::handleTermination()
{
    m_termination = std::make_unique<TerminationSignals>();
    QObject::connect(m_termination.get(), &TerminationSignals::terminationRequested, m_app.get(),
                     [this](int signalNumber) { onTerminationRequested(signalNumber); });
    m_termination->install();
}

void Startup::createServerApi()
{
    g_serverApi = ServerApi::getInstance(m_app.get());
}

void Startup::openStore()
{
    g_db = new DBManager(m_app.get());
    // The start goes on whatever the store could do; where that is less
    // than everything, the user is told (or asked, for a file another
    // program holds), and its settings then read as empty texts.
    StoreStart::open(*g_db, isNonInteractive() ? StoreStart::printingPrompter() : *Prompter::instance());
}

void Startup::readAutoLogin()
{
    m_autoLogin = isAutoLoginOn(g_db->getConfiguration(AUTOLOGIN));
}

void Startup::readHiddenStart()
{
    m_hiddenStart = isHiddenStart(m_arguments);
}

void Startup::createMainWindow()
{
    m_mainWindow = new MainWindow(m_autoLogin, m_hiddenStart);
}

void Startup::startAutoLogin()
{
    if (!m_autoLogin)
        return;
    // Empty values are sent as they are: the service answers them.
    g_serverApi->login(g_db->getConfiguration(USERNAME), LoginDialog::rememberedDigest());
}

int Startup::runEventLoop()
{
    // The client lives in the tray: hiding or closing its window must not
    // end it.
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}

int Startup::finish(int result)
{
    // The main window goes first, while everything it uses still exists.
    delete m_mainWindow;
    m_mainWindow = nullptr;
    m_termination.reset();
    delete g_networkManager;
    g_networkManager = nullptr;
    m_settings.reset();
    // The application object takes its children with it: the translator,
    // the API client and the store, which closes config.db.
    m_app.reset();
    g_db = nullptr;
    g_serverApi = nullptr;
    g_translator = nullptr;
    m_guard.reset();
    return result;
}

void Startup::onTerminationRequested(int signalNumber)
{
    // Once the main window exists a termination request takes its quit path
    // (without questions: nobody may be there to answer), which puts running
    // transfers back into the queue and writes the settings before the loop
    // ends.
    qDebug().noquote() << "Ending on signal" << signalNumber;
    if (m_mainWindow && !m_mainWindow->isQuitting()) {
        m_mainWindow->quitWithoutAsking();
        return;
    }
    QCoreApplication::exit(0);
}

// --- the rules --------------------------------------------------------------

QStringList Startup::argumentList(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

QString Startup::configuredLanguage(const UserSettings& settings)
{
    return settings.value(QStringLiteral("Language"), QStringLiteral("en")).toString();
}

QTranslator* Startup::chooseLanguage(const QString& code, QObject* parent)
{
    static const QStringList translated = {QStringLiteral("cs"), QStringLiteral("sk"), QStringLiteral("pl")};
    if (!translated.contains(code, Qt::CaseSensitive))
        return g_translator;
    g_translator = new QTranslator(parent);
    if (g_translator->load(QStringLiteral("transl/") + code + QStringLiteral(".qm"))) {
        // Qt's own texts in the same language, under the client's.
        QtTranslation::use(code, parent);
        QCoreApplication::installTranslator(g_translator);
    }
    return g_translator;
}

void Startup::limitPictureMemory()
{
    QImageReader::setAllocationLimit(PictureLimits::AllocationLimitMiB);
}

bool Startup::isHiddenStart(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("-silent"), Qt::CaseInsensitive);
}

bool Startup::isAutoLoginOn(const QString& value)
{
    bool ok = false;
    const int number = value.toInt(&ok, 10);
    return ok && number != 0;
}

bool Startup::isNonInteractive()
{
    const QByteArray value = qgetenv("BRIVANTEL_NONINTERACTIVE");
    return !value.isEmpty() && value != "0";
}

void Startup::showCritical(const QString& title, const QString& text)
{
    if (isNonInteractive()) {
        std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        std::fflush(stderr);
        return;
    }
    Prompter::instance()->critical(nullptr, title, text);
}
