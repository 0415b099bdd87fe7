// Search tab benchmark: a page of 80 results arrives from the stand-in
// service and is listed, its grid of 80 tiles is built, 80 pictures are
// decoded into the tiles and the grid is laid out and painted. Timed from
// the moment the result is announced to the painted grid, in the main window
// itself (headless unless a display is there).
//
//   brivantel-search-bench [--rounds N] [--screenshot FILE.png]
//
// The measured rounds use pictures already fetched (the network is not part
// of the figure); one more line shows the same page with its pictures
// fetched from the stand-in over loopback, six at a time, for comparison.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/ThumbnailHandler.h"
#include "ui/AppGlobals.h"
#include "ui/MainWindow.h"
#include "ui/SearchManager.h"
#include "ui/Thumbnail.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPainter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QToolButton>

#include <algorithm>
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
QByteArray photo(int seed, int width, int height)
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
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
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
    }

    ~Bench()
    {
        delete window;
        delete g_db;
        g_db = nullptr;
        delete g_networkManager;
        g_networkManager = nullptr;
    }

    // One search for `term`; `whenListed` runs right after the tab has
    // handled the result (inside the same announcement), and the timer
    // starts as the result is announced. Returns the milliseconds from the
    // announcement to the end of `whenListed`.
    double searchAndTime(const QString& term, const std::function<void()>& whenListed)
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
                whenListed();
                elapsed = double(timer.nsecsElapsed()) / 1e6;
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

    double givenPictures(const QList<QByteArray>& pictures)
    {
        return searchAndTime(QStringLiteral("benchgiven"), [&] {
            const QList<Thumbnail*> tiles = tilesOf(grid);
            if (tiles.size() != Results || ServerApi::searchResults.size() != Results)
                qFatal("expected %d tiles, got %d", Results, int(tiles.size()));
            for (int i = 0; i < tiles.size(); ++i) {
                if (!tiles.at(i)->setPicture(pictures.at(i)))
                    qFatal("picture %d did not decode", i);
                tiles.at(i)->update();
            }
            layOutAndPaint();
        });
    }

    double fetchedPictures()
    {
        QElapsedTimer timer;
        searchAndTime(QStringLiteral("benchfetched"), [&] { timer.start(); });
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
        layOutAndPaint();
        return double(timer.nsecsElapsed()) / 1e6;
    }

    StandInService service;
    QTemporaryDir folder;
    MainWindow* window = nullptr;
    QTableWidget* grid = nullptr;
    QList<QByteArray> standInPictures;
    QList<QByteArray> photos;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Search tab benchmark: 80 results listed, 80 pictures decoded "
                                                    "and laid out in the grid."));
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
    Bench bench;

    // The first page ever shown also loads fonts, styles and the unknown
    // picture: shown apart from the measured rounds.
    const double first = bench.givenPictures(bench.standInPictures);
    QList<double> png;
    QList<double> jpeg;
    for (int round = 0; round < rounds; ++round) {
        png << bench.givenPictures(bench.standInPictures);
        jpeg << bench.givenPictures(bench.photos);
    }
    const double fetched = bench.fetchedPictures();
    if (parser.isSet(shotOption))
        bench.window->grab().save(parser.value(shotOption));
    out << "platform " << QGuiApplication::platformName() << ", grid " << bench.grid->width() << " px wide: "
        << bench.grid->columnCount() << " columns x " << bench.grid->rowCount() << " rows of tiles" << Qt::endl;

    const double pngMedian = median(png);
    const double jpegMedian = median(jpeg);
    const double pngWorst = *std::max_element(png.begin(), png.end());
    const double jpegWorst = *std::max_element(jpeg.begin(), jpeg.end());
    out << Qt::endl;
    out << "| 80 results listed, 80 pictures decoded, grid laid out and painted | median ms | worst ms |" << Qt::endl;
    out << "|---|---|---|" << Qt::endl;
    out << QStringLiteral("| stand-in pictures (PNG 120 x 90), %1 rounds | %2 | %3 |")
               .arg(rounds)
               .arg(pngMedian, 0, 'f', 1)
               .arg(pngWorst, 0, 'f', 1)
        << Qt::endl;
    out << QStringLiteral("| photos (JPEG 320 x 240), %1 rounds | %2 | %3 |")
               .arg(rounds)
               .arg(jpegMedian, 0, 'f', 1)
               .arg(jpegWorst, 0, 'f', 1)
        << Qt::endl;
    out << QStringLiteral("| first page of the run (stand-in pictures) | %1 | - |").arg(first, 0, 'f', 1) << Qt::endl;
    out << QStringLiteral("| pictures fetched from the stand-in over loopback (not measured against the target) | %1 | - |")
               .arg(fetched, 0, 'f', 1)
        << Qt::endl;
    out << Qt::endl;
    const bool met = pngMedian < TargetMs && jpegMedian < TargetMs;
    out << QStringLiteral("80 results listed and 80 thumbnails decoded and laid out: %1 ms (PNG), %2 ms (JPEG), "
                          "median (target < %3 ms): %4")
               .arg(pngMedian, 0, 'f', 1)
               .arg(jpegMedian, 0, 'f', 1)
               .arg(TargetMs, 0, 'f', 0)
               .arg(met ? QStringLiteral("met") : QStringLiteral("NOT met"))
        << Qt::endl;
    return met ? 0 : 1;
}
