// The transfer row base: its cells, its state operations, the speed meter, the
// row exchange and the sort comparison, through a small concrete transfer that
// adds nothing of its own.

#include "store/TransferStatus.h"
#include "transfer/FileTransfer.h"
#include "transfer/Formatting.h"
#include "transfer/ItemRoles.h"

#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <memory>

// A record as a test-table value (the record type itself declares no meta-type).
struct RecordValue
{
    // The whole record travels as one test-table value, so each data row of the sort test carries
    // complete records instead of one column per field.
    TransferInfo info;
};
// Registers RecordValue with the meta-type system; without it QTest::addColumn<RecordValue> and
// QFETCH would not compile.
Q_DECLARE_METATYPE(RecordValue)

namespace {

// A transfer with the base behaviour only; the test reaches its insides.
class PlainTransfer : public FileTransfer
{
public:
    // The caller's list and table go straight to the base, and the last base argument is left
    // null, so the transfer behaves exactly as the base does.
    PlainTransfer(const TransferInfo& info, QList<FileTransfer*>* list, QTableWidget* table)
        : FileTransfer(info, list, table, nullptr)
    {
    }
    ~PlainTransfer() override = default;

    // Exposes the protected setFinished so the tests can end a transfer without a derived class.
    void finish() { setFinished(); }
    // Writes the byte count directly, as a derived class would while data arrives; the cells only
    // follow at the next tick or state change.
    void setTransferred(qint64 bytes) { record.transferred = bytes; }
    void setErrorText(const QString& text) { record.errorText = text; }
    // Sets the speed that the sort on column 5 reads, without running the meter.
    void setAverageSpeed(qint64 bytesPerSecond) { averageSpeed = bytesPerSecond; }
    // Sets the remaining seconds that the sort on column 6 reads.
    void setSecondsLeft(qint64 seconds) { secondsLeft = seconds; }
    // Runs the protected slot updateProgress by name, at once and inside the call, so each test
    // decides exactly when a tick happens instead of waiting for the timer; QVERIFY fails the test
    // if no such invokable method exists.
    void tick() { QVERIFY(QMetaObject::invokeMethod(this, "updateProgress", Qt::DirectConnection)); }
    // The tests treat an active progress timer as "the row refresh is running" and check that it
    // runs only while the transfer is RUNNING.
    bool refreshing() const { return progressTimer->isActive(); }
    // Gives the full path of the file object: the test expects the folder followed by the
    // sanitized name.
    QString fileName() const { return file->fileName(); }
};

// One mebibyte; the expected speeds and sizes are built from it so the worked values stay exact
// multiples.
const qint64 MiB = 1024 * 1024;

// A stopped-looking default record in row 0 with fixed folder and links; errorText starts as
// "stored text" so a test can see whether construction or a state change replaced it.
TransferInfo makeRecord(int status, qint64 size = 10 * MiB, qint64 done = 0, const QString& name = "file.bin")
{
    TransferInfo info;
    info.row = 0;
    info.fileName = name;
    info.filePath = QStringLiteral("/downloads/");
    info.originalUrl = QStringLiteral("http://127.0.0.1:1/file/1/file.bin");
    info.url = QStringLiteral("http://127.0.0.1:1/dl/1/file.bin");
    info.fileSize = size;
    info.transferred = done;
    info.status = status;
    info.errorText = QStringLiteral("stored text");
    return info;
}

QString cellText(QTableWidget& table, int row, int column)
{
    return table.item(row, column) ? table.item(row, column)->text() : QStringLiteral("<none>");
}

int progressOf(QTableWidget& table, int row)
{
    const QTableWidgetItem* cell = table.item(row, 4);
    // -1000 marks a missing progress cell; no percentage takes that value, so a missing cell
    // always fails a comparison.
    return cell ? cell->data(ItemRole::Progress).toInt() : -1000;
}

// Tooltips may be wrapped as rich text; rendering them through QTextDocument gives the text a user
// sees, which the test compares with the text that was set.
QString plainOfToolTip(const QString& toolTip)
{
    // Text that Qt would not treat as rich is returned unchanged, so plain tooltips are compared
    // exactly as they are.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument doc;
    doc.setHtml(toolTip);
    return doc.toPlainText();
}

} // namespace

class TestFileTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void constructionCells_data();
    void constructionCells();
    void cellFlagsAndLayout();
    void stateIcons();
    void sanitizeFileName_data();
    void sanitizeFileName();
    void fileIsNamedAfterSanitizedName();

    void stateMatrix_data();
    void stateMatrix();
    void stateTexts_data();
    void stateTexts();
    void finishedReportsOnlyFromRunning();
    void stopClearsProgress();
    void toolTipShowsOutsideTextPlainly_data();
    void toolTipShowsOutsideTextPlainly();

    void speedClimbsOverTenTicks();
    void zeroSpeedKeepsRemainingTime();
    void countJumpingBackNeverGivesNegativeSpeed();
    void restartAfterCountSetBackMeasuresFromRestart();
    void remainingBytesNeverNegative();
    void timerDrivesTheRefresh();
    void shorterTickStillGivesBytesPerSecond();

    void rowExchange();
    void rowExchangeKeepsRunningTransferRunning();
    void rowExchangeCapsUnfinishedProgress();

    void isGreaterThan_data();
    void isGreaterThan();

    void selection();

private:
    // Recreated in init and destroyed in cleanup, so every test function starts with an empty
    // nine-column table.
    std::unique_ptr<QTableWidget> table;
    // The same list is handed to every transfer the test makes; cleanup deletes what is left in
    // it.
    QList<FileTransfer*> list;
    // Builds one transfer in the row its record names, growing the table first when needed.
    PlainTransfer* make(const TransferInfo& info);
};

void TestFileTransfer::init()
{
    // Any QObject::connect warning fails the test, so a signal or slot that the base fails to
    // connect cannot go unnoticed.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("QObject::connect")));
    // Nine columns, 0 to 8, match the cell indexes that the tests read.
    table = std::make_unique<QTableWidget>(0, 9);
}

void TestFileTransfer::cleanup()
{
    // The transfers are deleted before the table that holds their cells is reset.
    qDeleteAll(list);
    list.clear();
    table.reset();
}

PlainTransfer* TestFileTransfer::make(const TransferInfo& info)
{
    // The row must exist before the base constructor fills its cells; for example a record with
    // row 1 in an empty table grows it to two rows.
    if (table->rowCount() <= info.row)
        table->setRowCount(info.row + 1);
    auto* t = new PlainTransfer(info, &list, table.get());
    list.append(t);
    return t;
}

void TestFileTransfer::constructionCells_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<QString>("transferredText");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("transferredAfter");

    // READY replaces the stored text in the state cell with "In queue"; the record keeps its own
    // text.
    QTest::newRow("queued shows In queue") << int(READY) << 10 * MiB << 0LL << "In queue" << "0 B" << 0 << 0LL;
    // 2.5 of 10 MiB gives 25 percent; the transferred cell shows no decimals at construction, so
    // 2.5 MB becomes "3 MB".
    QTest::newRow("running, a quarter done")
        << int(RUNNING) << 10 * MiB << qint64(2.5 * MiB) << "stored text" << "3 MB" << 25 << qint64(2.5 * MiB);
    // A size of 0 yields progress 0 instead of a division by zero.
    QTest::newRow("size 0 shows no progress") << int(CREATING) << 0LL << 0LL << "stored text" << "0 B" << 0 << 0LL;
    // A FINISHED record counts its whole size as transferred even though it brought 0: 1536 bytes,
    // shown as "2 KB" without a decimal, and progress 100.
    QTest::newRow("finished counts every byte, no decimals")
        << int(FINISHED) << qint64(1536) << 0LL << "stored text" << "2 KB" << 100 << qint64(1536);
    // A paused record with every byte shows 100 at construction; the row exchange test shows the
    // opposite cap.
    QTest::newRow("paused with all bytes shows 100")
        << int(PAUSED) << 10 * MiB << 10 * MiB << "stored text" << "10 MB" << 100 << 10 * MiB;
    // 1 of 10 MiB gives progress 10.
    QTest::newRow("error keeps its text") << int(ERROR) << 10 * MiB << MiB << "stored text" << "1 MB" << 10 << MiB;
    // 250 bytes of a 100-byte size shows 100, not 250, while the byte count itself stays at 250.
    QTest::newRow("more bytes than the size shows full")
        << int(STOPPED) << qint64(100) << qint64(250) << "stored text" << "250 B" << 100 << qint64(250);
}

void TestFileTransfer::constructionCells()
{
    QFETCH(int, status);
    QFETCH(qint64, size);
    QFETCH(qint64, done);
    QFETCH(QString, stateText);
    QFETCH(QString, transferredText);
    QFETCH(int, progress);
    QFETCH(qint64, transferredAfter);

    PlainTransfer* t = make(makeRecord(status, size, done));

    // The state cell's text and its tooltip carry the same string.
    QCOMPARE(cellText(*table, 0, 0), stateText);
    QCOMPARE(table->item(0, 0)->toolTip(), stateText);
    // The record keeps what it brought; only the cell says "In queue".
    QCOMPARE(t->info().errorText, QStringLiteral("stored text"));
    QCOMPARE(cellText(*table, 0, 1), QStringLiteral("file.bin"));
    // The size cell uses one decimal, unlike the transferred cell at construction.
    QCOMPARE(cellText(*table, 0, 2), formatSize(size, 1));
    QCOMPARE(cellText(*table, 0, 3), transferredText);
    QCOMPARE(progressOf(*table, 0), progress);
    QCOMPARE(cellText(*table, 0, 5), QString());
    QCOMPARE(cellText(*table, 0, 6), QString());
    QCOMPARE(cellText(*table, 0, 7), QStringLiteral("/downloads/"));
    QCOMPARE(cellText(*table, 0, 8), QString()); // filled by the derived classes
    // Only a FINISHED record has its count raised to the size; every other state keeps the count
    // it brought.
    QCOMPARE(t->info().transferred, transferredAfter);
    QCOMPARE(t->status(), status);
    // Even a record that arrives as RUNNING starts no refresh; only start() does, as the state
    // matrix test shows.
    QVERIFY(!t->refreshing());
    QCOMPARE(t->speed(), 0);
    QCOMPARE(t->remainingTime(), 0);
}

void TestFileTransfer::cellFlagsAndLayout()
{
    PlainTransfer* t = make(makeRecord(STOPPED));
    const Qt::ItemFlags plain = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Every text cell can be selected but not edited.
    for (int column : {0, 1, 2, 3, 5, 6, 7})
        QCOMPARE(table->item(0, column)->flags(), plain);
    // The link column alone is editable, so its text can be selected and copied in place.
    QCOMPARE(table->item(0, 8)->flags(), plain | Qt::ItemIsEditable);

    // The numeric columns are right-aligned; the text columns carry no alignment value at all.
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    for (int column : {2, 3, 5, 6})
        QCOMPARE(table->item(0, column)->textAlignment(), right);
    for (int column : {0, 1, 7, 8})
        QVERIFY(!table->item(0, column)->data(Qt::TextAlignmentRole).isValid());

    // The progress cell holds the percentage, which the tables' delegate
    // paints as a bar; it is no editable cell.
    QTableWidgetItem* progress = table->item(0, 4);
    QVERIFY(progress);
    QCOMPARE(progress->flags(), plain);
    QCOMPARE(progress->data(ItemRole::Progress).toInt(), 0);
    QVERIFY(!table->cellWidget(0, 4));

    // The cell record and the table agree.
    TransferRowItems* cells = t->rowItems();
    QCOMPARE(cells->stateItem, table->item(0, 0));
    QCOMPARE(cells->urlItem, table->item(0, 8));
    QCOMPARE(cells->progressItem, progress);
}

void TestFileTransfer::stateIcons()
{
    // The icons come from linked resources; without them every comparison would fail, so the test
    // is skipped instead.
    if (!QFile::exists(QStringLiteral(":/transferError")))
        QSKIP("the application pictures are not linked into this test");

    // QIcon has no equality operator, so two icons are compared by rendering both at 16x16 and
    // comparing the images.
    auto same = [](const QIcon& a, const QString& resource) {
        return a.pixmap(16, 16).toImage() == QIcon(resource).pixmap(16, 16).toImage();
    };
    PlainTransfer* t = make(makeRecord(READY));
    // A queued row shows the same picture as a running one.
    QVERIFY(same(table->item(0, 0)->icon(), ":/transferRunning"));
    t->setStatus(PAUSED);
    QVERIFY(same(table->item(0, 0)->icon(), ":/pause_16"));
    t->setStatus(STOPPED);
    QVERIFY(same(table->item(0, 0)->icon(), ":/transferStopped"));
    t->setStatus(CREATING);
    QVERIFY(same(table->item(0, 0)->icon(), ":/transferCreating"));
    // setError takes the error picture from STOPPED as well.
    t->setError();
    QVERIFY(same(table->item(0, 0)->icon(), ":/transferError"));
    // The transfer is finished from RUNNING, the usual path to FINISHED.
    t->setStatus(RUNNING);
    t->finish();
    QVERIFY(same(table->item(0, 0)->icon(), ":/transferFinished"));

    // Decoded once: every row of a state shows the one shared picture.
    TransferInfo second = makeRecord(FINISHED, MiB, 0, "second.bin");
    second.row = 1;
    make(second);
    // An equal cacheKey means the same shared icon object, not merely an equal-looking one, so
    // each picture is decoded once for all rows.
    QCOMPARE(table->item(1, 0)->icon().cacheKey(), table->item(0, 0)->icon().cacheKey());
    QCOMPARE(FileTransfer::statusIcon(FINISHED).cacheKey(), table->item(0, 0)->icon().cacheKey());
    QVERIFY(FileTransfer::statusIcon(READY).cacheKey() != FileTransfer::statusIcon(FINISHED).cacheKey());
    // Values outside the seven states give a null icon instead of one of the pictures.
    QVERIFY(FileTransfer::statusIcon(7).isNull());
    QVERIFY(FileTransfer::statusIcon(-1).isNull());
}

void TestFileTransfer::sanitizeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sanitized");

    // Each forbidden character becomes one underscore, so the name keeps its length.
    QTest::newRow("colon, star, question mark") << "a:b*c?.txt" << "a_b_c_.txt";
    QTest::newRow("both slashes") << "x/y\\z.bin" << "x_y_z.bin";
    QTest::newRow("pipe, quote, angle brackets") << "a|b\"c<d>e" << "a_b_c_d_e";
    // All nine forbidden characters in a row give nine underscores.
    QTest::newRow("all nine") << "*?|\\/\":><" << "_________";
    // Letters outside ASCII, inner spaces, a trailing dot and a trailing space are all left
    // untouched.
    QTest::newRow("others stay") << QString::fromUtf8("žluťoučký kůň. ") << QString::fromUtf8("žluťoučký kůň. ");
    // Control characters are not among the nine and stay as they are.
    QTest::newRow("control characters stay") << QString::fromLatin1("a\tb\x01") << QString::fromLatin1("a\tb\x01");
    QTest::newRow("empty") << "" << "";
}

void TestFileTransfer::sanitizeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, sanitized);
    // The name is rewritten in place through its reference; the function returns nothing.
    FileTransfer::sanitizeFileName(name);
    QCOMPARE(name, sanitized);
}

void TestFileTransfer::fileIsNamedAfterSanitizedName()
{
    // Construction sanitizes the name once, and the record, the name cell and the file path all
    // use the sanitized form.
    PlainTransfer* t = make(makeRecord(STOPPED, MiB, 0, "what?.txt"));
    QCOMPARE(t->info().fileName, QStringLiteral("what_.txt"));
    QCOMPARE(cellText(*table, 0, 1), QStringLiteral("what_.txt"));
    QCOMPARE(t->fileName(), QStringLiteral("/downloads/what_.txt"));
}

void TestFileTransfer::stateMatrix_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("endReports");

    // Indexed by state value: the loops and the tags rely on CREATING through ERROR being the
    // consecutive values 0 to 6 in this order.
    const char* names[] = {"CREATING", "RUNNING", "READY", "PAUSED", "STOPPED", "FINISHED", "ERROR"};
    // Every state is requested, plus -1 and 9 from outside the range.
    const int requests[] = {0, 1, 2, 3, 4, 5, 6, -1, 9};
    for (int from = CREATING; from <= ERROR; ++from) {
        for (int requested : requests) {
            int expected = from;
            int reports = 0;
            // The base accepts every state it can be asked for; pause and stop
            // report the end of a running transfer.
            if (requested >= CREATING && requested <= STOPPED) {
                // Only CREATING to STOPPED are accepted; FINISHED, ERROR and both out-of-range
                // values leave the state as it was. For example, PAUSED asked ERROR stays PAUSED
                // and returns false.
                expected = requested;
                // Only RUNNING to PAUSED or STOPPED reports an end; RUNNING asked READY changes
                // state without a report.
                if (from == RUNNING && (requested == PAUSED || requested == STOPPED))
                    reports = 1;
            }
            // Tags read like "RUNNING asked PAUSED", or "STOPPED asked 9" for a value outside the
            // names.
            const QByteArray tag = QByteArray(names[from]) + " asked "
                + (requested >= 0 && requested <= 6 ? QByteArray(names[requested]) : QByteArray::number(requested));
            // The expected result is true whenever the state ends as requested, including a
            // request for the state it already has, such as STOPPED asked STOPPED.
            QTest::newRow(tag.constData()) << from << requested << expected << (expected == requested) << reports;
        }
    }
}

void TestFileTransfer::stateMatrix()
{
    QFETCH(int, from);
    QFETCH(int, requested);
    QFETCH(int, expected);
    QFETCH(bool, result);
    QFETCH(int, endReports);

    // A RUNNING record would have no refresh running, so the running case is built READY and then
    // started, which also starts the timer.
    PlainTransfer* t = make(makeRecord(from == RUNNING ? READY : from, 10 * MiB, MiB));
    if (from == RUNNING)
        t->start();
    QCOMPARE(t->status(), from);

    QSignalSpy ended(t, &FileTransfer::transferEnded);
    // setStatus reports through its return value whether the transfer now holds the requested
    // state.
    QCOMPARE(t->setStatus(requested), result);
    QCOMPARE(t->status(), expected);
    QCOMPARE(ended.count(), endReports);
    // An ended report from pause or stop carries false and an empty name.
    for (const QList<QVariant>& report : ended) {
        QCOMPARE(report.at(0).toBool(), false);
        QCOMPARE(report.at(1).toString(), QString());
    }
    // The row refresh runs exactly while the transfer runs.
    QCOMPARE(t->refreshing(), expected == RUNNING);
}

void TestFileTransfer::stateTexts_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<QString>("text");

    // Leaving ERROR for CREATING or READY writes a fixed text; every other accepted state clears
    // the text to empty.
    QTest::newRow("creating") << int(CREATING) << "Loading information about the file.";
    QTest::newRow("running") << int(RUNNING) << "";
    QTest::newRow("ready") << int(READY) << "In queue";
    QTest::newRow("paused") << int(PAUSED) << "";
    QTest::newRow("stopped") << int(STOPPED) << "";
}

void TestFileTransfer::stateTexts()
{
    QFETCH(int, requested);
    QFETCH(QString, text);

    PlainTransfer* t = make(makeRecord(ERROR));
    // The transfer starts in ERROR, so every row shows the stored text being replaced.
    t->setStatus(requested);
    QCOMPARE(t->info().errorText, text);
    QCOMPARE(cellText(*table, 0, 0), text);
    QCOMPARE(table->item(0, 0)->toolTip(), text);

    // An error keeps the text its caller set.
    t->setErrorText(QStringLiteral("Disk full."));
    t->setError();
    QCOMPARE(t->status(), int(ERROR));
    QCOMPARE(cellText(*table, 0, 0), QStringLiteral("Disk full."));
}

void TestFileTransfer::finishedReportsOnlyFromRunning()
{
    // A transfer that was never running finishes without reporting an end.
    PlainTransfer* idle = make(makeRecord(STOPPED, 2048, 0, "idle.bin"));
    QSignalSpy idleEnded(idle, &FileTransfer::transferEnded);
    // FINISHED is reached from STOPPED as well.
    idle->finish();
    QCOMPARE(idle->status(), int(FINISHED));
    QCOMPARE(idleEnded.count(), 0);

    TransferInfo second = makeRecord(READY, 1536, 0, "busy.bin");
    second.row = 1;
    // The second transfer goes in row 1, so its cells are separate from the idle one's.
    PlainTransfer* busy = make(second);
    busy->start();
    // All 1536 bytes are sent before finishing, so the report and the cells can be checked against
    // the full size.
    busy->setTransferred(1536);
    QSignalSpy busyEnded(busy, &FileTransfer::transferEnded);
    busy->finish();
    QCOMPARE(busyEnded.count(), 1);
    QCOMPARE(busyEnded.at(0).at(0).toBool(), true);
    QCOMPARE(busyEnded.at(0).at(1).toString(), QStringLiteral("busy.bin"));
    QCOMPARE(progressOf(*table, 1), 100);
    // After finishing, the size and transferred cells both use one decimal: 1536 bytes is "1.5
    // KB".
    QCOMPARE(cellText(*table, 1, 2), QStringLiteral("1.5 KB"));
    QCOMPARE(cellText(*table, 1, 3), QStringLiteral("1.5 KB"));
    // The state text of a finished row is empty, and finishing stops the refresh.
    QCOMPARE(cellText(*table, 1, 0), QString());
    QVERIFY(!busy->refreshing());
}

void TestFileTransfer::stopClearsProgress()
{
    // 5 of 10 MiB gives progress 50 before the stop.
    PlainTransfer* t = make(makeRecord(PAUSED, 10 * MiB, 5 * MiB));
    QCOMPARE(progressOf(*table, 0), 50);
    // STOPPED sets the count back to 0, so the cell, the bar and remainingBytes all start again
    // from the whole size.
    t->setStatus(STOPPED);
    QCOMPARE(t->info().transferred, 0);
    QCOMPARE(cellText(*table, 0, 3), QStringLiteral("0 B"));
    QCOMPARE(progressOf(*table, 0), 0);
    QCOMPARE(t->remainingBytes(), 10 * MiB);
}

void TestFileTransfer::toolTipShowsOutsideTextPlainly_data()
{
    QTest::addColumn<QString>("text");
    // Plain text, markup, a whole HTML document and a line break: each must reach the user as the
    // literal characters set.
    QTest::newRow("plain") << "Unable to remove file.";
    QTest::newRow("markup") << "<b>bold</b> & <i>more</i>";
    QTest::newRow("a whole document") << "<html><body><h1>Big</h1></body></html>";
    QTest::newRow("line break kept") << "<br>first\nsecond";
}

void TestFileTransfer::toolTipShowsOutsideTextPlainly()
{
    QFETCH(QString, text);
    PlainTransfer* t = make(makeRecord(STOPPED));
    t->setErrorText(text);
    t->setError();
    QCOMPARE(cellText(*table, 0, 0), text); // cell texts are plain by nature
    QCOMPARE(plainOfToolTip(table->item(0, 0)->toolTip()), text);
    // Text that Qt would not take as rich must come back as the tooltip unchanged; markup is only
    // checked after rendering.
    if (!Qt::mightBeRichText(text))
        QCOMPARE(table->item(0, 0)->toolTip(), text);
}

void TestFileTransfer::speedClimbsOverTenTicks()
{
    // A 100 MiB file gaining 1 MiB per tick drives the meter through its ten-tick window at the
    // default 1000 ms interval.
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    t->start();
    // The bytes gained in the window are divided by the whole window of 10 seconds from the first
    // tick on, so the speed climbs. Tick 3: 3 MiB / 10 = 314572 B/s, shown as "307.2 KB/s". From
    // tick 10 on the window holds 10 MiB and the speed stays at 1 MiB/s.
    const QStringList speeds = {"102.4 KB/s", "204.8 KB/s", "307.2 KB/s", "409.6 KB/s", "512 KB/s",
                                "614.4 KB/s", "716.8 KB/s", "819.2 KB/s", "921.6 KB/s", "1 MB/s",
                                "1 MB/s",     "1 MB/s"};
    for (int tick = 1; tick <= speeds.size(); ++tick) {
        t->setTransferred(tick * MiB);
        t->tick();
        QCOMPARE(cellText(*table, 0, 5), speeds.at(tick - 1));
        QCOMPARE(cellText(*table, 0, 3), formatSize(tick * MiB, 1));
        // Matches the integer division: tick 1 gives 1048576 / 10 = 104857 B/s.
        QCOMPARE(t->speed(), qMin<qint64>(tick, 10) * MiB / 10);
        // Remaining time is the remaining bytes divided by the speed, in whole seconds: tick 1
        // gives 99 MiB / 104857, about 990 s.
        QCOMPARE(t->remainingTime(), (100 - tick) * MiB / t->speed());
        QCOMPARE(cellText(*table, 0, 6), formatTime(t->remainingTime()));
    }
    // The tick leaves the progress bar to the derived classes.
    QCOMPARE(progressOf(*table, 0), 0);

    // Leaving RUNNING stops the refresh and clears both cells.
    t->setStatus(PAUSED);
    QVERIFY(!t->refreshing());
    QCOMPARE(cellText(*table, 0, 5), QString());
    QCOMPARE(cellText(*table, 0, 6), QString());
    QCOMPARE(t->speed(), 0);
    QCOMPARE(t->remainingTime(), 0);
}

// A tick with no bytes, then one with 10 MiB, then ten idle ticks push that gain out of the
// window.
void TestFileTransfer::zeroSpeedKeepsRemainingTime()
{
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    t->start();
    // The first tick finds no gain, so the speed is 0 and no remaining time can be worked out.
    t->tick();
    QCOMPARE(cellText(*table, 0, 5), QStringLiteral("0 B/s"));
    QCOMPARE(cellText(*table, 0, 6), QString()); // empty right after a reset

    // 10 MiB in the window gives 10 MiB / 10 s = 1 MiB/s, and 90 MiB left takes 90 s.
    t->setTransferred(10 * MiB);
    t->tick();
    const QString eta = cellText(*table, 0, 6);
    QCOMPARE(eta, formatTime(90 * MiB / (MiB)));
    // Ten ticks without a byte: the window holds no progress, speed 0, and the
    // remaining time keeps its last value.
    for (int i = 0; i < 10; ++i)
        t->tick();
    // After ten idle ticks the window holds no gain, so the speed is 0; the remaining-time cell
    // keeps 90 s instead of going blank.
    QCOMPARE(t->speed(), 0);
    QCOMPARE(cellText(*table, 0, 6), eta);
}

void TestFileTransfer::countJumpingBackNeverGivesNegativeSpeed()
{
    // Five ticks of 4 MiB each reach 20 MiB, which makes the speed positive before the count jumps
    // back.
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    t->start();
    for (int tick = 1; tick <= 5; ++tick) {
        t->setTransferred(tick * 4 * MiB);
        t->tick();
    }
    QVERIFY(t->speed() > 0);

    // The transfer restarted from byte 0 while running.
    t->setTransferred(0);
    // A count below the last reading gives speed 0 and remaining time 0, never a negative value in
    // either cell.
    t->tick();
    QCOMPARE(t->speed(), 0);
    QCOMPARE(t->remainingTime(), 0);
    QCOMPARE(cellText(*table, 0, 3), QStringLiteral("0 B"));
    QVERIFY(!cellText(*table, 0, 5).startsWith(QLatin1Char('-')));
    QVERIFY(!cellText(*table, 0, 6).startsWith(QLatin1Char('-')));

    // From there it measures anew.
    t->setTransferred(MiB);
    t->tick();
    QCOMPARE(cellText(*table, 0, 5), QStringLiteral("102.4 KB/s"));
    QVERIFY(t->remainingTime() > 0);
    QVERIFY(t->refreshing());
}

void TestFileTransfer::restartAfterCountSetBackMeasuresFromRestart()
{
    // A failed attempt at 50 MiB, the count then set back to 0 (as a new
    // attempt from the first byte does), and a new start.
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    // The first attempt reaches 50 MiB and records a tick before the error.
    t->start();
    t->setTransferred(50 * MiB);
    t->tick();
    t->setErrorText(QStringLiteral("failed"));
    t->setError();
    // The count is set back while the transfer is stopped in ERROR, before start() runs again.
    t->setTransferred(0);
    t->start();

    // Already past nothing of the old window, and past it: both measured from 0.
    t->setTransferred(2 * MiB);
    t->tick();
    // The old 50 MiB reading takes no part: 2 MiB / 10 = 209715 B/s.
    QCOMPARE(t->speed(), 2 * MiB / 10);
    t->setTransferred(60 * MiB);
    t->tick();
    // Even past the old 50 MiB the speed is measured from the restart: 60 MiB / 10 = 6291456 B/s.
    QCOMPARE(t->speed(), 60 * MiB / 10);
    QVERIFY(t->remainingTime() >= 0);
}

void TestFileTransfer::remainingBytesNeverNegative()
{
    // A 1000-byte file whose count overshoots to 1500.
    PlainTransfer* t = make(makeRecord(READY, 1000, 0));
    QCOMPARE(t->remainingBytes(), 1000);
    t->start();
    t->setTransferred(1500);
    // The remaining bytes floor at 0 instead of -500.
    QCOMPARE(t->remainingBytes(), 0);
    t->tick();
    QVERIFY(t->speed() > 0);
    // With a positive speed and nothing left, the remaining time is 0.
    QCOMPARE(t->remainingTime(), 0);
}

void TestFileTransfer::timerDrivesTheRefresh()
{
    // The interval in force at construction is the one the transfer keeps; setting 1000 back right
    // after does not slow it.
    FileTransfer::setProgressInterval(20);
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    FileTransfer::setProgressInterval(1000);
    t->start();
    t->setTransferred(1000);
    // No manual tick here: QTRY polls until the 20 ms timer itself has written "1000 B" into the
    // cell, within 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(cellText(*table, 0, 3), QStringLiteral("1000 B"), 10000);
    QVERIFY(!cellText(*table, 0, 5).isEmpty());
    t->setStatus(STOPPED);
    QVERIFY(!t->refreshing());
}

void TestFileTransfer::shorterTickStillGivesBytesPerSecond()
{
    // The 500 ms interval set before construction stays with this transfer, as in the timer test.
    FileTransfer::setProgressInterval(500);
    PlainTransfer* t = make(makeRecord(READY, 100 * MiB, 0));
    FileTransfer::setProgressInterval(1000);
    t->start();
    t->setTransferred(MiB); // in one half-second tick of a five-second window
    t->tick();
    // With 500 ms ticks the ten-tick window spans 5 seconds: 1048576 / 5 = 209715 B/s.
    QCOMPARE(t->speed(), MiB / 5);
}

void TestFileTransfer::rowExchange()
{
    // A finished 1536-byte row and a stopped 10 MiB row with its own folder and link, so every
    // swapped cell can be told apart.
    TransferInfo a = makeRecord(FINISHED, 1536, 0, "a.bin");
    TransferInfo b = makeRecord(STOPPED, 10 * MiB, 0, "b.bin");
    b.row = 1;
    b.filePath = QStringLiteral("/other/");
    b.url = QStringLiteral("http://127.0.0.1:1/dl/2/b.bin");
    // Row 0 belongs to the first transfer and row 1 to the second until the exchange.
    PlainTransfer* first = make(a);
    PlainTransfer* second = make(b);
    TransferRowItems* cellsOfRow0 = first->rowItems();
    TransferRowItems* cellsOfRow1 = second->rowItems();

    // The main window's exchange.
    first->setRowItems(cellsOfRow1);
    second->setRowItems(cellsOfRow0);
    list.swapItemsAt(0, 1);
    // After the list swap, each transfer takes its new position as its row, so the record's row
    // agrees with the cells it now holds.
    list.at(0)->setRow(0);
    list.at(1)->setRow(1);

    QCOMPARE(second->rowItems(), cellsOfRow0);
    QCOMPARE(first->rowItems(), cellsOfRow1);
    QCOMPARE(second->info().row, 0);
    QCOMPARE(first->info().row, 1);

    QCOMPARE(cellText(*table, 0, 1), QStringLiteral("b.bin"));
    QCOMPARE(cellText(*table, 0, 2), QStringLiteral("10 MB"));
    QCOMPARE(cellText(*table, 0, 3), QStringLiteral("0 B"));
    QCOMPARE(progressOf(*table, 0), 0);
    QCOMPARE(cellText(*table, 0, 7), QStringLiteral("/other/"));
    QCOMPARE(cellText(*table, 0, 8), QStringLiteral("http://127.0.0.1:1/dl/2/b.bin"));
    QCOMPARE(cellText(*table, 0, 5), QString());
    QCOMPARE(cellText(*table, 0, 6), QString());

    QCOMPARE(cellText(*table, 1, 1), QStringLiteral("a.bin"));
    // The finished row's cells are rewritten on the exchange, so its count now shows one decimal.
    QCOMPARE(cellText(*table, 1, 3), QStringLiteral("1.5 KB")); // with its decimal now
    QCOMPARE(progressOf(*table, 1), 100);
    QCOMPARE(cellText(*table, 1, 8), QStringLiteral("http://127.0.0.1:1/dl/1/file.bin"));
    QCOMPARE(first->status(), int(FINISHED));
    QCOMPARE(second->status(), int(STOPPED));
}

// A running transfer exchanges rows with a queued one.
void TestFileTransfer::rowExchangeKeepsRunningTransferRunning()
{
    TransferInfo a = makeRecord(READY, 100 * MiB, 0, "running.bin");
    TransferInfo b = makeRecord(READY, 100 * MiB, 0, "queued.bin");
    b.row = 1;
    PlainTransfer* running = make(a);
    PlainTransfer* queued = make(b);
    // Three ticks of 1 MiB give a speed of 3 MiB / 10 before the exchange.
    running->start();
    for (int tick = 1; tick <= 3; ++tick) {
        running->setTransferred(tick * MiB);
        running->tick();
    }
    // The speed is kept so it can be checked unchanged after the exchange.
    const qint64 speed = running->speed();
    QSignalSpy ended(running, &FileTransfer::transferEnded);

    TransferRowItems* row0 = running->rowItems();
    // Only the cell records swap here; the list is left as it is, and so is the row number in each
    // record.
    running->setRowItems(queued->rowItems());
    queued->setRowItems(row0);

    // The exchange neither stops the transfer nor reports an end.
    QCOMPARE(running->status(), int(RUNNING));
    QVERIFY(running->refreshing());
    QCOMPARE(ended.count(), 0);
    // The speed window is carried over, and the new row's speed and time cells are filled at once
    // with the running values.
    QCOMPARE(running->speed(), speed); // the window goes on
    QCOMPARE(cellText(*table, 1, 5), formatSize(speed, 1) + "/s");
    QCOMPARE(cellText(*table, 1, 6), formatTime(running->remainingTime()));
    QCOMPARE(cellText(*table, 1, 0), QString());
    QCOMPARE(cellText(*table, 0, 0), QStringLiteral("In queue"));
    QVERIFY(!queued->refreshing());

    running->setTransferred(4 * MiB);
    running->tick();
    // The fourth tick continues the same window: 4 MiB / 10.
    QCOMPARE(running->speed(), 4 * MiB / 10);
}

void TestFileTransfer::rowExchangeCapsUnfinishedProgress()
{
    // Every byte of a paused row, next to a row of size 0.
    TransferInfo a = makeRecord(PAUSED, 10 * MiB, 10 * MiB, "all-bytes.bin");
    TransferInfo b = makeRecord(PAUSED, 0, 0, "no-size.bin");
    b.row = 1;
    PlainTransfer* full = make(a);
    PlainTransfer* empty = make(b);
    QCOMPARE(progressOf(*table, 0), 100);

    TransferRowItems* row0 = full->rowItems();
    full->setRowItems(empty->rowItems());
    empty->setRowItems(row0);
    // Moved into another row, the paused full row shows 99 instead of the 100 it showed at
    // construction: an unfinished row never shows a full bar there.
    QCOMPARE(progressOf(*table, 1), 99);
    // Size 0 shows 0 in its new row.
    QCOMPARE(progressOf(*table, 0), 0);
}

void TestFileTransfer::isGreaterThan_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<RecordValue>("mine");
    QTest::addColumn<RecordValue>("theirs");
    QTest::addColumn<qint64>("mySpeed");
    QTest::addColumn<qint64>("mySeconds");
    QTest::addColumn<bool>("greater");
    QTest::addColumn<bool>("lesser");

    // The comparison partner: STOPPED, size 1000, 100 bytes done, named "b.bin". Each data row
    // changes one field of a copy of it.
    const TransferInfo base = makeRecord(STOPPED, 1000, 100, "b.bin");
    // Copies the base, applies one change and puts the copy in row 1, so both transfers can exist
    // in the table together.
    auto with = [&](auto change) {
        TransferInfo info = base;
        change(info);
        info.row = 1;
        return info;
    };
    // greater is the expected result of mine > theirs, lesser that of theirs > mine; both false
    // means equal, or a column that is not compared.
    auto row = [&](const char* tag, int column, const TransferInfo& mine, bool greater, bool lesser,
                   qint64 speed = 0, qint64 seconds = 0) {
        QTest::newRow(tag) << column << RecordValue{mine} << RecordValue{base} << speed << seconds << greater
                           << lesser;
    };

    row("state greater", 0, with([](TransferInfo& i) { i.status = ERROR; }), true, false);
    row("state equal", 0, with([](TransferInfo&) {}), false, false);
    row("name greater", 1, with([](TransferInfo& i) { i.fileName = "c.bin"; }), true, false);
    row("name lesser", 1, with([](TransferInfo& i) { i.fileName = "a.bin"; }), false, true);
    row("name equal", 1, with([](TransferInfo&) {}), false, false);
    row("size greater", 2, with([](TransferInfo& i) { i.fileSize = 5000; }), true, false);
    // 5 << 32 bytes must compare as a 64-bit value; truncated to 32 bits it would not beat 1000.
    row("size beyond 32 bits", 2, with([](TransferInfo& i) { i.fileSize = 5LL << 32; }), true, false);
    row("transferred lesser", 3, with([](TransferInfo& i) { i.transferred = 10; }), false, true);
    // The progress column compares fractions: 31/300 = 10.33 percent beats 100/1000 = 10 percent,
    // although both truncate to 10 as whole percentages.
    row("progress by fraction", 4,
        with([](TransferInfo& i) { i.fileSize = 300; i.transferred = 31; }), true, false); // 10.33 % > 10 %
    // Size 0 counts as progress 0, which is less than the base's 10 percent even with bytes done.
    row("progress of size 0 is 0", 4, with([](TransferInfo& i) { i.fileSize = 0; i.transferred = 5; }),
        false, true);
    // Speed 500 beats the partner's 0, which the partner never set.
    row("speed greater", 5, with([](TransferInfo&) {}), true, false, 500);
    row("remaining time greater", 6, with([](TransferInfo&) {}), true, false, 0, 30);
    row("folder lesser", 7, with([](TransferInfo& i) { i.filePath = "/a/"; }), false, true);
    row("link greater", 8, with([](TransferInfo& i) { i.url = "http://z/"; }), true, false);
    // Columns outside 0 to 8 compare nothing, so even differing state and size give false both
    // ways.
    row("column 9", 9, with([](TransferInfo& i) { i.status = ERROR; i.fileSize = 9999; }), false, false);
    row("column -1", -1, with([](TransferInfo& i) { i.status = ERROR; }), false, false);
}

void TestFileTransfer::isGreaterThan()
{
    QFETCH(int, column);
    QFETCH(RecordValue, mine);
    QFETCH(RecordValue, theirs);
    QFETCH(qint64, mySpeed);
    QFETCH(qint64, mySeconds);
    QFETCH(bool, greater);
    QFETCH(bool, lesser);

    // The partner goes in row 0, made first, so make grows the table in order.
    theirs.info.row = 0;
    PlainTransfer* other = make(theirs.info);
    PlainTransfer* t = make(mine.info);
    t->setAverageSpeed(mySpeed);
    t->setSecondsLeft(mySeconds);
    // Each direction is checked, so a comparison that ignores its operands' order is caught.
    QCOMPARE(t->isGreaterThan(other, column), greater);
    QCOMPARE(other->isGreaterThan(t, column), lesser);
    // No transfer is greater than itself in any column.
    QVERIFY(!t->isGreaterThan(t, column));
}

void TestFileTransfer::selection()
{
    TransferInfo a = makeRecord(STOPPED);
    TransferInfo b = makeRecord(STOPPED, MiB, 0, "second.bin");
    b.row = 1;
    PlainTransfer* first = make(a);
    PlainTransfer* second = make(b);
    table->show();

    QVERIFY(!first->isSelected());
    // Selecting one transfer leaves the other unselected.
    second->setSelected(true);
    QVERIFY(second->isSelected());
    QVERIFY(!first->isSelected());
    // Each of the nine columns of row 1 must be selected; a column without an item is checked
    // through the selection model instead.
    for (int column = 0; column < 9; ++column)
        QVERIFY(table->item(1, column) ? table->item(1, column)->isSelected()
                                       : table->selectionModel()->isSelected(table->model()->index(1, column)));

    // A persistent editor open on the link cell must close once its row is deselected.
    table->openPersistentEditor(table->item(1, 8));
    QVERIFY(table->isPersistentEditorOpen(table->item(1, 8)));
    second->setSelected(false);
    QVERIFY(!second->isSelected());
    // Deselecting closes the editor and leaves no item selected anywhere in the table.
    QVERIFY(!table->isPersistentEditorOpen(table->item(1, 8)));
    QVERIFY(table->selectedItems().isEmpty());
}

QTEST_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
