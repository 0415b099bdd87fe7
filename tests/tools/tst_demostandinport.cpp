// The port the demo's stand-in keeps across runs: the one the unfinished
// downloads of the working folder's store name, so that they resume.

#include "store/DBManager.h"
#include "store/TransferStatus.h"
#include "tools/demo/DemoStandInPort.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "<status> <direct link> [<link given>]", the status a TransferStatus name.
TransferInfo download(const QString& row, int index)
{
    static const QStringList statuses{QStringLiteral("CREATING"), QStringLiteral("RUNNING"), QStringLiteral("READY"),
                                      QStringLiteral("PAUSED"),   QStringLiteral("STOPPED"), QStringLiteral("FINISHED"),
                                      QStringLiteral("ERROR")};
    const QStringList parts = row.split(QLatin1Char(' '));
    TransferInfo info;
    info.status = int(statuses.indexOf(parts.value(0)));
    info.url = parts.value(1) == QLatin1String("-") ? QString() : parts.value(1);
    info.originalUrl = parts.value(2);
    info.fileName = QStringLiteral("file%1.bin").arg(index);
    info.filePath = QStringLiteral("/tmp/");
    // Every row is a partly done download: 1000000 of 5000000 bytes.
    info.fileSize = 5000000;
    info.transferred = 1000000;
    return info;
}

QList<TransferInfo> downloads(const QStringList& rows)
{
    QList<TransferInfo> list;
    for (int i = 0; i < rows.size(); ++i)
        list << download(rows.at(i), i);
    return list;
}

// The output is standard output followed by standard error, so an empty result means neither
// stream printed anything. `exitCode` is written only when the program ended normally; otherwise
// "(did not end)" comes back, which no expected output equals.
QString runSetup(const QStringList& arguments, int* exitCode)
{
    QProcess setup;
    setup.start(QStringLiteral(DEMO_SETUP_PATH), arguments);
    if (!setup.waitForFinished(30000) || setup.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("(did not end)");
    *exitCode = setup.exitCode();
    return QString::fromUtf8(setup.readAllStandardOutput() + setup.readAllStandardError());
}

} // namespace

class TestDemoStandInPort : public QObject
{
    Q_OBJECT

private slots:
    void named_data();
    void named();
    void storedPortPrinted();
};

void TestDemoStandInPort::named_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("port");

    const QString a = QStringLiteral("http://127.0.0.1:41234/dl/1/a.bin");
    const QString b = QStringLiteral("http://127.0.0.1:8080/dl/2/b.bin");
    QTest::newRow("no downloads") << QStringList() << 0;
    QTest::newRow("a paused download") << QStringList{"PAUSED " + a} << 41234;
    for (const char* status : {"CREATING", "RUNNING", "READY", "STOPPED", "ERROR"})
        QTest::addRow("a download %s", status) << QStringList{QString::fromLatin1(status) + ' ' + a} << 41234;
    // Finished rows are not counted: two FINISHED rows of port 8080 lose to the single PAUSED row
    // of port 41234.
    QTest::newRow("finished ones need no port") << QStringList{"FINISHED " + b, "FINISHED " + b, "PAUSED " + a}
                                                << 41234;
    QTest::newRow("finished ones alone") << QStringList{"FINISHED " + a} << 0;
    QTest::newRow("without a direct link yet: the link given")
        << QStringList{"CREATING - http://127.0.0.1:41234/file/1/a.bin"} << 41234;
    QTest::newRow("localhost") << QStringList{"PAUSED http://localhost:5555/dl/1/a.bin"} << 5555;
    // Only links to this machine count; another host's port gives 0, as does a link without a
    // port.
    QTest::newRow("another host") << QStringList{"PAUSED http://files.example.com:8080/dl/1/a.bin"} << 0;
    QTest::newRow("no port") << QStringList{"PAUSED http://127.0.0.1/dl/1/a.bin"} << 0;
    QTest::newRow("not a link") << QStringList{"PAUSED -"} << 0;
    // Port 41234 is named once and port 8080 twice, so 8080 wins.
    QTest::newRow("the port most of them name") << QStringList{"PAUSED " + a, "PAUSED " + b, "STOPPED " + b} << 8080;
    // Each port is named once, and the tie goes to the port of the first row, 8080.
    QTest::newRow("at a tie, the first one's") << QStringList{"PAUSED " + b, "PAUSED " + a} << 8080;
}

void TestDemoStandInPort::named()
{
    QFETCH(QStringList, rows);
    QFETCH(int, port);
    QCOMPARE(DemoStandInPort::named(downloads(rows)), port);
}

// What scripts/run reads: the port of the downloads stored by the client,
// nothing without a store (and none is made), nothing else.
void TestDemoStandInPort::storedPortPrinted()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

    int exitCode = -1;
    // Without a store the program prints nothing and still exits with 0; the next lines check that
    // it made no config.db.
    QCOMPARE(runSetup({QStringLiteral("--stored-port")}, &exitCode), QString());
    QCOMPARE(exitCode, 0);
    QVERIFY(!QFile::exists(QStringLiteral("config.db")));
    QCOMPARE(DemoStandInPort::stored(), 0);

    {
        // The client is destroyed at the end of this block, before stored() and the setup program
        // read the file.
        DBManager client;
        QVERIFY(client.initialize());
        for (TransferInfo info : downloads({"FINISHED http://127.0.0.1:8080/dl/2/b.bin",
                                            "PAUSED http://127.0.0.1:41234/dl/1/a.bin"}))
            QVERIFY(client.insertDownload(info));
    }
    // The FINISHED row of port 8080 is passed over; the PAUSED row gives 41234.
    QCOMPARE(DemoStandInPort::stored(), 41234);
    exitCode = -1;
    // The port is printed on a line of its own, ending in a newline.
    QCOMPARE(runSetup({QStringLiteral("--stored-port")}, &exitCode), QStringLiteral("41234\n"));
    QCOMPARE(exitCode, 0);
}

QTEST_GUILESS_MAIN(TestDemoStandInPort)
#include "tst_demostandinport.moc"
