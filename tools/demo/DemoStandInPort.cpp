/*
 * Works out which loopback port the unfinished stored downloads point at. Each download's direct
 * link, else its original link, gives a port, and named() picks the port that most of them give;
 * stored() first loads those downloads from the current folder's store.
 */
#include "tools/demo/DemoStandInPort.h"

#include "store/DBManager.h"
#include "store/TransferStatus.h"

#include <QFileInfo>
#include <QHash>
#include <QUrl>

namespace {

// The stand-in listens on 127.0.0.1 alone; a link may name it either way.
int loopbackPort(const QString& link)
{
    const QUrl url(link);
    if (!url.isValid() || (url.host() != QLatin1String("127.0.0.1") && url.host() != QLatin1String("localhost")))
        return 0;
    // QUrl::port() gives -1 for a link without a port, which becomes 0, the same "no port" as a
    // link to another host.
    return qMax(0, url.port());
}

}

int DemoStandInPort::named(const QList<TransferInfo>& downloads)
{
    QHash<int, int> counts;
    QList<int> order;
    for (const TransferInfo& download : downloads) {
        if (download.status == FINISHED)
            continue;
        const int port = loopbackPort(download.url.isEmpty() ? download.originalUrl : download.url);
        if (port == 0)
            continue;
        // order keeps the ports in first-seen order; with the strict > below, a tie goes to the
        // port seen first, e.g. counts {9000: 2, 9100: 2} with 9000 first give 9000.
        if (counts[port]++ == 0)
            order.append(port);
    }
    int best = 0;
    for (const int port : order) {
        if (best == 0 || counts.value(port) > counts.value(best))
            best = port;
    }
    return best;
}

int DemoStandInPort::stored()
{
    const QFileInfo file(QString::fromLatin1(DBManager::databaseFileName));
    if (!file.isFile() || file.size() == 0)
        return 0;
    DBManager store;
    QList<TransferInfo> downloads;
    if (!store.initialize() || !store.loadDownloads(downloads))
        return 0;
    return named(downloads);
}
