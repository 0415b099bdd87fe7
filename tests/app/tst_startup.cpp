/*
 * Tests the client's startup helpers in-process: spotting the hidden-start option, reading the
 * auto-login flag, turning argv into a list, reading the configured language, choosing and
 * installing translators, and setting the picture memory limit. Before each test, init makes a
 * fresh temporary folder the current one, so the relative transl/ folder that languageChoice fills
 * lives there. After each test, cleanup deletes any translator left in the global g_translator and
 * resets Qt's own catalogues, so one row never sees another row's language.
 */
#include "app/Startup.h"
#include "platform/UserSettings.h"
#include "tests/support/BuiltTranslation.h"
#include "ui/AppGlobals.h"
#include "ui/PictureLimits.h"
#include "ui/QtTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {
// English source text of the duplicate-instance message; passing it through QObject::tr gives the
// text expected for each languageChoice row.
const char* const kMessage = "Brivantel has already launched.";
}

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hiddenStartOption_data();
    void hiddenStartOption();
    void autoLoginFlag_data();
    void autoLoginFlag();
    void argumentsKeepProgramAndOrder();
    void languageFromSettingsFile_data();
    void languageFromSettingsFile();
    void languageChoice_data();
    void languageChoice();
    void pictureMemoryLimit();

private:
    void dropTranslator();
    // Current folder before init changed it, put back in cleanup.
    QString m_startFolder;
    // Released in cleanup only after the old folder is current again, so the process never sits in
    // a folder that has been removed.
    std::unique_ptr<QTemporaryDir> m_workDir;
};

void TestStartup::init()
{
    m_startFolder = QDir::currentPath();
    m_workDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_workDir->isValid());
    // Relative paths such as transl/ now resolve inside the temporary folder.
    QVERIFY(QDir::setCurrent(m_workDir->path()));
}

void TestStartup::cleanup()
{
    dropTranslator();
    QDir::setCurrent(m_startFolder);
    m_workDir.reset();
}

// Removes and deletes whatever translator chooseLanguage left in g_translator. It then switches
// Qt's catalogues back to English with no parent and clears any folder override set by
// languageChoice.
void TestStartup::dropTranslator()
{
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
        g_translator = nullptr;
    }
    QtTranslation::use(QStringLiteral("en"), nullptr);
    QtTranslation::setFolder(QString());
}

void TestStartup::hiddenStartOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("hidden");
    const QString program = QStringLiteral("/usr/bin/brivantel");
    QTest::newRow("no option") << QStringList{program} << false;
    QTest::newRow("-silent") << QStringList{program, "-silent"} << true;
    QTest::newRow("-SILENT") << QStringList{program, "-SILENT"} << true;
    QTest::newRow("-Silent") << QStringList{program, "-Silent"} << true;
    QTest::newRow("-sIlEnT among others") << QStringList{program, "a", "-sIlEnT", "b"} << true;
    // Only a single dash followed by the exact word counts, in any letter case and in any position
    // after the program. Extra dashes, a slash, extra characters, spaces or an embedded match all
    // mean no hidden start.
    QTest::newRow("--silent") << QStringList{program, "--silent"} << false;
    QTest::newRow("/silent") << QStringList{program, "/silent"} << false;
    QTest::newRow("-silentx") << QStringList{program, "-silentx"} << false;
    QTest::newRow("silent") << QStringList{program, "silent"} << false;
    QTest::newRow("-silent with a space") << QStringList{program, "-silent "} << false;
    QTest::newRow("inside a longer argument") << QStringList{program, "x -silent"} << false;
    QTest::newRow("empty argument") << QStringList{program, ""} << false;
}

void TestStartup::hiddenStartOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, hidden);
    QCOMPARE(Startup::isHiddenStart(arguments), hidden);
}

void TestStartup::autoLoginFlag_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("on");
    // Any whole integer other than 0 turns auto-login on, negatives included. Empty text, words,
    // trailing characters and the 0x form all read as off.
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("other number") << "2" << true;
    QTest::newRow("negative") << "-1" << true;
    QTest::newRow("empty (no store)") << "" << false;
    QTest::newRow("not a number") << "yes" << false;
    QTest::newRow("number with trailing text") << "1x" << false;
    QTest::newRow("hexadecimal form") << "0x1" << false;
}

void TestStartup::autoLoginFlag()
{
    QFETCH(QString, value);
    QFETCH(bool, on);
    QCOMPARE(Startup::isAutoLoginOn(value), on);
}

void TestStartup::argumentsKeepProgramAndOrder()
{
    QByteArray program("/opt/brivantel/brivantel");
    QByteArray first("-SILENT");
    // A non-ASCII argument must come back as the same text, and -SILENT written in capitals still
    // marks a hidden start.
    QByteArray second("Stažené");
    char* argv[] = {program.data(), first.data(), second.data()};
    const QStringList list = Startup::argumentList(3, argv);
    QCOMPARE(list, (QStringList{"/opt/brivantel/brivantel", "-SILENT", QStringLiteral("Stažené")}));
    QVERIFY(Startup::isHiddenStart(list));
}

void TestStartup::languageFromSettingsFile_data()
{
    QTest::addColumn<QByteArray>("fileContent");
    QTest::addColumn<QString>("language");
    // A missing file or a missing key gives "en". A key that is present but empty gives the empty
    // string, not the default.
    QTest::newRow("no file") << QByteArray() << "en";
    QTest::newRow("sk") << QByteArray("[General]\nLanguage=sk\n") << "sk";
    QTest::newRow("empty value") << QByteArray("[General]\nLanguage=\n") << "";
    QTest::newRow("other values only") << QByteArray("[General]\nOther=1\n") << "en";
}

void TestStartup::languageFromSettingsFile()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, language);
    // The file is removed before the row and again after it, so every row starts without a
    // settings file.
    const QString path = UserSettings().fileName();
    QFile::remove(path);
    // Only the "no file" row uses a null QByteArray; every other row writes its content.
    if (!fileContent.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fileContent);
    }
    QCOMPARE(Startup::configuredLanguage(UserSettings()), language);
    QFile::remove(path);
}

void TestStartup::languageChoice_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("files"); // built translations in transl/
    QTest::addColumn<bool>("qtCatalogues"); // Qt's own catalogues where Qt keeps them
    QTest::addColumn<bool>("translator");   // g_translator set
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("message");   // the duplicate-instance text shown
    QTest::addColumn<QString>("lookIn");    // a text of Qt's file dialog
    QTest::addColumn<QString>("reset");     // a standard button, which Qt's catalogues word otherwise

    const QStringList sk{"sk"};
    const QString english = QString::fromLatin1(kMessage);
    const QString slovak = QStringLiteral("Brivantel je už spustený.");
    const QString lookIn = QStringLiteral("Look in:");
    QTest::newRow("sk with its file") << "sk" << sk << true << true << true << slovak << "Hľadať v:" << "Obnoviť";
    QTest::newRow("cs with its file") << "cs" << QStringList{"cs"} << true << true << true
                                      << "Brivantel je již spuštěn." << "Hledat v:" << "Obnovit";
    QTest::newRow("pl with its file") << "pl" << QStringList{"pl"} << true << true << true
                                      << "Brivantel jest już uruchomiony." << "Szukaj w:" << "Resetuj";
    // Qt's catalogues are pointed at an empty folder here, so the Slovak "Reset" can only come
    // from the client's own file, while Qt's file-dialog text stays English.
    QTest::newRow("sk without Qt's catalogues") << "sk" << sk << false << true << true << slovak << lookIn
                                                << "Obnoviť";
    // Only the exact lowercase codes sk, cs and pl create a translator. Capitals, other codes,
    // empty text and a trailing space leave g_translator null and everything in English.
    QTest::newRow("SK") << "SK" << sk << true << false << false << english << lookIn << "Reset";
    QTest::newRow("Sk") << "Sk" << sk << true << false << false << english << lookIn << "Reset";
    QTest::newRow("en") << "en" << sk << true << false << false << english << lookIn << "Reset";
    QTest::newRow("other code") << "de" << sk << true << false << false << english << lookIn << "Reset";
    QTest::newRow("empty") << "" << sk << true << false << false << english << lookIn << "Reset";
    QTest::newRow("sk with a space") << "sk " << sk << true << false << false << english << lookIn << "Reset";
    // Here a translator is created but loads nothing, so it stays empty and is not installed. Qt's
    // catalogues are not taken on either, so both Qt texts stay English.
    QTest::newRow("pl without transl folder") << "pl" << QStringList() << true << true << false << english << lookIn
                                              << "Reset";
    QTest::newRow("cs, folder without its file") << "cs" << sk << true << true << false << english << lookIn
                                                 << "Reset";
}

void TestStartup::languageChoice()
{
    QFETCH(QString, code);
    QFETCH(QStringList, files);
    QFETCH(bool, qtCatalogues);
    QFETCH(bool, translator);
    QFETCH(bool, installed);
    QFETCH(QString, message);
    QFETCH(QString, lookIn);
    QFETCH(QString, reset);

    for (const QString& file : files) {
        const QString built = builtTranslationFile(file);
        QVERIFY2(QFile::exists(built), qPrintable(built));
        QVERIFY(QDir().mkpath(QStringLiteral("transl")));
        QVERIFY(QFile::copy(built, QStringLiteral("transl/") + file + QStringLiteral(".qm")));
    }
    if (!qtCatalogues)
        QtTranslation::setFolder(m_workDir->path()); // holds none
    QObject parent;
    // The returned pointer must be the one stored in g_translator, and it is owned by parent.
    QTranslator* made = Startup::chooseLanguage(code, &parent);
    QCOMPARE(made, g_translator);
    QCOMPARE(g_translator != nullptr, translator);
    if (g_translator) {
        QCOMPARE(g_translator->parent(), &parent);
        // A translator that was created but found no file is empty, and the test expects exactly
        // the empty ones to be uninstalled.
        QCOMPARE(g_translator->isEmpty(), !installed);
    }
    QCOMPARE(QObject::tr(kMessage), message);
    // Qt's own texts in the same language, where Qt has them; the client's
    // own texts answer before Qt's.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookIn);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Reset"), reset);
    // Qt's catalogue translator exists exactly when Qt's file-dialog text comes out translated.
    QCOMPARE(QtTranslation::current() != nullptr, lookIn != QLatin1String("Look in:"));
    if (QtTranslation::current())
        QCOMPARE(QtTranslation::current()->parent(), &parent);
    // Only a loaded translator is installed (removing an uninstalled one fails).
    if (g_translator)
        QCOMPARE(QCoreApplication::removeTranslator(g_translator), installed);
    g_translator = nullptr; // deleted with `parent`
}

void TestStartup::pictureMemoryLimit()
{
    // One limit for every picture the program reads, enough for the largest
    // thumbnail let through.
    QImageReader::setAllocationLimit(1);
    Startup::limitPictureMemory();
    QCOMPARE(QImageReader::allocationLimit(), PictureLimits::AllocationLimitMiB);
    // The limit is in MiB, so it is turned into bytes and compared with a square thumbnail at 4
    // bytes per pixel. For example, a side of 1000 would need 4,000,000 bytes, just under 4 MiB.
    QVERIFY(qint64(QImageReader::allocationLimit()) * 1024 * 1024
            >= qint64(PictureLimits::MaxThumbnailSide) * PictureLimits::MaxThumbnailSide * 4);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
