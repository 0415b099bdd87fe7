/*
 * Qt Test cases that drive the settings dialog through its named child widgets and check what it
 * writes: configuration rows in the SQLite store read back through g_db, the language entry in the
 * INI user settings, and the desktop autostart entry under XDG_CONFIG_HOME. The helpers in the
 * anonymous namespace read and write each of these stores outside the dialog, so each test
 * compares stored state before and after OK, Cancel, Escape or closing. A ScriptedPrompter records
 * every message box and folder picker the dialog raises, so tests can check reported failures and
 * answer the picker. init and cleanup reset the stored language, the autostart folder, the
 * settings path and any installed translator, so each test starts in English with no autostart
 * entry. The window tests reach the dialog through MainWindow with a polling timer, because the
 * window's call blocks while the dialog is modal.
 */
#include "tst_mainwindow_fixture.h"

#include "platform/UserSettings.h"
#include "tests/support/BuiltTranslation.h"
#include "tests/support/DesktopEntryReader.h"
#include "tests/support/ScriptedPrompter.h"
#include "ui/QtTranslation.h"
#include "ui/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTranslator>

#include <sqlite3.h>

namespace {

// Key of the language code in the INI user settings; storedLanguage and storeLanguage both use it,
// so they read and write the same entry.
const QString kLanguage = QStringLiteral("Language");

// Finds a child by object name and logs the name when there is no match, so a renamed widget shows
// up in the output. It still returns null in that case, and callers that dereference the result at
// once do not check for it.
template<class T> T* child(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no %s", name);
    return found;
}

QString autostartFolder()
{
    // Plain concatenation with the variable that initTestCase requires to be non-empty; the test
    // messages are expected to contain this exact text.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

QString autostartEntryPath()
{
    // Tests treat the existence of this path, whatever it contains, as autostart being switched
    // on.
    return autostartFolder() + QStringLiteral("/Brivantel.desktop");
}

// The language as the next start reads it.
QVariant storedLanguage()
{
    // The tests compare this value with what storeLanguage writes, so they rely on UserSettings
    // reading the same INI file as the QSettings object below.
    return UserSettings().value(kLanguage);
}

void storeLanguage(const QVariant& code)
{
    // Uses the IniFormat user-scope path. failedLanguageSaveIsReported redirects that path with
    // QSettings::setPath, and cleanup restores it.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Brivantel"),
                       QStringLiteral("Brivantel"));
    // An invalid QVariant means no entry at all, which is what the "absent" row of
    // languageOnOpening uses. An empty string is still stored as a value.
    if (code.isValid())
        settings.setValue(kLanguage, code);
    else
        settings.remove(kLanguage);
    // Flushes to disk so that the dialog's own, separate QSettings object sees the change.
    settings.sync();
}

// The built translation of `code` in the working folder, where the client
// looks for it.
bool provideTranslation(const QString& code)
{
    const QString built = builtTranslationFile(code);
    // mkpath also succeeds when the folder already exists. QFile::copy never overwrites, so
    // copying the same code twice into one working folder returns false.
    return QDir().mkpath(QStringLiteral("transl"))
        && QFile::copy(built, QStringLiteral("transl/") + code + QStringLiteral(".qm"));
}

// Every setting as the file holds it (no cache), a missing row as a null text.
QStringList allStoredSettings(StoreFolder& folder)
{
    // Reopening makes g_db read the file itself rather than anything held from before.
    folder.reopen();
    QStringList values;
    // The list position is key minus AUTOLOGIN. everyWidgetToItsKey indexes the list by key, which
    // lines up only while AUTOLOGIN is 0.
    for (int key = AUTOLOGIN; key <= SEARCHSIZE_URL; ++key)
        values << (g_db->configurationExists(key) ? g_db->getConfiguration(key) : QString());
    return values;
}

bool removeStoredSetting(StoreFolder& folder, int key)
{
    // Closes the store around a separate sqlite3 connection and reopens it afterwards, then
    // confirms through g_db that the row is gone.
    folder.close();
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(DBManager::databaseFileName.constData(), &db) == SQLITE_OK;
    // The row is chosen by the configuration name that DBManager::configurationNames gives for
    // this key.
    const QByteArray sql = QByteArrayLiteral("DELETE FROM configurations WHERE name = '")
        + DBManager::configurationNames[key] + QByteArrayLiteral("';");
    ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    folder.open();
    // Deleting a row that does not exist still succeeds in SQLite, so a key already without a row
    // passes. The final check through g_db is what proves absence.
    return ok && !g_db->configurationExists(key);
}

// What a widget of the dialog shows: a check box's state, a spin box's value
// or a line edit's text.
QVariant shownValue(QWidget* widget)
{
    // Returns a bool, an int or a QString inside the QVariant. These compare with the "shown"
    // column built from true, 12 or a string.
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        return box->isChecked();
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return spin->value();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    // Any other widget type gives an invalid QVariant, which never equals a valid expected value,
    // so the comparison fails.
    return {};
}

void enterValue(QWidget* widget, const QVariant& value)
{
    // Converts with toBool, toInt or toString to match the widget type; a widget of any other type
    // is left untouched without a warning.
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        box->setChecked(value.toBool());
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        spin->setValue(value.toInt());
    else if (auto* edit = qobject_cast<QLineEdit*>(widget))
        edit->setText(value.toString());
}

void clickButton(SettingsDialog& dialog, QDialogButtonBox::StandardButton which)
{
    // Clicks the standard button as the user would, so the dialog's own button-box handling runs.
    // QDialogButtonBox::button returns null when the box has no such button.
    child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
}

// What Qt's own file dialog shows beside its folder box.
QString fileDialogLookIn()
{
    // A non-native QFileDialog builds real child widgets. Its "look in" label is taken from Qt's
    // own catalogue, so the label shows which Qt translation is installed.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    // The placeholder text makes the comparison fail visibly when the label is not found.
    return label ? label->text() : QStringLiteral("(no label)");
}

QString tabText(SettingsDialog& dialog, int index)
{
    // Index 0 is the first tab, whose title the language tests compare with the translated
    // "General".
    return child<QTabWidget>(dialog, "tabWidget")->tabText(index);
}

// Counts the change-of-language events that reach the window's own handling.
class LanguageEventCounter : public QObject
{
public:
    // Filters events on the watched object for as long as this counter lives. The count includes
    // only LanguageChange events that arrive after construction.
    explicit LanguageEventCounter(QObject* watched) { watched->installEventFilter(this); }
    // Read directly by the tests, at the moment of a signal and again after a wait.
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange)
            ++count;
        // Passes the base result on, which does not consume the event, so the window still handles
        // every event it counts.
        return QObject::eventFilter(watched, event);
    }
};

// Opens the settings the way the user does, from the window, runs
// `whileOpen` on the open dialog (which may close it) and returns once the
// window's call has returned. Cancels a dialog left open; a watchdog closes
// it should the test get stuck.
bool openSettings(MainWindow& window, const std::function<void(SettingsDialog&)>& whileOpen)
{
    // Set once the callback has started. The caller also uses it to learn whether the dialog ever
    // appeared.
    bool ran = false;
    QTimer poll;
    // The window's call runs the dialog modally and does not return until it closes, so the
    // callback runs from this timer inside the dialog's event loop.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        // Waits until the settings dialog is the active modal widget. The flag stops a second run
        // if another timeout was already queued before stop().
        if (!dialog || ran)
            return;
        ran = true;
        poll.stop();
        whileOpen(*dialog);
        // A dialog that the callback left open is rejected so that the window's call can return.
        if (dialog->isVisible())
            dialog->reject();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 20 s it rejects whatever modal dialog is active, the settings dialog or one opened
    // from it, so a stuck test fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    poll.start();
    watchdog.start(20000);
    // Looks the method up by name, so pressedSettings must be a slot or invokable. In the same
    // thread the call is direct and returns only after the dialog has closed.
    const bool invoked = QMetaObject::invokeMethod(&window, "pressedSettings");
    // True only if the method was found and the callback ran. A dialog that never became modal
    // gives false.
    return invoked && ran;
}

} // namespace

// Each private slot is a Qt Test case; a _data slot supplies rows to the case of the same name.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadAndSave_data();
    void loadAndSave();
    void everyWidgetToItsKey();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();
    void storeFailureIsReported();
    void folderPicker_data();
    void folderPicker();

    void autostartEntry();
    void autostartFailuresAreReported();

    void languageOnOpening_data();
    void languageOnOpening();
    void languagePick_data();
    void languagePick();
    void failedLanguageSaveIsReported();
    void languageSwitchInTheWindow();
    void cancelKeepsTheLanguage();

private:
    void dropTranslator();
    // XDG_CONFIG_HOME as found at start. cleanup points the IniFormat user path back to it after a
    // test has redirected it.
    QString m_settingsPath;
};

void TestSettingsDialog::initTestCase()
{
    setUpProcessObjects();
    m_settingsPath = qEnvironmentVariable("XDG_CONFIG_HOME");
    // The autostart entry is written beneath this folder, so the suite cannot run without it.
    QVERIFY(!m_settingsPath.isEmpty());
}

void TestSettingsDialog::init()
{
    // No stored language, so the dialog opens on English, index 0.
    storeLanguage(QVariant());
    // A previous test may leave a regular file where the autostart folder belongs. QFile::remove
    // deletes such a file, and removeRecursively deletes a folder; running both covers either
    // case.
    QFile::remove(autostartFolder());
    QDir(autostartFolder()).removeRecursively();
}

void TestSettingsDialog::cleanup()
{
    // Drops the translator first so that the next test starts with English texts.
    dropTranslator();
    // Undoes the redirect made by failedLanguageSaveIsReported.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsPath);
    QFile::remove(autostartFolder());
    QDir(autostartFolder()).removeRecursively();
}

void TestSettingsDialog::dropTranslator()
{
    // g_translator is the global translator that the client and languagePick set. It is removed
    // from the application before it is deleted and then nulled, so tests that expect null see
    // null.
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
        g_translator = nullptr;
    }
    // Asks QtTranslation to use English for Qt's own texts, with no parent object.
    QtTranslation::use(QStringLiteral("en"), nullptr);
    // Handles pending events so that the switch back to English has taken effect before the next
    // test.
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------

void TestSettingsDialog::loadAndSave_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("widget");
    // QVariant columns let an invalid value stand for "no row" or "leave as shown", which a
    // QString column could not express.
    QTest::addColumn<QVariant>("stored");  // invalid: no row for the key
    QTest::addColumn<QVariant>("shown");
    QTest::addColumn<QVariant>("entered"); // invalid: left as shown
    QTest::addColumn<QVariant>("saved");   // invalid: still no row

    // The single invalid value used for all three meanings noted in the column comments.
    const QVariant none;
    // Pairs each flag key with the object name of its check box.
    const struct {
        int key;
        const char* widget;
    } flags[] = {
        {DOWNLOAD_AUTOSTART, "checkBoxDlAutoStart"}, {DOWNLOAD_AUTODELETE, "checkBoxDlAutoDelete"},
        {DOWNLOAD_FINISHINFO, "checkBoxDlFinishInfo"}, {DOWNLOAD_WARNCANCEL, "checkBoxDlWarnCancel"},
        {UPLOAD_AUTOSTART, "checkBoxUlAutoStart"}, {UPLOAD_AUTODELETE, "checkBoxUlAutoDelete"},
        {UPLOAD_FINISHINFO, "checkBoxUlFinishInfo"}, {UPLOAD_WARNCANCEL, "checkBoxUlWarnCancel"},
    };
    // Three rows per flag. For example, "checkBoxUlAutoStart off, ticked" stores "0", expects the
    // box unticked, ticks it and expects "1" after OK.
    for (const auto& flag : flags) {
        const QByteArray name = flag.widget;
        QTest::newRow(name + " on, kept") << flag.key << flag.widget << QVariant("1") << QVariant(true) << none
                                          << QVariant("1");
        QTest::newRow(name + " off, ticked") << flag.key << flag.widget << QVariant("0") << QVariant(false)
                                             << QVariant(true) << QVariant("1");
        QTest::newRow(name + " on, unticked") << flag.key << flag.widget << QVariant("1") << QVariant(true)
                                              << QVariant(false) << QVariant("0");
    }
    // Any integer but 0 is on; text that is no number, an empty text and no
    // row are off. Each is written back as "1" or "0".
    QTest::newRow("flag 7") << int(DOWNLOAD_AUTODELETE) << "checkBoxDlAutoDelete" << QVariant("7") << QVariant(true)
                            << none << QVariant("1");
    // A negative integer counts as on as well, so the text is read as a number and compared with
    // 0.
    QTest::newRow("flag -1") << int(UPLOAD_FINISHINFO) << "checkBoxUlFinishInfo" << QVariant("-1")
                             << QVariant(true) << none << QVariant("1");
    QTest::newRow("flag yes") << int(DOWNLOAD_FINISHINFO) << "checkBoxDlFinishInfo" << QVariant("yes")
                              << QVariant(false) << none << QVariant("0");
    QTest::newRow("flag empty") << int(UPLOAD_AUTODELETE) << "checkBoxUlAutoDelete" << QVariant("")
                                << QVariant(false) << none << QVariant("0");
    QTest::newRow("flag without row") << int(DOWNLOAD_WARNCANCEL) << "checkBoxDlWarnCancel" << none
                                      << QVariant(false) << none << QVariant("0");

    // The rows expect 5 when the stored value is missing, 0 or not a number. "0" is replaced by
    // the default rather than clamped, while "25" is clamped to 20. The saved text is whatever the
    // spin box then holds.
    const char* spin = "spinBoxDownloadSimultaneously";
    QTest::newRow("simultaneous 12") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("12") << QVariant(12)
                                     << none << QVariant("12");
    QTest::newRow("simultaneous 1") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("1") << QVariant(1)
                                    << none << QVariant("1");
    QTest::newRow("simultaneous without row") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << none << QVariant(5)
                                              << none << QVariant("5");
    QTest::newRow("simultaneous 0") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("0") << QVariant(5)
                                    << none << QVariant("5");
    QTest::newRow("simultaneous not a number") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("many")
                                               << QVariant(5) << none << QVariant("5");
    QTest::newRow("simultaneous above the range") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("25")
                                                  << QVariant(20) << none << QVariant("20");
    QTest::newRow("simultaneous changed") << int(DOWNLOAD_MAXSIMULTANEOUS) << spin << QVariant("3") << QVariant(3)
                                          << QVariant(17) << QVariant("17");

    // Expected behaviour: a stored path is shown cleaned and without its trailing slash, and saved
    // with a single trailing slash. The root stays "/" in both directions.
    const char* folder = "lineStorageFolder";
    QTest::newRow("folder") << int(DOWNLOAD_FOLDER) << folder << QVariant("/home/ann/Downloads/")
                            << QVariant("/home/ann/Downloads") << none << QVariant("/home/ann/Downloads/");
    // The ".", ".." and doubled slash are resolved before the folder is shown, and the result
    // saves as the same text as the first row.
    QTest::newRow("folder cleaned") << int(DOWNLOAD_FOLDER) << folder << QVariant("/home//ann/./x/../Downloads")
                                    << QVariant("/home/ann/Downloads") << none << QVariant("/home/ann/Downloads/");
    QTest::newRow("folder root") << int(DOWNLOAD_FOLDER) << folder << QVariant("/") << QVariant("/") << none
                                 << QVariant("/");
    QTest::newRow("folder typed with /") << int(DOWNLOAD_FOLDER) << folder << QVariant("/a/") << QVariant("/a")
                                         << QVariant("/data/films/") << QVariant("/data/films/");
    // A typed "/data//films/." is cleaned on save to "/data/films/".
    QTest::newRow("folder typed without /") << int(DOWNLOAD_FOLDER) << folder << QVariant("/a/") << QVariant("/a")
                                            << QVariant("/data//films/.") << QVariant("/data/films/");
    // On this system a backslash is part of a name, not a separator.
    QTest::newRow("folder with backslashes") << int(DOWNLOAD_FOLDER) << folder << QVariant("/a/") << QVariant("/a")
                                             << QVariant("C:\\Users\\Ann") << QVariant("C:\\Users\\Ann/");
    // Clearing the field writes the stored folder back unchanged instead of an empty text.
    QTest::newRow("folder emptied keeps the folder") << int(DOWNLOAD_FOLDER) << folder << QVariant("/keep/me/")
                                                     << QVariant("/keep/me") << QVariant("")
                                                     << QVariant("/keep/me/");
    // With no row, the field shows an empty text and OK still writes no row.
    QTest::newRow("folder without row stays without") << int(DOWNLOAD_FOLDER) << folder << none << QVariant("")
                                                      << none << none;
}

void TestSettingsDialog::loadAndSave()
{
    QFETCH(int, key);
    QFETCH(QString, widget);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, shown);
    QFETCH(QVariant, entered);
    QFETCH(QVariant, saved);

    StoreFolder folder;
    ScriptedPrompter prompter;
    // An invalid "stored" value means the row is deleted, so the dialog sees a key without any
    // row.
    if (stored.isValid())
        QVERIFY(g_db->setConfiguration(key, stored.toString()));
    else
        QVERIFY(removeStoredSetting(folder, key));

    SettingsDialog dialog;
    // The widget is found by the object name given in the row.
    QWidget* field = child<QWidget>(dialog, widget.toLatin1().constData());
    QVERIFY(field);
    QCOMPARE(shownValue(field), shown);
    // Only rows with an "entered" value change the widget; the others check that loading and
    // saving round-trip unchanged.
    if (entered.isValid())
        enterValue(field, entered);
    clickButton(dialog, QDialogButtonBox::Ok);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Valid input must raise no message box.
    QVERIFY(prompter.calls().isEmpty());

    // Reads the file again so that the check sees what the dialog wrote, not an earlier read.
    folder.reopen();
    QCOMPARE(g_db->configurationExists(key), saved.isValid());
    if (saved.isValid())
        QCOMPARE(g_db->getConfiguration(key), saved.toString());
}

// Each widget writes its own key and no other.
void TestSettingsDialog::everyWidgetToItsKey()
{
    StoreFolder folder;
    ScriptedPrompter prompter;
    const int flags[] = {DOWNLOAD_AUTOSTART, DOWNLOAD_AUTODELETE, DOWNLOAD_FINISHINFO, DOWNLOAD_WARNCANCEL,
                         UPLOAD_AUTOSTART,   UPLOAD_AUTODELETE,   UPLOAD_FINISHINFO,   UPLOAD_WARNCANCEL};
    // Every flag starts at "0", so every box starts unticked.
    for (int key : flags)
        QVERIFY(g_db->setConfiguration(key, QStringLiteral("0")));
    // The snapshot also covers keys the dialog never touches, including missing rows, which must
    // come out unchanged.
    const QStringList before = allStoredSettings(folder);

    SettingsDialog dialog;
    const char* const boxes[] = {"checkBoxDlAutoStart", "checkBoxDlAutoDelete", "checkBoxDlFinishInfo",
                                 "checkBoxDlWarnCancel", "checkBoxUlAutoStart", "checkBoxUlAutoDelete",
                                 "checkBoxUlFinishInfo", "checkBoxUlWarnCancel"};
    QStringList expected = before;
    // 8 is the length of both arrays, which pair up by position: flags[i] belongs to boxes[i].
    for (int i = 0; i < 8; ++i) {
        // Every other box ticked, so that a swapped pair of keys shows.
        const bool on = i % 2 == 0;
        child<QCheckBox>(dialog, boxes[i])->setChecked(on);
        expected[flags[i]] = on ? QStringLiteral("1") : QStringLiteral("0");
    }
    child<QSpinBox>(dialog, "spinBoxDownloadSimultaneously")->setValue(9);
    expected[DOWNLOAD_MAXSIMULTANEOUS] = QStringLiteral("9");
    child<QLineEdit>(dialog, "lineStorageFolder")->setText(QStringLiteral("/srv/in"));
    // The trailing slash is added on save, as in loadAndSave.
    expected[DOWNLOAD_FOLDER] = QStringLiteral("/srv/in/");
    clickButton(dialog, QDialogButtonBox::Ok);

    QCOMPARE(allStoredSettings(folder), expected);
    QVERIFY(prompter.calls().isEmpty());
}

void TestSettingsDialog::closingWithoutOkWritesNothing_data()
{
    // 0 clicks Cancel, 1 presses Escape and 2 calls close(); all three are expected to end as
    // Rejected.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("window closed") << 2;
}

void TestSettingsDialog::closingWithoutOkWritesNothing()
{
    QFETCH(int, how);
    StoreFolder folder;
    ScriptedPrompter prompter;
    const QStringList before = allStoredSettings(folder);

    SettingsDialog dialog;
    // The dialog is shown and exposed so that the key press and close() act on a visible window.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Flips every check box, the autostart box included.
    for (QCheckBox* box : dialog.findChildren<QCheckBox*>())
        box->setChecked(!box->isChecked());
    child<QSpinBox>(dialog, "spinBoxDownloadSimultaneously")->setValue(13);
    child<QLineEdit>(dialog, "lineStorageFolder")->setText(QStringLiteral("/elsewhere"));
    // init removed the autostart entry, so the box started unticked and is now ticked. Rejecting
    // must not create the entry.
    QVERIFY(child<QCheckBox>(dialog, "checkBoxAutoRun")->isChecked());

    if (how == 0)
        clickButton(dialog, QDialogButtonBox::Cancel);
    else if (how == 1)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        dialog.close();
    // QDialog turns a close of a visible dialog into reject(), so all three ways give Rejected.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());

    QCOMPARE(allStoredSettings(folder), before);
    QVERIFY(!QFileInfo::exists(autostartEntryPath()));
    QVERIFY(prompter.calls().isEmpty());
}

void TestSettingsDialog::storeFailureIsReported()
{
    // A store that could not be opened: a folder stands where config.db
    // should be.
    QTemporaryDir work;
    const QString previous = QDir::currentPath();
    // The store's file name is relative to the working folder, so moving into the temporary folder
    // lets the test put a folder in its place.
    QDir::setCurrent(work.path());
    // A folder with the store's name, which the DBManager below is expected to fail to open.
    QVERIFY(QDir().mkdir(QString::fromLatin1(DBManager::databaseFileName)));
    // A fresh DBManager that the test owns; its initialize must report failure.
    g_db = new DBManager;
    QVERIFY(!g_db->initialize());
    ScriptedPrompter prompter;

    {
        SettingsDialog dialog;
        // With nothing readable, the spin box is expected to show the default of 5.
        QCOMPARE(child<QSpinBox>(dialog, "spinBoxDownloadSimultaneously")->value(), 5);
        child<QCheckBox>(dialog, "checkBoxDlAutoStart")->setChecked(true);
        clickButton(dialog, QDialogButtonBox::Ok);
        // The dialog still closes as Accepted; the failure is reported rather than keeping it
        // open.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // Deleted and nulled before the working folder is restored and before the temporary folder is
    // removed at the end of the scope.
    delete g_db;
    g_db = nullptr;
    QDir::setCurrent(previous);

    // Exactly one critical message, with the fixed text below.
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Critical);
    QCOMPARE(prompter.calls().at(0).text, QStringLiteral("The settings could not be saved in config.db."));
}

void TestSettingsDialog::folderPicker_data()
{
    // The other three columns are the picker's start folder, the folder the picker returns ("" for
    // a cancelled picker), and the field text afterwards.
    QTest::addColumn<QString>("text"); // "<work>" stands for the working folder
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shown");

    const QString home = QDir::homePath();
    QTest::newRow("existing folder") << "<work>" << "<work>" << "/picked" << "/picked";
    // The rows expect the field text as the start only when it names an existing folder; a missing
    // folder or a file starts at home, and an empty text is passed on as is.
    QTest::newRow("missing folder") << "/no/such/folder" << home << "/picked/it" << "/picked/it";
    QTest::newRow("a file, not a folder") << "<work>/config.db" << home << "/x" << "/x";
    QTest::newRow("empty names the working folder") << "" << "" << "/y" << "/y";
    QTest::newRow("picker cancelled") << "/no/such/folder" << home << "" << "/no/such/folder";
}

void TestSettingsDialog::folderPicker()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    StoreFolder folder;
    const QString work = QDir::currentPath();
    // Fills in the working folder, which is known only at run time.
    text.replace(QStringLiteral("<work>"), work);
    start.replace(QStringLiteral("<work>"), work);
    // Remembered so that the end of the test can show that picking alone writes nothing.
    const QString storedFolder = g_db->getConfiguration(DOWNLOAD_FOLDER);

    ScriptedPrompter prompter;
    // An answer is queued only for rows that pick a folder. The "picker cancelled" row expects the
    // field to keep its text without one.
    if (!picked.isEmpty())
        prompter.answer(picked);
    SettingsDialog dialog;
    auto* field = child<QLineEdit>(dialog, "lineStorageFolder");
    field->setText(text);
    child<QToolButton>(dialog, "btnChooseStorageFolder")->click();

    // Only folder-picker calls are counted; any other kind of call would be left out of this list.
    const QList<ScriptedPrompter::Call> calls = prompter.calls(ScriptedPrompter::ExistingDirectory);
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).title, QStringLiteral("Choose folder"));
    QCOMPARE(calls.at(0).text, start);
    // The picker must be parented to the dialog.
    QCOMPARE(calls.at(0).parent, &dialog);
    QCOMPARE(field->text(), shown);
    // Nothing is written before OK.
    folder.reopen();
    QCOMPARE(g_db->getConfiguration(DOWNLOAD_FOLDER), storedFolder);
}

// ---------------------------------------------------------------------------

void TestSettingsDialog::autostartEntry()
{
    StoreFolder folder;
    ScriptedPrompter prompter;
    // The client may run in a folder of any name; the entry must start it
    // there again.
    QTemporaryDir work;
    // Quotes, $, %, a backslash and backticks all need quoting or escaping in a desktop entry, so
    // the Exec and Path values must survive a round trip.
    const QString odd = work.filePath(QStringLiteral("my \"run\" $HOME 100% back\\slash `x`"));
    QVERIFY(QDir().mkpath(odd));
    QVERIFY(QDir::setCurrent(odd));

    {
        SettingsDialog dialog;
        auto* box = child<QCheckBox>(dialog, "checkBoxAutoRun");
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        clickButton(dialog, QDialogButtonBox::Ok);
    }
    DesktopEntryReader entry;
    QVERIFY2(entry.readFile(autostartEntryPath()), qPrintable(entry.error()));
    // Exec must parse back to exactly the running executable followed by "-silent".
    const QStringList expected{QCoreApplication::applicationFilePath(), QStringLiteral("-silent")};
    QCOMPARE(entry.execArguments(), expected);
    QCOMPARE(entry.value(QStringLiteral("Path")), QDir::currentPath());
    // Confirms the working folder is still the odd one, so the Path comparison above really tested
    // it.
    QCOMPARE(QDir::currentPath(), odd);
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));

    // An entry of any content counts as switched on; OK with the box
    // unticked removes it.
    QFile file(autostartEntryPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not an entry at all");
    file.close();
    {
        SettingsDialog dialog;
        auto* box = child<QCheckBox>(dialog, "checkBoxAutoRun");
        QVERIFY(box->isChecked());
        box->setChecked(false);
        clickButton(dialog, QDialogButtonBox::Ok);
    }
    QVERIFY(!QFileInfo::exists(autostartEntryPath()));
    {
        SettingsDialog dialog;
        // The entry is gone, so the box opens unticked.
        QVERIFY(!child<QCheckBox>(dialog, "checkBoxAutoRun")->isChecked());
        // With none there, removing it again is no failure.
        clickButton(dialog, QDialogButtonBox::Ok);
    }
    QVERIFY(prompter.calls().isEmpty());
}

void TestSettingsDialog::autostartFailuresAreReported()
{
    StoreFolder folder;
    ScriptedPrompter prompter;

    // A regular file where the autostart folder belongs.
    QVERIFY(QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // A regular file with the autostart folder's name, so that the folder cannot be created.
    QFile blocker(autostartFolder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        SettingsDialog dialog;
        child<QCheckBox>(dialog, "checkBoxAutoRun")->setChecked(true);
        child<QSpinBox>(dialog, "spinBoxDownloadSimultaneously")->setValue(8);
        clickButton(dialog, QDialogButtonBox::Ok);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Critical);
    QString text = prompter.calls().at(0).text;
    // The message starts with a fixed line and then names the folder that failed.
    QVERIFY2(text.startsWith(QStringLiteral("Launching during start-up could not be switched on.\n")),
             qPrintable(text));
    QVERIFY2(text.contains(autostartFolder()), qPrintable(text));
    // The other settings are written all the same.
    QCOMPARE(g_db->getConfiguration(DOWNLOAD_MAXSIMULTANEOUS), QStringLiteral("8"));

    // An entry that cannot be removed: a folder with something in it.
    QVERIFY(QFile::remove(autostartFolder()));
    QVERIFY(QDir().mkpath(autostartEntryPath() + QStringLiteral("/inside")));
    // Clears the earlier message so that only this second failure is counted.
    prompter.clear();
    {
        SettingsDialog dialog;
        auto* box = child<QCheckBox>(dialog, "checkBoxAutoRun");
        QVERIFY(box->isChecked());
        box->setChecked(false);
        clickButton(dialog, QDialogButtonBox::Ok);
    }
    QCOMPARE(prompter.calls().size(), 1);
    text = prompter.calls().at(0).text;
    QVERIFY2(text.startsWith(QStringLiteral("Launching during start-up could not be switched off.\n")),
             qPrintable(text));
    QVERIFY2(text.contains(autostartEntryPath()), qPrintable(text));
}

// ---------------------------------------------------------------------------

void TestSettingsDialog::languageOnOpening_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    // The combo box order is English, cs, pl, sk, giving indexes 0 to 3.
    QTest::newRow("sk") << QVariant("sk") << 3;
    QTest::newRow("cs") << QVariant("cs") << 1;
    QTest::newRow("pl") << QVariant("pl") << 2;
    QTest::newRow("en") << QVariant("en") << 0;
    QTest::newRow("absent") << QVariant() << 0;
    QTest::newRow("de") << QVariant("de") << 0;
    // Matching is case-sensitive. Unknown, upper-case or empty codes, like a missing entry, all
    // select English at index 0.
    QTest::newRow("SK in capitals") << QVariant("SK") << 0;
    QTest::newRow("empty") << QVariant("") << 0;
}

void TestSettingsDialog::languageOnOpening()
{
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    StoreFolder folder;
    // Written before the dialog exists, because the dialog reads the language when it opens.
    storeLanguage(stored);

    SettingsDialog dialog;
    auto* language = child<QComboBox>(dialog, "comboBoxLanguage");
    QCOMPARE(language->count(), 4);
    QCOMPARE(language->itemText(0), QStringLiteral("English"));
    QCOMPARE(language->itemText(1), QStringLiteral("Čeština"));
    QCOMPARE(language->itemText(2), QStringLiteral("Polski"));
    QCOMPARE(language->itemText(3), QStringLiteral("Slovenčina"));
    QCOMPARE(language->currentIndex(), index);
    // Opening changes no language and saves none.
    QCOMPARE(g_translator, nullptr);
    // For the "absent" row, both sides are invalid QVariants.
    QCOMPARE(storedLanguage(), stored);
}

void TestSettingsDialog::languagePick_data()
{
    QTest::addColumn<QString>("from");     // the language in use, its file loaded when present
    QTest::addColumn<QStringList>("files"); // translations in transl/
    QTest::addColumn<int>("pick");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<bool>("translator");   // g_translator set afterwards
    QTest::addColumn<bool>("installed");    // and installed
    QTest::addColumn<QString>("general");  // the first tab's title afterwards
    QTest::addColumn<QString>("lookIn");   // a text of Qt's file dialog afterwards

    // Rows "without its file" supply only cs. The pick is still saved and a translator object is
    // still created, but it is not installed and the texts stay English.
    const QStringList all{"cs", "sk", "pl"};
    const QString lookIn = QStringLiteral("Look in:");
    QTest::newRow("en to cs") << "en" << all << 1 << "cs" << true << true << "Obecné" << "Hledat v:";
    QTest::newRow("en to sk") << "en" << all << 3 << "sk" << true << true << "Všeobecné" << "Hľadať v:";
    QTest::newRow("en to pl") << "en" << all << 2 << "pl" << true << true << "Ogólne" << "Szukaj w:";
    QTest::newRow("cs to sk") << "cs" << all << 3 << "sk" << true << true << "Všeobecné" << "Hľadať v:";
    QTest::newRow("cs to en") << "cs" << all << 0 << "en" << false << false << "General" << lookIn;
    QTest::newRow("en to pl without its file") << "en" << QStringList{"cs"} << 2 << "pl" << true << false
                                               << "General" << lookIn;
    QTest::newRow("cs to pl without its file") << "cs" << QStringList{"cs"} << 2 << "pl" << true << false
                                               << "General" << lookIn;
    QTest::newRow("pl without its file to cs") << "pl" << QStringList{"cs"} << 1 << "cs" << true << true
                                               << "Obecné" << "Hledat v:";
    QTest::newRow("pl without its file to en") << "pl" << QStringList{"cs"} << 0 << "en" << false << false
                                               << "General" << lookIn;
}

void TestSettingsDialog::languagePick()
{
    QFETCH(QString, from);
    QFETCH(QStringList, files);
    QFETCH(int, pick);
    QFETCH(QString, saved);
    QFETCH(bool, translator);
    QFETCH(bool, installed);
    QFETCH(QString, general);
    QFETCH(QString, lookIn);

    StoreFolder folder;
    ScriptedPrompter prompter;
    for (const QString& code : files)
        QVERIFY(provideTranslation(code));
    // The language in use, as start-up leaves it.
    storeLanguage(from);
    // Repeats start-up: for a language other than English, a translator parented to qApp is
    // created, and it is installed, together with Qt's catalogue, only when its file loads.
    if (from != QLatin1String("en")) {
        g_translator = new QTranslator(qApp);
        if (g_translator->load(QStringLiteral("transl/") + from + QStringLiteral(".qm"))) {
            QVERIFY(QtTranslation::use(from, qApp));
            QCoreApplication::installTranslator(g_translator);
        }
    }
    // QPointer becomes null when its object is deleted, which is how the test checks that the old
    // translators are deleted on a switch.
    QPointer<QTranslator> previous = g_translator;
    QPointer<QTranslator> previousQt = QtTranslation::current();

    SettingsDialog dialog;
    QSignalSpy changed(&dialog, &SettingsDialog::languageChanged);
    // When the picked file is missing, the dialog must log this debug line; Qt Test fails the case
    // if an ignored message never arrives.
    if (!files.contains(saved) && saved != QLatin1String("en"))
        QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Translator %1 failed to load").arg(saved)));
    // Picking switches the language at once, with no OK click.
    child<QComboBox>(dialog, "comboBoxLanguage")->setCurrentIndex(pick);

    QCOMPARE(changed.count(), 1);
    QCOMPARE(storedLanguage(), QVariant(saved));
    QVERIFY(previous.isNull()); // the one before is removed and deleted
    QVERIFY(previousQt.isNull()); // and so is Qt's catalogue before
    QCOMPARE(g_translator != nullptr, translator);
    if (g_translator) {
        QCOMPARE(g_translator->parent(), qApp);
        // Removing succeeds only for an installed translator.
        QCOMPARE(QCoreApplication::removeTranslator(g_translator), installed);
        if (installed)
            QCoreApplication::installTranslator(g_translator);
    }
    // The dialog's own texts changed at once, and Qt's own texts follow them.
    QCOMPARE(tabText(dialog, 0), general);
    // No fixed text here: the title must match whatever the current translators give for the
    // source text.
    QCOMPARE(dialog.windowTitle(), QCoreApplication::translate("SettingsDialog", "Settings"));
    QCOMPARE(fileDialogLookIn(), lookIn);
    QVERIFY(prompter.calls().isEmpty());
}

void TestSettingsDialog::failedLanguageSaveIsReported()
{
    StoreFolder folder;
    ScriptedPrompter prompter;
    QVERIFY(provideTranslation(QStringLiteral("cs")));
    // The settings file's folder cannot be made: a regular file is in its way.
    QFile blocker(QStringLiteral("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QDir::current().filePath(QStringLiteral("blocker/config")));

    SettingsDialog dialog;
    child<QComboBox>(dialog, "comboBoxLanguage")->setCurrentIndex(1);
    // The language changed all the same.
    QCOMPARE(tabText(dialog, 0), QStringLiteral("Obecné"));
    QCOMPARE(prompter.calls().size(), 1);
    QCOMPARE(prompter.calls().at(0).kind, ScriptedPrompter::Critical);
    // The error message must name the settings path that could not be written.
    QVERIFY2(prompter.calls().at(0).text.contains(QDir::current().filePath(QStringLiteral("blocker/config"))),
             qPrintable(prompter.calls().at(0).text));
}

// The switch as the user makes it, from the window: Czech and back to
// English, the window retranslated once for each, before the next receiver of
// the dialog's signal runs.
void TestSettingsDialog::languageSwitchInTheWindow()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    QVERIFY(provideTranslation(QStringLiteral("cs")));
    MainWindow window(false, false);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* tabs = child<QTabWidget>(window, "tabWidget");
    auto* quit = child<QToolButton>(window, "btnQuit");
    auto* fileType = child<QComboBox>(window, "comboFileType");
    // A non-zero index, so that retranslating and refilling the combo's items can be shown to keep
    // the selection.
    fileType->setCurrentIndex(2);
    QCoreApplication::processEvents();
    // Installed after setup, so that only the switches made in the dialog are counted.
    LanguageEventCounter handled(&window);

    const bool opened = openSettings(window, [&](SettingsDialog& dialog) {
        auto* language = child<QComboBox>(dialog, "comboBoxLanguage");
        QCOMPARE(language->currentIndex(), 0);
        // What the window shows when the dialog's signal reaches the next
        // receiver (the search tab's place).
        int handledThen = -1;
        QString quitThen;
        // Connected after the window's own connection to this signal, so it runs after the
        // window's handler and records what the window shows at that point.
        connect(&dialog, &SettingsDialog::languageChanged, &dialog, [&] {
            handledThen = handled.count;
            quitThen = quit->text();
        });

        language->setCurrentIndex(1);
        // Exactly one LanguageChange has reached the window, and it arrived before the signal's
        // next receiver ran.
        QCOMPARE(handledThen, 1);
        QCOMPARE(quitThen, QStringLiteral("Ukončit"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Stažené soubory (0)"));
        QCOMPARE(tabText(dialog, 1), QStringLiteral("Stahování"));
        QCOMPARE(fileType->currentIndex(), 2);
        QCOMPARE(fileType->itemText(0), QCoreApplication::translate("MainWindow", "All"));
        QVERIFY(fileType->itemText(0) != QLatin1String("All"));
        // Qt's own dialogs as well; the client's standard buttons still
        // answer before Qt's catalogue.
        QCOMPARE(fileDialogLookIn(), QStringLiteral("Hledat v:"));
        // Translators are searched from the most recently installed, so the client's translation
        // of Qt's standard button texts comes before Qt's own catalogue.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Abort"), QStringLiteral("Přerušit"));
        // The wait lets posted events arrive. The count must stay at 1, so the window was not
        // retranslated a second time.
        QTest::qWait(50);
        QCOMPARE(handled.count, 1); // and not a second time afterwards
        QCOMPARE(storedLanguage(), QVariant("cs"));

        language->setCurrentIndex(0);
        QCOMPARE(handledThen, 2);
        QCOMPARE(quitThen, QStringLiteral("Quit"));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Downloaded files (0)"));
        QCOMPARE(tabText(dialog, 1), QStringLiteral("Downloads"));
        QCOMPARE(fileType->itemText(0), QStringLiteral("All"));
        QCOMPARE(fileType->currentIndex(), 2);
        QTest::qWait(50);
        QCOMPARE(handled.count, 2);
        // Switching back to English deletes the client's translator and leaves g_translator null.
        QCOMPARE(g_translator, nullptr);
        QCOMPARE(fileDialogLookIn(), QStringLiteral("Look in:"));
        QCOMPARE(storedLanguage(), QVariant("en"));
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(opened);
    QVERIFY(prompter.calls().isEmpty());
}

void TestSettingsDialog::cancelKeepsTheLanguage()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    QVERIFY(provideTranslation(QStringLiteral("cs")));
    MainWindow window(false, false);
    auto* quit = child<QToolButton>(window, "btnQuit");

    QVERIFY(openSettings(window, [&](SettingsDialog& dialog) {
        child<QComboBox>(dialog, "comboBoxLanguage")->setCurrentIndex(1);
        // Cancel is clicked after a language has already been picked. The switch and its save have
        // already happened and are not undone.
        clickButton(dialog, QDialogButtonBox::Cancel);
    }));
    // Handles events left pending after the dialog closed, before the window's texts are checked.
    QCoreApplication::processEvents();
    QCOMPARE(quit->text(), QStringLiteral("Ukončit"));
    QCOMPARE(storedLanguage(), QVariant("cs"));
    QVERIFY(g_translator);

    // Opened again, the dialog shows the language in use.
    QVERIFY(openSettings(window, [&](SettingsDialog& dialog) {
        // Reopened, the dialog selects the language now in use rather than English.
        QCOMPARE(child<QComboBox>(dialog, "comboBoxLanguage")->currentIndex(), 1);
        QCOMPARE(tabText(dialog, 0), QStringLiteral("Obecné"));
    }));
    QVERIFY(prompter.calls().isEmpty());
}

// Creates the application object and runs the slots in the order they are declared; each _data
// slot supplies rows to its test.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
