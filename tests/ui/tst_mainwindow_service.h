#pragma once

// The main window against the in-process stand-in service: the stand-in with
// its download and upload routes on 127.0.0.1, the process-wide API client
// pointed at it, an account of a known credit, and the helpers the queue and
// command tests share (records of catalogue files, request counts, finding
// the window's widgets, answering a modal dialog).

#include "tst_mainwindow_fixture.h"

#include "store/TransferStatus.h"
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/UploadHandler.h"
#include "transfer/FileDownloader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTimer>

#include <functional>

// ms: generous, so that a loaded machine never fails a test.
constexpr int Patience = 30000;

// The process-wide objects the window needs, made once per test program.
// The API client is made per test, by ServiceFixture.
inline void setUpWindowProcess()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    g_appVersion = QStringLiteral("2.3.1");
    if (!g_networkManager)
        g_networkManager = new QNetworkAccessManager;
}

class ServiceFixture
{
public:
    static QString accountName() { return QStringLiteral("queue"); }
    static QString password() { return QStringLiteral("secret"); }

    explicit ServiceFixture(qint64 credit = qint64(1) << 30)
    {
        if (!service.listen(0))
            qFatal("the stand-in could not listen on 127.0.0.1");
        downloads = new DownloadHandler(&service);
        service.addHandler(downloads);
        uploads = new UploadHandler(&service);
        service.addHandler(uploads);
        service.accounts().add(accountName(), password(), credit);

        // The one API client of the process (the uploader asks for it by
        // that name), pointed at the stand-in.
        delete g_serverApi;
        g_serverApi = nullptr;
        previousApiHost = qgetenv("BRIVANTEL_API_HOST");
        qputenv("BRIVANTEL_API_HOST", service.host().toUtf8());
        api = ServerApi::getInstance(nullptr);
        g_serverApi = api;
        g_loggedIn = false;
        previousUploadUrl = FileUploader::uploadUrl;
        FileUploader::uploadUrl = QString::fromUtf8(service.baseUrl()) + QStringLiteral("/upload/index3.php");
    }

    ~ServiceFixture()
    {
        delete api; // also forgets it as the process-wide client
        g_serverApi = nullptr;
        g_loggedIn = false;
        qputenv("BRIVANTEL_API_HOST", previousApiHost);
        FileUploader::uploadUrl = previousUploadUrl;
    }

    // Signs the API client in and waits for the result. A window hears of it
    // only while it waits for the automatic sign-in's result.
    bool signIn(const QString& withPassword = password())
    {
        QSignalSpy result(api, &ServerApi::loginResultReceived);
        api->login(accountName(), StandInAccounts::digestOf(withPassword));
        return result.wait(Patience) && result.at(0).at(0).value<ServerApi::LoginResult>() == ServerApi::LoginSucceeded;
    }

    void setCredit(qint64 bytes) { service.accounts().byName(accountName())->credit = bytes; }

    // Every download answer from now on sends at most this many bytes per
    // second, so that a download stays running for as long as a test needs.
    void slowDownloads(qint64 bytesPerSecond = 2000)
    {
        DownloadHandler::Behaviour slow;
        slow.bytesPerSecond = bytesPerSecond;
        downloads->setBehaviour(slow);
    }

    StandInFile addFile(const QString& name, qint64 size) { return service.catalogue().addFile(name, size); }

    // The record of a catalogue file with its file information complete.
    TransferInfo recordFor(const StandInFile& file, int row, const QString& folder, int status,
                           qint64 transferred = 0) const
    {
        TransferInfo info;
        info.row = row;
        info.fileName = file.name;
        info.originalUrl = QString::fromUtf8(service.baseUrl() + file.pagePath());
        info.url = QString::fromUtf8(service.baseUrl() + file.directPath());
        info.fileSize = file.size;
        info.transferred = transferred;
        info.filePath = folder;
        info.status = status;
        return info;
    }

    // The download requests for `file` received so far.
    int downloadRequests(const StandInFile& file) const
    {
        int count = 0;
        for (const StandInRequest& request : service.requests(QStringLiteral("download"))) {
            if (request.path == file.directPath())
                ++count;
        }
        return count;
    }

    StandInService service;
    DownloadHandler* downloads = nullptr;
    UploadHandler* uploads = nullptr;
    ServerApi* api = nullptr;

private:
    QByteArray previousApiHost;
    QString previousUploadUrl;
};

// Answers the next modal dialog of type D: `act` gets it once it is the
// active modal widget (fill it in, press a button). A dialog still open
// after the watchdog's time is closed, so that a test never hangs.
template <typename D>
class DialogAnswer
{
public:
    explicit DialogAnswer(std::function<void(D*)> act)
        : action(std::move(act))
    {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            D* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
            if (!dialog || answered)
                return;
            answered = true;
            poll.stop();
            action(dialog);
        });
        poll.start(20);
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        watchdog.start(Patience);
    }

    bool answered = false;

private:
    std::function<void(D*)> action;
    QTimer poll;
    QTimer watchdog;
};

inline int countInState(const QList<FileTransfer*>& list, int state)
{
    int count = 0;
    for (const FileTransfer* transfer : list) {
        if (transfer->status() == state)
            ++count;
    }
    return count;
}

// Deletes the objects whose deletion was scheduled (removed transfers), as
// the event loop does when control returns to it.
inline void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
