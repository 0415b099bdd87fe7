// brivantel-demo-setup: prepares the working folder that scripts/run starts
// the client in. Run there: gives its config.db the download folder given,
// made when missing (unless the store holds one already), and says where
// downloads go; exits with 1 when the folder or the store cannot be made.
// With --stored-port it only prints the stand-in port the unfinished
// downloads of that store name (nothing when they name none).
#include "store/DBManager.h"
#include "tools/demo/DemoDownloadFolder.h"
#include "tools/demo/DemoStandInPort.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brivantel-demo-setup"));
    // The store's debug lines (a new store is "renewed") mean nothing here.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Gives the config.db of the current folder a download folder, unless it has one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("download-folder"), QStringLiteral("The folder for downloads."));
    const QCommandLineOption storedPortOption(
        QStringLiteral("stored-port"),
        QStringLiteral("Only print the stand-in port that the unfinished downloads stored in config.db name."));
    parser.addOption(storedPortOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (parser.isSet(storedPortOption)) {
        if (const int port = DemoStandInPort::stored())
            out << port << Qt::endl;
        return 0;
    }
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1 || arguments.at(0).isEmpty()) {
        err << "brivantel-demo-setup: give one download folder" << Qt::endl;
        return 2;
    }

    const QString store = QDir::current().filePath(QString::fromLatin1(DBManager::databaseFileName));
    QString folder;
    switch (DemoDownloadFolder::preset(arguments.at(0), &folder)) {
    case DemoDownloadFolder::Written:
        out << "Downloads go to " << folder << Qt::endl;
        return 0;
    case DemoDownloadFolder::Kept:
        out << "Downloads go to " << folder << " (the folder stored in " << store << ")" << Qt::endl;
        return 0;
    case DemoDownloadFolder::FolderNotMade:
        err << "brivantel-demo-setup: the download folder " << folder << " could not be made" << Qt::endl;
        return 1;
    case DemoDownloadFolder::Failed:
        break;
    }
    err << "brivantel-demo-setup: the store " << store << " could not be opened or written" << Qt::endl;
    return 1;
}
