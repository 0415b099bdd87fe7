// Queue and sorting benchmark: the download queue's decision over a long
// list, and the sorting of a long transfer table made of real download
// objects in a table widget (offscreen, nothing painted). Prints the median
// of several runs next to its target.
//
//   brivantel-queue-bench [--rows N] [--runs N]

#include "store/TransferStatus.h"
#include "tools/bench/Median.h"
#include "transfer/FileDownloader.h"
#include "transfer/FileTransfer.h"
#include "ui/DownloadScheduler.h"
#include "ui/TransferSorter.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTextStream>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

const qint64 MiB = 1024 * 1024;

// Runs `step` `runs` times (with `prepare` before each, not timed) and gives
// the median in milliseconds.
double measure(int runs, const std::function<void()>& step, const std::function<void()>& prepare = {})
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer clock;
        clock.start();
        step();
        times.append(double(clock.nsecsElapsed()) / 1e6);
    }
    return median(times);
}

void report(QTextStream& out, const QString& what, double ms, double targetMs)
{
    out << qSetFieldWidth(62) << Qt::left << what << qSetFieldWidth(0) << " median "
        << QString::number(ms, 'f', 3) << " ms   target < " << targetMs << " ms   "
        << (ms < targetMs ? "ok" : "MISSED") << Qt::endl;
}

// A table of `rows` downloads as the window holds them. Names, sizes, counts,
// folders and links all rise with the position, so the list starts sorted
// ascending by each of those columns; states are mixed.
struct Table
{
    explicit Table(int rows)
        : widget(std::make_unique<QTableWidget>(0, 9))
    {
        widget->setSelectionMode(QAbstractItemView::ExtendedSelection);
        widget->setSelectionBehavior(QAbstractItemView::SelectRows);
        widget->setRowCount(rows);
        const int states[] = {READY, READY, READY, PAUSED, FINISHED, STOPPED, ERROR};
        for (int i = 0; i < rows; ++i) {
            TransferInfo info;
            info.row = i;
            info.fileName = QStringLiteral("file %1.bin").arg(i, 6, 10, QLatin1Char('0'));
            info.filePath = QStringLiteral("/home/user/downloads/%1/").arg(i / 100, 4, 10, QLatin1Char('0'));
            info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/%1/x").arg(i, 6, 10, QLatin1Char('0'));
            info.url = QStringLiteral("http://127.0.0.1:9/dl/%1/x").arg(i, 6, 10, QLatin1Char('0'));
            info.fileSize = MiB + i;
            info.transferred = info.fileSize / 2;
            info.status = states[i % 7];
            if (info.status == STOPPED)
                info.transferred = 0;
            if (info.status == ERROR)
                info.errorText = QStringLiteral("Insufficient credit to download file.");
            list.append(new FileDownloader(info, &list, widget.get()));
        }
        // Every tenth row selected, as a user's selection might be.
        for (int i = 0; i < rows; i += 10)
            list.at(i)->setSelected(true);
    }
    ~Table()
    {
        const QList<FileTransfer*> transfers = list;
        list.clear();
        qDeleteAll(transfers);
    }

    // One sort as the window does it: its updates are off while rows move.
    bool sort(int column, int order)
    {
        return TransferSorter::sortTransfers(list, column, order, widget.get());
    }

    // Whether row k shows list entry k for every k.
    bool consistent() const
    {
        for (int k = 0; k < list.size(); ++k) {
            if (list.at(k)->info().row != k || list.at(k)->rowItems()->nameItem != widget->item(k, 1))
                return false;
        }
        return true;
    }

    std::unique_ptr<QTableWidget> widget;
    QList<FileTransfer*> list;
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption rowsOption(QStringLiteral("rows"), QStringLiteral("Rows in the list (10000)."),
                                  QStringLiteral("N"), QStringLiteral("10000"));
    QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure (11)."),
                                  QStringLiteral("N"), QStringLiteral("11"));
    parser.addOption(rowsOption);
    parser.addOption(runsOption);
    parser.process(app);
    const int rows = qMax(2, parser.value(rowsOption).toInt());
    const int runs = qMax(1, parser.value(runsOption).toInt());

    QTextStream out(stdout);
    out << rows << " rows, median of " << runs << " runs" << Qt::endl;

    // -- The scheduler's decision -------------------------------------------
    {
        QList<ScheduledDownload> queue;
        for (int i = 0; i < rows; ++i)
            queue.append({READY, MiB + i, MiB + i});
        SchedulerDecision decision;
        // The credit covers the queue: the five slots fill at the top.
        const double fits = measure(runs * 10, [&] { decision = DownloadScheduler::decide(queue, 100000 * MiB, 5, 0); });
        if (decision.start.size() != 5)
            out << "unexpected decision" << Qt::endl;
        // No credit: every queued download is walked and reported.
        const double walks = measure(runs * 10, [&] { decision = DownloadScheduler::decide(queue, 0, 5, 0); });
        if (decision.insufficient.size() != rows)
            out << "unexpected decision" << Qt::endl;
        report(out, QStringLiteral("scheduler run, credit covers (slots fill at once)"), fits, 10);
        report(out, QStringLiteral("scheduler run, no credit (whole list walked)"), walks, 10);
    }

    // -- Sorting real transfers ---------------------------------------------
    QElapsedTimer setUp;
    setUp.start();
    Table table(rows);
    out << "(made " << rows << " downloads in their table in " << setUp.elapsed() << " ms)" << Qt::endl;

    struct Column {
        int column;
        const char* name;
    };
    const Column sortedColumns[] = {{0, "state"}, {1, "name"}, {2, "size"}, {5, "speed"}, {7, "folder"}, {8, "link"}};
    for (const Column& c : sortedColumns) {
        // Brought into order once; every tick after that finds it in order.
        table.sort(c.column, 0);
        bool moved = false;
        const double ms = measure(runs * 5, [&] { moved |= table.sort(c.column, 0); });
        if (moved || !table.consistent())
            out << "unexpected: an ordered list changed" << Qt::endl;
        report(out, QStringLiteral("sort tick, already sorted, by %1").arg(QLatin1String(c.name)), ms, 5);
    }

    const Column reversedColumns[] = {{2, "size"}, {1, "name"}};
    for (const Column& c : reversedColumns) {
        // Each sort reverses the list the one before left: ascending after
        // descending and back.
        int order = 0;
        table.sort(c.column, 1);
        const double ms = measure(runs, [&] {
            table.sort(c.column, order);
            order = 1 - order;
        });
        if (!table.consistent())
            out << "unexpected: rows and list disagree" << Qt::endl;
        report(out, QStringLiteral("first sort of a reversed list, by %1").arg(QLatin1String(c.name)), ms, 200);
    }
    return 0;
}
