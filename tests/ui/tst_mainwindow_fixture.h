#pragma once

// Shared set-up of the main window tests: a store in a private working
// folder per test, the process-wide objects the window needs, a silent
// server for transfers that must stay running, and the event loop the quit
// path ends.

#include "api/NetworkAccess.h"
#include "api/ServerApi.h"
#include "store/ConfigurationKey.h"
#include "store/DBManager.h"
#include "transfer/FileTransfer.h"
#include "transfer/FileUploader.h"
#include "ui/AppGlobals.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

// The child of `parent` with that object name; a test that looks for a
// widget the form does not have stops at once.
template <typename T>
T* widget(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The process-wide objects, made once per test program after the
// application object, as start-up does.
inline void setUpProcessObjects()
{
    QApplication::setQuitOnLastWindowClosed(false);
    g_appVersion = QStringLiteral("2.3.1");
    if (!g_networkManager)
        g_networkManager = new QNetworkAccessManager;
    if (!g_serverApi)
        g_serverApi = ServerApi::getInstance(qApp);
}

// A working folder of its own with a fresh config.db in it; reopen() is what
// a restart of the program does to the store.
class StoreFolder
{
public:
    StoreFolder()
        : previous(QDir::currentPath())
    {
        QDir::setCurrent(dir.path());
        open();
    }
    ~StoreFolder()
    {
        close();
        QDir::setCurrent(previous);
    }
    void open()
    {
        g_db = new DBManager;
        g_db->initialize();
        g_db->migrateConfiguration();
    }
    void close()
    {
        delete g_db;
        g_db = nullptr;
    }
    void reopen()
    {
        close();
        open();
    }
    // The folder, ending with "/".
    QString path() const { return dir.path() + QLatin1Char('/'); }
    // Makes a file of `size` bytes in the folder.
    QString makeFile(const QString& name, int size) const
    {
        QFile file(path() + name);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'x'));
        return file.fileName();
    }

private:
    QTemporaryDir dir;
    QString previous;
};

// Accepts connections, reads what comes and never answers: a transfer sent
// there stays running for as long as a test needs.
class SilentServer : public QTcpServer
{
public:
    SilentServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
};

inline TransferInfo storedDownload(int row, const QString& name, const QString& folder, int status,
                                   qint64 size = 1000, qint64 transferred = 0)
{
    TransferInfo info;
    info.row = row;
    info.fileName = name;
    info.originalUrl = QStringLiteral("http://127.0.0.1:9/page/") + name;
    info.url = QStringLiteral("http://127.0.0.1:9/file/") + name;
    info.fileSize = size;
    info.transferred = transferred;
    info.filePath = folder;
    info.status = status;
    return info;
}

inline TransferInfo storedUpload(int row, const QString& name, const QString& folder, int status)
{
    TransferInfo info;
    info.row = row;
    info.fileName = name;
    info.fileSize = 1; // a stored row: the uploader reads the size on disk
    info.filePath = folder;
    info.status = status;
    return info;
}

// Runs `action` inside the application's event loop, as in the program, and
// returns the loop's result: 0 when the quit path ended it, -99 when the
// watchdog had to (so a test never hangs). Objects marked for deletion are
// destroyed as the loop ends, before this returns.
inline int runUntilQuit(const std::function<void()>& action, int watchdogMs = 30000)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(watchdogMs);
    QTimer::singleShot(0, qApp, action);
    return QCoreApplication::exec();
}

inline QStringList tableColumn(const QTableWidget* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    return texts;
}

inline QStringList storedDownloadNames()
{
    QList<TransferInfo> rows;
    g_db->loadDownloads(rows);
    QStringList names;
    for (const TransferInfo& info : rows)
        names << info.fileName;
    return names;
}

inline QStringList storedUploadNames()
{
    QList<TransferInfo> rows;
    g_db->loadUploads(rows);
    QStringList names;
    for (const TransferInfo& info : rows)
        names << info.fileName;
    return names;
}

// The desktop as a test sees it: tray there or not, pages and tray messages
// recorded instead of shown.
class FakeDesktop
{
public:
    explicit FakeDesktop(bool tray)
    {
        MainWindow::Desktop desktop;
        desktop.trayAvailable = [this] { return trayThere; };
        desktop.openUrl = [this](const QUrl& url) {
            openedUrls << url;
            return true;
        };
        desktop.trayMessageShown = [this](const QString& title, const QString& text) {
            trayMessages << QStringList{title, text};
        };
        trayThere = tray;
        MainWindow::setDesktop(desktop);
    }
    ~FakeDesktop() { MainWindow::setDesktop(MainWindow::Desktop()); }

    bool trayThere = false;
    QList<QUrl> openedUrls;
    QList<QStringList> trayMessages;
};
