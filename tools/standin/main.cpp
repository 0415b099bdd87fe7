// brivantel-standin: the local stand-in of the service, for trying the
// client without an account. Listens on 127.0.0.1 only.
#include "tools/standin/DownloadHandler.h"
#include "tools/standin/StandInAccounts.h"
#include "tools/standin/StandInService.h"
#include "tools/standin/UploadHandler.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivantel-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the Brivantel service (127.0.0.1 only)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("Port to listen on (default 8080, 0 = any free port)."),
                                        QStringLiteral("port"), QStringLiteral("8080"));
    const QCommandLineOption accountsOption(
        QStringList{QStringLiteral("a"), QStringLiteral("accounts")},
        QStringLiteral("Extra accounts, one a line: name password credit-bytes [e-mail]."), QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(accountsOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "brivantel-standin: not a port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    StandInService service;
    // The program serves files and takes uploads too; tests add these
    // handlers themselves so that each can set its own test behaviour.
    service.addHandler(new DownloadHandler(&service));
    service.addHandler(new UploadHandler(&service));
    if (parser.isSet(accountsOption)) {
        QString error;
        if (!service.accounts().loadFile(parser.value(accountsOption), &error)) {
            err << "brivantel-standin: " << error << Qt::endl;
            return 2;
        }
    }
    if (!service.listen(quint16(port))) {
        // With the reason: mostly another program holds the port.
        err << "brivantel-standin: cannot listen on 127.0.0.1:" << port << ": " << service.listenError()
            << Qt::endl;
        return 1;
    }
    out << "Brivantel stand-in listening on http://" << service.host() << Qt::endl;
    out << "Demo account: name \"" << StandInAccounts::demoName() << "\", password \""
        << StandInAccounts::demoPassword() << "\"" << Qt::endl;
    // Ready to paste into the client's links dialog.
    for (const QByteArray& link : service.linksToTry(3))
        out << "Link to try: " << link << Qt::endl;
    out << "Point the client at it with BRIVANTEL_API_HOST=" << service.host()
        << " BRIVANTEL_UPLOAD_HOST=" << service.host() << " BRIVANTEL_SITE_URL=" << service.baseUrl() << Qt::endl;
    return app.exec();
}
