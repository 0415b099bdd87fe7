/*
 * Tests that XdgAutostart writes a log-on desktop entry which the session reads back as exactly
 * the program, its arguments and its folder. DesktopEntryReader plays the session: it is first
 * checked against hand-written Exec lines, then used to read every entry the writer makes. Further
 * cases cover replacing and removing an entry, the folder taken from XDG_CONFIG_HOME, failures
 * that name the offending path, and control characters. Each case works in its own QTemporaryDir,
 * so no entry lands in the account's real autostart folder.
 */
#include "platform/Autostart.h"
#include "tests/support/DesktopEntryReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The log-on entry as the desktop session reads it: whatever characters the
// program's path and its working folder hold, the session must start exactly
// that program with exactly "-silent", in exactly that folder.
class TestAutostart : public QObject
{
    Q_OBJECT

private slots:
    void readerFollowsTheRules_data();
    void readerFollowsTheRules();
    void entryStartsTheProgramInItsFolder_data();
    void entryStartsTheProgramInItsFolder();
    void replacingAndRemoving();
    void defaultFolderIsTheSessionsAutostartFolder();
    void failuresAreReported();
    void controlCharactersAreRefused();

private:
    // Entry name shared by all cases; the entry file is this name plus ".desktop" in the autostart
    // folder, as checked below.
    static const QString name;
};

const QString TestAutostart::name = QStringLiteral("Brivantel");

// The reader is checked against lines written by hand from the format's
// rules, so that the entries are not only read back by the writer's mirror.
void TestAutostart::readerFollowsTheRules_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments"); // empty: must be refused

    // A doubled percent reads as one literal percent, while a field code such as %u, or a lone
    // percent even inside quotes, makes the whole line refused.
    QTest::newRow("plain") << "/usr/bin/x -silent" << QStringList{"/usr/bin/x", "-silent"};
    QTest::newRow("quoted blank") << "\"/opt/my x\" -silent" << QStringList{"/opt/my x", "-silent"};
    QTest::newRow("escaped quote") << R"("/a\"b" -silent)" << QStringList{R"(/a"b)", "-silent"};
    QTest::newRow("escaped dollar") << R"("/a\$HOME")" << QStringList{"/a$HOME"};
    QTest::newRow("escaped backslash") << R"("/a\\b")" << QStringList{R"(/a\b)"};
    QTest::newRow("escaped backtick") << R"("/a\`b")" << QStringList{"/a`b"};
    QTest::newRow("percent") << "\"/100%%\" a%%b" << QStringList{"/100%", "a%b"};
    QTest::newRow("field code") << "/usr/bin/x %u" << QStringList{};
    QTest::newRow("lone percent in quotes") << "\"/100%\"" << QStringList{};
    // Outside quotes a dollar or a backslash is refused outright rather than read as a literal or
    // an escape.
    QTest::newRow("unquoted dollar") << "/usr/bin/x$y" << QStringList{};
    QTest::newRow("unquoted backslash") << R"(/usr/bin/x\ y)" << QStringList{};
    QTest::newRow("unescaped dollar in quotes") << "\"/a$b\"" << QStringList{};
    // Inside quotes only the four escapes above (quote, dollar, backslash, backtick) are accepted;
    // any other backslash pair refuses the line.
    QTest::newRow("other backslash in quotes") << R"("/a\b")" << QStringList{};
    QTest::newRow("unterminated") << "\"/a b" << QStringList{};
    // A closing quote followed straight by more characters, with no blank between, is refused
    // rather than joined into one argument.
    QTest::newRow("glued after quote") << "\"/a\"b" << QStringList{};
}

void TestAutostart::readerFollowsTheRules()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    QStringList read;
    QString error;
    const bool ok = DesktopEntryReader::splitExec(exec, &read, &error);
    // Every accepted row expects at least one argument, so an empty expected list is how a row
    // says "refused"; the read list is compared only when the split succeeded.
    QCOMPARE(ok, !arguments.isEmpty());
    if (ok)
        QCOMPARE(read, arguments);
}

// Each row puts characters that need quoting or escaping in an Exec line, or encoding in a Path
// value, into the program, the folder or both; the entry must carry them through unchanged.
void TestAutostart::entryStartsTheProgramInItsFolder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");

    const QStringList silent{QStringLiteral("-silent")};
    QTest::newRow("plain") << "/opt/brivantel/brivantel" << silent << "/home/ann/brivantel";
    QTest::newRow("space") << "/opt/My Programs/brivantel" << silent << "/home/ann/My Files";
    QTest::newRow("double quote") << R"(/opt/the "best"/brivantel)" << silent << R"(/home/ann/"run")";
    QTest::newRow("apostrophe") << "/opt/Ann's/brivantel" << silent << "/home/ann/Ann's";
    QTest::newRow("dollar") << "/opt/$HOME/${x}/brivantel" << silent << "/home/ann/$PWD";
    QTest::newRow("backslash") << R"(/opt/a\b\\c\/brivantel)" << silent << R"(/home/ann/x\y\)";
    QTest::newRow("backslash before a dollar") << R"(/opt/a\$b/brivantel)" << silent << R"(/home/\$x)";
    QTest::newRow("percent") << "/opt/100%/%u%%/brivantel" << silent << "/home/ann/50%/%f";
    QTest::newRow("backtick") << "/opt/`id`/brivantel" << silent << "/home/ann/`id`";
    QTest::newRow("shell characters") << "/opt/a;b&c|d<e>f*g?h#i~j(k)/brivantel" << silent << "/home/a;b&c";
    QTest::newRow("tab and line feed") << "/opt/a\tb\nc/brivantel" << silent << "/home/a\tb\nc\rd";
    // The folder's leading blank must survive, so the writer may not let the value be trimmed.
    QTest::newRow("leading blank in folder") << "/opt/brivantel" << silent << " relative";
    QTest::newRow("non-ASCII") << "/opt/Čeština/ärger/brivantel" << silent << "/home/Łukasz/složka";
    QTest::newRow("everything at once") << R"(/opt/a b"c'd$e\f%g`h/brivantel)" << silent
                                        << R"(/home/a b"c'd$e\f%g`h)";
    // The empty string must come back as an argument of its own, and "$x" and "50%" as literals.
    QTest::newRow("arguments that need quotes") << "/opt/brivantel"
                                                << QStringList{"-silent", "a b", "50%", "", "$x"} << "/home";
}

void TestAutostart::entryStartsTheProgramInItsFolder()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);

    QTemporaryDir config;
    QVERIFY(config.isValid());
    // An explicit folder replaces the session default; the entry path is that folder plus the name
    // and ".desktop".
    XdgAutostart autostart(config.filePath(QStringLiteral("autostart")));
    QString error;
    QVERIFY2(autostart.enable(name, program, arguments, folder, &error), qPrintable(error));
    QCOMPARE(autostart.entryPath(name), config.filePath(QStringLiteral("autostart/Brivantel.desktop")));

    DesktopEntryReader entry;
    QVERIFY2(entry.readFile(autostart.entryPath(name)), qPrintable(entry.error()));
    QCOMPARE(entry.value(QStringLiteral("Type")), QStringLiteral("Application"));
    QCOMPARE(entry.value(QStringLiteral("Name")), name);
    const QStringList argv = entry.execArguments();
    QVERIFY2(!argv.isEmpty(), qPrintable(entry.error()));
    // The whole argument list must match element by element, so no quote, escape or doubled
    // percent may leak through into what the session runs.
    QCOMPARE(argv, QStringList{program} + arguments);
    QCOMPARE(entry.value(QStringLiteral("Path")), folder);
}

void TestAutostart::replacingAndRemoving()
{
    QTemporaryDir config;
    // Neither "deeper" nor "autostart" exists yet: disable must succeed with no folder at all, and
    // enable must create both.
    XdgAutostart autostart(config.filePath(QStringLiteral("deeper/autostart")));
    QString error;
    QVERIFY(!autostart.isEnabled(name));
    // Removing an entry that is not there is no failure.
    QVERIFY(autostart.disable(name, &error));

    QVERIFY(autostart.enable(name, QStringLiteral("/opt/one/brivantel"), {QStringLiteral("-silent")},
                             QStringLiteral("/home/one"), &error));
    QVERIFY(autostart.isEnabled(name));
    // Enabling again under the same name overwrites the entry; the read-back below shows the
    // second program and folder.
    QVERIFY(autostart.enable(name, QStringLiteral("/opt/two/brivantel"), {QStringLiteral("-silent")},
                             QStringLiteral("/home/two"), &error));
    DesktopEntryReader entry;
    QVERIFY(entry.readFile(autostart.entryPath(name)));
    QCOMPARE(entry.execArguments().value(0), QStringLiteral("/opt/two/brivantel"));
    QCOMPARE(entry.value(QStringLiteral("Path")), QStringLiteral("/home/two"));
    // Only the entry itself is in the folder (no temporary file left over).
    QCOMPARE(QDir(config.filePath(QStringLiteral("deeper/autostart"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Brivantel.desktop")});

    // Whatever the entry holds, it counts as there.
    QFile file(autostart.entryPath(name));
    // The entry is truncated to nothing, yet isEnabled still reports it, since it looks only at
    // whether the file is there.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.close();
    QVERIFY(autostart.isEnabled(name));
    QVERIFY(!autostart.isEnabled(QStringLiteral("Other")));

    QVERIFY(autostart.disable(name, &error));
    QVERIFY(!autostart.isEnabled(name));
    QVERIFY(!QFileInfo::exists(autostart.entryPath(name)));
    // A second disable on an already-removed entry still succeeds.
    QVERIFY(autostart.disable(name, &error));
}

void TestAutostart::defaultFolderIsTheSessionsAutostartFolder()
{
    QTemporaryDir config;
    // The old value is kept and put back before any check, because a failing QCOMPARE returns at
    // once and would otherwise leave the variable pointing at a removed folder.
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Default-constructed, the autostart folder comes from XDG_CONFIG_HOME, so the path is read
    // while the variable still points at the temporary folder.
    XdgAutostart autostart;
    const QString path = autostart.entryPath(name);
    QString error;
    const bool enabled = autostart.enable(name, QStringLiteral("/opt/brivantel"), {QStringLiteral("-silent")},
                                          QStringLiteral("/home"), &error);
    qputenv("XDG_CONFIG_HOME", previous);
    QCOMPARE(path, config.path() + QStringLiteral("/autostart/Brivantel.desktop"));
    QVERIFY2(enabled, qPrintable(error));
    QVERIFY(QFileInfo::exists(path));
}

void TestAutostart::failuresAreReported()
{
    QTemporaryDir config;
    // A regular file where the autostart folder should be (permissions do
    // not stop a test that runs as root).
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // The autostart folder is given as the path of a regular file, so enable cannot create it; the
    // error must name that path.
    XdgAutostart blocked(blocker.fileName());
    QString error;
    QVERIFY(!blocked.enable(name, QStringLiteral("/opt/brivantel"), {QStringLiteral("-silent")},
                            QStringLiteral("/home"), &error));
    QVERIFY2(error.contains(blocker.fileName()), qPrintable(error));
    QVERIFY(!blocked.isEnabled(name));

    // An entry that cannot be removed: a folder with something in it where
    // the entry's file is.
    XdgAutostart autostart(config.filePath(QStringLiteral("other")));
    // A non-empty folder sits where the entry file goes: removing it fails and names the path, yet
    // isEnabled still counts it as there.
    QVERIFY(QDir().mkpath(autostart.entryPath(name) + QStringLiteral("/inside")));
    error.clear();
    QVERIFY(!autostart.disable(name, &error));
    QVERIFY2(error.contains(autostart.entryPath(name)), qPrintable(error));
    QVERIFY(autostart.isEnabled(name));
    // Nor can it be replaced.
    error.clear();
    // The same folder also stops the entry from being replaced.
    QVERIFY(!autostart.enable(name, QStringLiteral("/opt/brivantel"), {QStringLiteral("-silent")},
                              QStringLiteral("/home"), &error));
    QVERIFY(!error.isEmpty());
}

void TestAutostart::controlCharactersAreRefused()
{
    QTemporaryDir config;
    // Here the temporary folder itself serves as the autostart folder.
    XdgAutostart autostart(config.path());
    QString error;
    // A control character in the program path, and below an escape sequence in the folder, make
    // enable fail before any entry is written, as the final isEnabled check shows.
    QVERIFY(!autostart.enable(name, QStringLiteral("/opt/a\x01z/brivantel"), {QStringLiteral("-silent")},
                              QStringLiteral("/home"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!autostart.enable(name, QStringLiteral("/opt/brivantel"), {QStringLiteral("-silent")},
                              QStringLiteral("/home/\x1b[31m"), &error));
    QVERIFY(!autostart.isEnabled(name));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
