// Search tab benchmark: a page of 80 results arrives from the stand-in
// service and is listed, its grid of 80 tiles is built, 80 pictures are
// handed to the grid, decoded off the GUI thread and drawn into the tiles,
// and the grid is laid out and painted, in the main window itself (headless
// unless a display is there). Timed from the moment the result is announced:
// - the GUI thread's share: building and painting the page and handing the
//   pictures on, then showing the decoded pictures (the target);
// - the total, the off-thread decodes awaited.
//
//   brivantel-search-bench [--rounds N] [--screenshot FILE.png]
//
// The measured rounds use pictures already fetched (the network is not part
// of the figure). More lines show a page of hostile pictures (which must not
// hold up the window nor take memory), a page of the largest pictures the
// thumbnail check lets through, and the page with its pictures fetched from
// the stand-in over loopback, six at a time, for comparison. Then each
// hostile and largest picture is decoded alone (its CPU time and memory),
// and a quit is timed while a page of them decodes: from the decoder's end
// to the end of the decode threads.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "tools/bench/ProcStatus.h"
#include "tools/standin/HostilePictures.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/ThumbnailHandler.h"
#include "ui/AppGlobals.h"
#include "ui/MainWindow.h"
#include "ui/PictureLimits.h"
#include "ui/SearchManager.h"
#include "ui/Thumbnail.h"
#include "ui/ThumbnailCheck.h"
#include "ui/ThumbnailDecoder.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QHeaderView>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QToolButton>
#include <QImageWriter>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>

namespace {

const int Results = 80;
const double TargetMs = 100.0;

template <typename T>
T* widget(const QWidget& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

QList<Thumbnail*> tilesOf(const QTableWidget* grid)
{
    QList<Thumbnail*> tiles;
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (auto* tile = qobject_cast<Thumbnail*>(grid->cellWidget(row, column)))
                tiles << tile;
        }
    }
    return tiles;
}

// A photo-like JPEG: gradients, shapes and a little grain, so that it
// neither compresses to nothing nor decodes for free.
QByteArray photo(int seed, int width, int height, int quality = 85)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = int(state >> 29);
            line[x] = qRgb(qMin(255, x * 255 / width + grain), qMin(255, y * 255 / height + (seed * 7) % 64),
                           qMin(255, (x + y) * 128 / (width + height) + grain * 2));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int shape = 0; shape < 6; ++shape) {
        painter.setBrush(QColor::fromHsv((seed * 37 + shape * 60) % 360, 160, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint((seed * 13 + shape * 53) % width, (seed * 29 + shape * 41) % height), 20 + shape * 6,
                            14 + shape * 5);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double worst(const QList<double>& values)
{
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when unreadable.
double memoryMiB(const char* field)
{
    return double(qMax(qint64(0), procStatusKiB(QStringLiteral("self"), field))) / 1024.0;
}

// The peak of the resident memory (VmHWM) starts again from what is
// resident now.
void resetPeakMemory()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

// One page: the GUI thread's share, the total with the decodes awaited, and
// how far the resident memory rose above what it was when the page began.
struct PageTimes
{
    double gui = 0;
    double total = 0;
    double memory = 0;
};

// A picture for the grid and whether it must show (or give the unknown
// picture).
struct GivenPicture
{
    QByteArray bytes;
    bool shows = true;
    QString name;
};

QList<GivenPicture> shown(const QList<QByteArray>& pictures)
{
    QList<GivenPicture> given;
    for (const QByteArray& bytes : pictures)
        given << GivenPicture{bytes, true, QString()};
    return given;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One picture decoded on its own, on this thread: the CPU time and how far
// the resident memory rose above what it was before.
struct DecodeCost
{
    double cpuMs = 0;
    double memory = 0;
    double wallMs = 0;
    // The longest run-on after a stop, for pictures that show; -1 for none.
    double runOnMs = -1;
};

DecodeCost decodeCost(const QByteArray& bytes, const QSize& room)
{
    DecodeCost cost;
    resetPeakMemory();
    const double resident = memoryMiB("VmRSS");
    const double start = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    const QImage picture = ThumbnailDecoder::decodeNow(bytes, room);
    cost.wallMs = msSince(wall);
    cost.cpuMs = threadCpuMs() - start;
    cost.memory = qMax(0.0, memoryMiB("VmHWM") - resident);
    return cost;
}

// How long a decode of `bytes` runs on once it is told to stop, `afterMs`
// into it (on a thread of its own, this thread setting the stop); -1 when
// it ended before.
double runOnAfterStop(const QByteArray& bytes, const QSize& room, double afterMs)
{
    std::atomic<bool> stop{false};
    QElapsedTimer clock;
    clock.start();
    qint64 endedAt = 0;
    QThread* thread = QThread::create([&] {
        ThumbnailDecoder::decodeNow(bytes, room, [&stop] { return stop.load(); });
        endedAt = clock.nsecsElapsed();
    });
    thread->start();
    while (double(clock.nsecsElapsed()) / 1e6 < afterMs && !thread->isFinished())
        QThread::usleep(200);
    const qint64 stoppedAt = clock.nsecsElapsed();
    stop = true;
    thread->wait();
    delete thread;
    return endedAt > stoppedAt ? double(endedAt - stoppedAt) / 1e6 : -1;
}

// The longest that a decode of `bytes` runs on after a stop, of stops at
// several moments through a whole decode of it (`wholeMs` long).
double longestRunOn(const QByteArray& bytes, const QSize& room, double wholeMs)
{
    double longest = 0;
    for (const double share : {0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.8, 0.9, 0.95, 0.98})
        longest = qMax(longest, runOnAfterStop(bytes, room, wholeMs * share));
    return longest;
}

// How long a quit waits for decodes that run: `decoder` is given `pictures`
// (the first ones again up to `count`), and `afterMs` later it goes; timed
// from then to the end of the last decode of the program.
double quitWait(ThumbnailDecoder* decoder, const QList<GivenPicture>& pictures, int count, int afterMs,
                const QSize& room, const std::function<void()>& quit)
{
    for (int i = 0; i < count; ++i)
        decoder->decode(quint64(i + 1), pictures.at(i % pictures.size()).bytes, room);
    QThread::msleep(afterMs);
    QElapsedTimer timer;
    timer.start();
    quit();
    ThumbnailDecoder::waitForAllDecodes();
    return msSince(timer);
}

class Bench
{
public:
    Bench()
    {
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        if (!service.listen(0))
            qFatal("the stand-in could not listen on 127.0.0.1");
        qputenv("BRIVANTEL_API_HOST", service.host().toUtf8());
        for (int i = 0; i < Results; ++i) {
            // With pictures: fetched over loopback. Without: the pictures
            // are handed to the tiles by the benchmark.
            const StandInFile with = service.catalogue().addFile(
                QStringLiteral("Benchfetched clip %1.mkv").arg(i, 3, 10, QLatin1Char('0')),
                qint64(700 + i) << 20, StandInFile::Video, 60 + i * 37, true);
            service.catalogue().addFile(QStringLiteral("Benchgiven clip %1.mkv").arg(i, 3, 10, QLatin1Char('0')),
                                        qint64(700 + i) << 20, StandInFile::Video, 60 + i * 37, false);
            standInPictures << ThumbnailHandler::picture(with.id);
            photos << photo(i, 320, 240);
        }

        QDir::setCurrent(folder.path());
        g_appVersion = QStringLiteral("bench");
        g_networkManager = new QNetworkAccessManager;
        g_serverApi = ServerApi::getInstance(qApp);
        g_db = new DBManager;
        g_db->initialize();
        g_db->migrateConfiguration();
        // 80 results a page, shown as the grid.
        g_db->setConfiguration(SEARCH_PAGESIZE, QStringLiteral("3"));
        g_db->setConfiguration(SEARCH_THUMBNAILS_VIEW, QStringLiteral("1"));

        window = new MainWindow(false, false);
        window->resize(1000, 700);
        window->show();
        QApplication::processEvents();
        grid = widget<QTableWidget>(*window, "tableSearchThumbnailsView");
        if (!widget<QToolButton>(*window, "btnSearchThumbnailsView")->isChecked())
            widget<QToolButton>(*window, "btnSearchThumbnailsView")->click();
        manager = window->findChild<SearchManager*>();
        decoder = window->findChild<ThumbnailDecoder*>();
        if (!manager || !decoder)
            qFatal("no search tab");
        Thumbnail reference(-1, 0, QString(), QSize(grid->horizontalHeader()->defaultSectionSize(),
                                                    grid->verticalHeader()->defaultSectionSize()));
        reference.showPicture(QImage());
        unknownKey = reference.shownPicture().cacheKey();
    }

    ~Bench()
    {
        quit();
        delete g_db;
        g_db = nullptr;
        delete g_networkManager;
        g_networkManager = nullptr;
    }

    // What a quit does to the window.
    void quit()
    {
        delete window;
        window = nullptr;
        manager = nullptr;
        decoder = nullptr;
    }

    // One search for `term`; `whenListed` runs right after the tab has
    // handled the result (inside the same announcement), given the timer
    // that started as the result was announced. Returns the milliseconds
    // from the announcement to the end of `whenListed`.
    double searchAndTime(const QString& term, const std::function<void(const QElapsedTimer&)>& whenListed)
    {
        QElapsedTimer timer;
        bool done = false;
        double elapsed = 0;
        // Connected before the tab connects its own slot (at the search),
        // so it runs first; the finishing one is connected after it.
        const QMetaObject::Connection start =
            QObject::connect(g_serverApi, &ServerApi::searchResultReceived, [&] { timer.start(); });
        auto* field = widget<QLineEdit>(*window, "lineEditSearch");
        field->setText(term);
        widget<QToolButton>(*window, "btnSearch")->click();
        const QMetaObject::Connection finish =
            QObject::connect(g_serverApi, &ServerApi::searchResultReceived, [&] {
                whenListed(timer);
                elapsed = msSince(timer);
                done = true;
            });
        QElapsedTimer watchdog;
        watchdog.start();
        while (!done && watchdog.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(start);
        QObject::disconnect(finish);
        if (!done)
            qFatal("no search result from the stand-in");
        return elapsed;
    }

    // Lays the grid out and paints it, tiles included.
    void layOutAndPaint()
    {
        QApplication::sendPostedEvents();
        grid->viewport()->repaint();
    }

    // The page with `pictures` handed to its tiles (the first ones again
    // when there are fewer than tiles), as their replies would hand them.
    PageTimes givenPictures(const QList<GivenPicture>& pictures)
    {
        PageTimes times;
        resetPeakMemory();
        const double resident = memoryMiB("VmRSS");
        searchAndTime(QStringLiteral("benchgiven"), [&](const QElapsedTimer& announced) {
            const QList<Thumbnail*> tiles = tilesOf(grid);
            if (tiles.size() != Results || ServerApi::searchResults.size() != Results)
                qFatal("expected %d tiles, got %d", Results, int(tiles.size()));
            for (int i = 0; i < tiles.size(); ++i)
                manager->showThumbnail(i, pictures.at(i % pictures.size()).bytes);
            layOutAndPaint();
            const double built = msSince(announced);
            // The GUI thread waits here only so that what it does when the
            // pictures come can be timed on its own.
            decoder->waitForDone();
            const double decoded = msSince(announced);
            QCoreApplication::sendPostedEvents();
            layOutAndPaint();
            times.total = msSince(announced);
            times.gui = built + (times.total - decoded);
            for (int i = 0; i < tiles.size(); ++i) {
                const bool unknown = tiles.at(i)->shownPicture().cacheKey() == unknownKey;
                if (unknown == pictures.at(i % pictures.size()).shows)
                    qFatal("picture %d %s", i, unknown ? "did not decode" : "was not refused");
            }
        });
        times.memory = qMax(0.0, memoryMiB("VmHWM") - resident);
        return times;
    }

    double fetchedPictures()
    {
        QElapsedTimer timer;
        searchAndTime(QStringLiteral("benchfetched"), [&](const QElapsedTimer&) { timer.start(); });
        QElapsedTimer watchdog;
        watchdog.start();
        auto pending = [&] {
            int count = 0;
            for (const Thumbnail* tile : tilesOf(grid))
                count += tile->pendingReply() ? 1 : 0;
            return count;
        };
        while ((pending() > 0 || service.requestCount(QStringLiteral("thumbnail")) < Results)
               && watchdog.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        decoder->waitForDone();
        QCoreApplication::sendPostedEvents();
        layOutAndPaint();
        return msSince(timer);
    }

    StandInService service;
    QTemporaryDir folder;
    MainWindow* window = nullptr;
    QTableWidget* grid = nullptr;
    SearchManager* manager = nullptr;
    ThumbnailDecoder* decoder = nullptr;
    qint64 unknownKey = 0;
    QList<QByteArray> standInPictures;
    QList<QByteArray> photos;
};

// The side of the largest square 8-bit RGBA PNG whose rows the check lets
// through.
int largestRgbaSide()
{
    int side = PictureLimits::MaxThumbnailSide;
    while (qint64(side) * (1 + 4 * qint64(side)) > ThumbnailCheck::MaxPngImageDataBytes)
        --side;
    return side;
}

// What a hostile server may send, each a few bytes to 2 MiB: the refused
// ones must give the unknown picture, the one with text bombs its picture.
QList<GivenPicture> hostilePictures()
{
    const int side = PictureLimits::MaxThumbnailSide;
    const qint64 cap = PictureLimits::MaxThumbnailBytes;
    const int rgba = largestRgbaSide();
    // Ten bytes an AC scan, after the DC scan's bit a block.
    const int capScans = int((cap - qint64(side / 8) * (side / 8) / 8) / 10) - 100;
    return {
        {HostilePictures::pngWithHugeTextChunk(), false, QStringLiteral("PNG, tEXt declaring 1.5 GiB")},
        {HostilePictures::pngWithHugeTextChunk("zTXt", 0x7FFFFFFFu), false,
         QStringLiteral("PNG, zTXt declaring 2 GiB")},
        {HostilePictures::progressiveJpeg(side, side, 10000), false, QStringLiteral("JPEG 4096 x 4096, 10,000 scans")},
        {HostilePictures::progressiveJpeg(side, side, capScans), false,
         QStringLiteral("JPEG 4096 x 4096, as many scans as 2 MiB hold")},
        {HostilePictures::gifWithWideScreen(), false, QStringLiteral("GIF, screen 65535 x 256")},
        {HostilePictures::icoAroundPng(HostilePictures::flatPng(8192, 2048)), false,
         QStringLiteral("ICO around a PNG of 8192 x 2048")},
        {HostilePictures::pngWithTextBombs(270, 7 << 20), true, QStringLiteral("PNG, 270 zTXt of 7 MiB each")},
        {HostilePictures::pngWithTrailingImageData(1, 1, cap), false,
         QStringLiteral("PNG 1 x 1, image data running on for 2 GiB")},
        {HostilePictures::pngWithTrailingImageData(side, side, cap), false,
         QStringLiteral("PNG 4096 x 4096, image data running on for 2 GiB")},
        {HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 1, false), false,
         QStringLiteral("JPEG 4096 x 4096, scans without data")},
        {HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 4), false,
         QStringLiteral("progressive CMYK JPEG 4096 x 4096")},
        {HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans, 3), false,
         QStringLiteral("progressive JPEG 4096 x 4096, colour not subsampled")},
        {HostilePictures::arithmeticJpeg(side, side, ThumbnailCheck::MaxJpegScans), false,
         QStringLiteral("arithmetic-coded progressive JPEG 4096 x 4096, scans without data")},
        {HostilePictures::arithmeticJpeg(side, side, ThumbnailCheck::MaxJpegScans, 3), false,
         QStringLiteral("arithmetic-coded progressive colour JPEG 4096 x 4096, scans without data")},
        // A colour profile inflates to 7.9 MB (as much as the PNG decoder
        // takes) from a few kilobytes, a suggested palette of 2 MB takes
        // 3 MB more: the pictures show, their metadata is left out.
        {HostilePictures::pngWithProfile(rgba, rgba, 7900000), true,
         QStringLiteral("PNG %1 x %1, RGBA, 7.9 MB colour profile (iCCP)").arg(rgba)},
        {HostilePictures::pngWithProfile(rgba, rgba, 7900000, 330000), true,
         QStringLiteral("PNG %1 x %1, RGBA, colour profile and 2 MB suggested palette (sPLT)").arg(rgba)},
    };
}

// A progressive JPEG as an encoder writes it (colour subsampled 4:2:0), of
// one colour or photo-like.
QByteArray progressivePhoto(int side, bool photoLike = false)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    if (photoLike)
        image = QImage::fromData(photo(2, side, side), "jpeg");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// The largest pictures the check lets through: what a page can need.
QList<GivenPicture> largestPictures()
{
    const int side = PictureLimits::MaxThumbnailSide;
    const int rgba = largestRgbaSide();
    const QString rgbaSide = QStringLiteral("PNG %1 x %1, RGBA").arg(rgba);
    return {
        {HostilePictures::flatPng(side, side), true, QStringLiteral("PNG 4096 x 4096, grey")},
        {HostilePictures::filteredPng(side, side, 0, 8, true, 4), true,
         QStringLiteral("PNG 4096 x 4096, grey, Adam7, Paeth rows")},
        {HostilePictures::flatPng(side, side, 3, 8, false), true, QStringLiteral("PNG 4096 x 4096, palette")},
        {HostilePictures::flatPng(rgba, rgba, 6, 8, false), true, rgbaSide},
        {HostilePictures::flatPng(rgba, rgba, 6, 8, true), true, rgbaSide + QStringLiteral(", Adam7")},
        {HostilePictures::filteredPng(rgba, rgba, 6, 8, false, 4), true, rgbaSide + QStringLiteral(", Paeth rows")},
        {HostilePictures::filteredPng(rgba, rgba, 6, 8, true, 4), true,
         rgbaSide + QStringLiteral(", Adam7, Paeth rows")},
        {HostilePictures::flatPng(rgba, rgba, 6, 16, false, 0), false,
         QStringLiteral("PNG %1 x %1, 16-bit RGBA (rows beyond the bound)").arg(rgba)},
        {HostilePictures::flatPng(side, side, 6, 8, false), false,
         QStringLiteral("PNG 4096 x 4096, RGBA (rows beyond the bound)")},
        {HostilePictures::progressiveJpeg(side, side, ThumbnailCheck::MaxJpegScans), true,
         QStringLiteral("JPEG 4096 x 4096, grey, 32 scans")},
        {progressivePhoto(side), true, QStringLiteral("progressive JPEG 4096 x 4096, 4:2:0, flat")},
        {progressivePhoto(side, true), true, QStringLiteral("progressive JPEG 4096 x 4096, 4:2:0, photo")},
        {photo(1, side, side), true, QStringLiteral("baseline JPEG 4096 x 4096, 4:2:0, photo")},
    };
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Search tab benchmark: 80 results listed, the grid built and 80 "
                                                    "pictures decoded off the GUI thread and drawn into it."));
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Measured rounds (default 15)."),
                                          QStringLiteral("n"), QStringLiteral("15"));
    parser.addOption(roundsOption);
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Saves the window with the fetched page as a PNG picture."),
                                        QStringLiteral("file"));
    parser.addOption(shotOption);
    parser.process(app);
    const int rounds = qMax(1, parser.value(roundsOption).toInt());

    QTextStream out(stdout);
    // As the client sets it at start-up.
    QImageReader::setAllocationLimit(PictureLimits::AllocationLimitMiB);
    Bench bench;

    // The first page ever shown also loads fonts, styles and the unknown
    // picture: shown apart from the measured rounds.
    const PageTimes first = bench.givenPictures(shown(bench.standInPictures));
    QList<PageTimes> png;
    QList<PageTimes> jpeg;
    for (int round = 0; round < rounds; ++round) {
        png << bench.givenPictures(shown(bench.standInPictures));
        jpeg << bench.givenPictures(shown(bench.photos));
    }
    const QList<GivenPicture> hostile = hostilePictures();
    const QList<GivenPicture> largest = largestPictures();
    const PageTimes hostilePage = bench.givenPictures(hostile);
    const PageTimes largestPage = bench.givenPictures(largest);
    const double fetched = bench.fetchedPictures();
    if (parser.isSet(shotOption))
        bench.window->grab().save(parser.value(shotOption));

    // Each hostile and largest picture decoded alone.
    const QSize room = Thumbnail::pictureRoom(
        QSize(bench.grid->horizontalHeader()->defaultSectionSize(), bench.grid->verticalHeader()->defaultSectionSize()));
    const QString gridShape = QStringLiteral("grid %1 px wide: %2 columns x %3 rows of tiles")
                                  .arg(bench.grid->width())
                                  .arg(bench.grid->columnCount())
                                  .arg(bench.grid->rowCount());
    QList<QPair<const GivenPicture*, DecodeCost>> costs;
    double worstCpu = 0;
    double worstMemory = 0;
    double worstRunOn = 0;
    for (const QList<GivenPicture>* pictures : {&hostile, &largest}) {
        for (const GivenPicture& picture : *pictures) {
            DecodeCost cost = decodeCost(picture.bytes, room);
            // Pictures that are refused end in the check; the others are
            // stopped at moments through their decode.
            if (picture.shows)
                cost.runOnMs = longestRunOn(picture.bytes, room, cost.wallMs);
            costs << qMakePair(&picture, cost);
            worstCpu = qMax(worstCpu, cost.cpuMs);
            worstMemory = qMax(worstMemory, cost.memory);
            worstRunOn = qMax(worstRunOn, cost.runOnMs);
        }
    }

    // A quit while a page of the largest and hostile pictures decodes, at
    // several moments into the decodes, and while a page of the picture
    // with the longest stretches between two reads decodes (a JPEG whose
    // scans but the first carry no data); the last one is the window itself
    // going.
    QList<GivenPicture> slowest = largest;
    slowest << hostile;
    const QList<GivenPicture> fewestReads = {
        {HostilePictures::progressiveJpeg(PictureLimits::MaxThumbnailSide, PictureLimits::MaxThumbnailSide,
                                          ThumbnailCheck::MaxJpegScans),
         true, QString()}};
    double worstQuit = 0;
    int quits = 0;
    for (const QList<GivenPicture>* pictures : {static_cast<const QList<GivenPicture>*>(&slowest), &fewestReads}) {
        for (const int afterMs : {10, 50, 120, 250, 400, 600}) {
            auto* decoder = new ThumbnailDecoder;
            worstQuit = qMax(worstQuit, quitWait(decoder, *pictures, Results, afterMs, room, [decoder] { delete decoder; }));
            ++quits;
        }
    }
    worstQuit = qMax(worstQuit, quitWait(bench.decoder, slowest, Results, 200, room, [&bench] { bench.quit(); }));
    ++quits;
    out << "platform " << QGuiApplication::platformName() << ", " << gridShape << "; " << ThumbnailDecoder::Threads
        << " decoding threads" << Qt::endl;

    const auto figure = [](double value) { return QString::number(value, 'f', 1); };
    const auto column = [](const QList<PageTimes>& pages, double PageTimes::*field) {
        QList<double> values;
        for (const PageTimes& page : pages)
            values << page.*field;
        return values;
    };
    const auto row = [&](const QString& what, const QList<PageTimes>& pages) {
        const QString worstGui = pages.size() > 1 ? figure(worst(column(pages, &PageTimes::gui))) : QStringLiteral("-");
        return QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
            .arg(what, figure(median(column(pages, &PageTimes::gui))), worstGui,
                 figure(median(column(pages, &PageTimes::total))), figure(median(column(pages, &PageTimes::memory))));
    };
    out << Qt::endl;
    out << "| page of 80: listed, grid built, 80 pictures decoded and drawn | GUI thread, median ms | GUI thread, "
           "worst ms | total with the decodes awaited, median ms | resident memory above the page's start, MiB |"
        << Qt::endl;
    out << "|---|---|---|---|---|" << Qt::endl;
    out << row(QStringLiteral("stand-in pictures (PNG 120 x 90), %1 rounds").arg(rounds), png) << Qt::endl;
    out << row(QStringLiteral("photos (JPEG 320 x 240), %1 rounds").arg(rounds), jpeg) << Qt::endl;
    out << row(QStringLiteral("first page of the run (stand-in pictures)"), {first}) << Qt::endl;
    out << row(QStringLiteral("hostile pictures (%1 kinds, repeated)").arg(hostile.size()), {hostilePage})
        << Qt::endl;
    out << row(QStringLiteral("largest pictures let through (%1 kinds of PNG and JPEG)").arg(largest.size()),
               {largestPage})
        << Qt::endl;
    out << QStringLiteral("| pictures fetched from the stand-in over loopback (not measured against the target) | - "
                          "| - | %1 | - |")
               .arg(figure(fetched))
        << Qt::endl;
    out << Qt::endl;
    out << "| picture decoded alone | bytes | shows | CPU ms | resident memory above the decode's start, MiB | "
           "longest run-on after a stop, ms |"
        << Qt::endl;
    out << "|---|---|---|---|---|---|" << Qt::endl;
    for (const auto& cost : costs) {
        out << QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
                   .arg(cost.first->name, QString::number(cost.first->bytes.size()),
                        cost.first->shows ? QStringLiteral("yes") : QStringLiteral("no"), figure(cost.second.cpuMs),
                        figure(cost.second.memory),
                        cost.second.runOnMs < 0 ? QStringLiteral("-") : figure(cost.second.runOnMs))
            << Qt::endl;
    }
    out << Qt::endl;
    const double cpuTarget = 500;
    const double hostileMemoryTarget = 150;
    const double quitTarget = 200;
    const double runOnTarget = 10;
    const auto verdict = [](bool met) { return met ? QStringLiteral("met") : QStringLiteral("NOT met"); };
    out << QStringLiteral("slowest picture decoded alone, hostile and largest: %1 ms of CPU (target < %2 ms): %3")
               .arg(figure(worstCpu), QString::number(cpuTarget, 'f', 0), verdict(worstCpu < cpuTarget))
        << Qt::endl;
    out << QStringLiteral("page of hostile pictures, resident memory rise: %1 MiB (target < %2 MiB): %3")
               .arg(figure(hostilePage.memory), QString::number(hostileMemoryTarget, 'f', 0),
                    verdict(hostilePage.memory < hostileMemoryTarget))
        << Qt::endl;
    // The decoded picture itself may take all of the limit; the decoder's
    // own rows and the scaled picture come on top.
    const double decodeMemoryTarget = PictureLimits::AllocationLimitMiB + 1;
    out << QStringLiteral("one decode, largest resident memory rise of all pictures above: %1 MiB (target <= %2 MiB: "
                          "the picture memory limit and 1 MiB of the decoder's own): %3")
               .arg(figure(worstMemory), QString::number(decodeMemoryTarget, 'f', 0),
                    verdict(worstMemory <= decodeMemoryTarget))
        << Qt::endl;
    out << QStringLiteral("longest run-on of a decode after its stop, of stops at 10 moments through each picture "
                          "that shows: %1 ms (target < %2 ms): %3")
               .arg(figure(worstRunOn), QString::number(runOnTarget, 'f', 0), verdict(worstRunOn < runOnTarget))
        << Qt::endl;
    out << QStringLiteral("quit while a page of the largest and hostile pictures decodes, from the decoder's end "
                          "to the end of the decode threads, worst of %1: %2 ms (target < %3 ms): %4")
               .arg(QString::number(quits), figure(worstQuit), QString::number(quitTarget, 'f', 0),
                    verdict(worstQuit < quitTarget))
        << Qt::endl;
    const double pngGui = median(column(png, &PageTimes::gui));
    const double jpegGui = median(column(jpeg, &PageTimes::gui));
    const bool guiMet = pngGui < TargetMs && jpegGui < TargetMs;
    const bool met = guiMet && worstCpu < cpuTarget && hostilePage.memory < hostileMemoryTarget
                     && worstMemory <= decodeMemoryTarget && worstRunOn < runOnTarget && worstQuit < quitTarget;
    out << QStringLiteral("GUI thread's share of a page of 80 (listed, grid built, 80 thumbnails shown): %1 ms "
                          "(PNG), %2 ms (JPEG), median (target < %3 ms): %4; total with the off-thread decodes "
                          "awaited: %5 ms (PNG), %6 ms (JPEG)")
               .arg(figure(pngGui), figure(jpegGui), QString::number(TargetMs, 'f', 0),
                    verdict(guiMet),
                    figure(median(column(png, &PageTimes::total))), figure(median(column(jpeg, &PageTimes::total))))
        << Qt::endl;
    return met ? 0 : 1;
}
