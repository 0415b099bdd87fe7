// A long stored list, loaded by the main window: every row of every state
// comes back with the same cells (texts, tooltips, icons, progress,
// alignment, flags), in the same order, as the expected table in
// tests/ui/data/stored-list.expected says. The table was taken from the
// window as it loaded this list before the loading was made fast; any change
// to what a stored row shows must be deliberate.
//
// With STORED_LIST_CAPTURE=<file> in the environment the test writes the
// table it sees to that file instead of comparing (to renew the expected
// table after a deliberate change).

#include "tst_mainwindow_fixture.h"

#include "store/TransferStatus.h"
#include "tests/support/ScriptedPrompter.h"
#include "transfer/ItemRoles.h"

#include <QIcon>
#include <QImage>
#include <QRandomGenerator>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>

#ifndef STORED_LIST_EXPECTED
#define STORED_LIST_EXPECTED ""
#endif

namespace {

const qint64 MiB = 1024 * 1024;

// The stored downloads: every state (RUNNING is what a crash leaves), sizes
// from one byte to gigabytes, counts below, at and above the size, texts that
// look like markup, names that must be re-keyed, names that differ only in
// letter case, three folders (two of them differing only in case). Stored
// with gaps in the row numbers and in another order than the rows.
QList<TransferInfo> storedDownloads(const QString& base)
{
    const QString folders[] = {base + QStringLiteral("downloads/"), base + QStringLiteral("Downloads/"),
                               base + QStringLiteral("other folder/")};
    const qint64 sizes[] = {1, 999, 1000, 1024, 1536, 10 * MiB + 17, 700 * MiB, 5 * 1024 * MiB + 3};
    const QString texts[] = {QString(), QStringLiteral("In queue"),
                             QStringLiteral("Insufficient credit to download file."),
                             QStringLiteral("<b>bold</b> & more"), QStringLiteral("Unable to remove file.")};
    QList<TransferInfo> rows;
    for (int i = 0; i < 343; ++i) {
        TransferInfo info;
        info.row = 3 * i + (i % 2);
        info.status = i % 7;
        info.fileSize = sizes[(i / 7) % 8];
        switch ((i / 56) % 6) {
        case 0: info.transferred = 0; break;
        case 1: info.transferred = info.fileSize / 2; break;
        case 2: info.transferred = info.fileSize; break;
        case 3: info.transferred = info.fileSize * 3; break;
        case 4: info.transferred = info.fileSize - 1; break;
        default: info.transferred = info.fileSize / 100; break;
        }
        info.filePath = folders[i % 3];
        switch (i % 11) {
        case 10:
            // The same name in the two folders whose names differ in case.
            info.fileName = QStringLiteral("twin folders %1.bin").arg(i / 22);
            info.filePath = folders[(i / 11) % 2];
            break;
        case 3: info.fileName = QStringLiteral("a|b:%1?.txt").arg(i); break;     // re-keyed
        case 5: info.fileName = QStringLiteral("Case %1.BIN").arg(i / 11); break; // its twin below
        case 6:
            info.fileName = QStringLiteral("case %1.bin").arg(i / 11);
            info.filePath = folders[(i - 1) % 3]; // beside its twin
            break;
        case 8: info.fileName = QStringLiteral("tab\there %1").arg(i); break;     // re-keyed
        case 9: info.fileName = QStringLiteral("<i>%1</i>.html").arg(i); break;
        default: info.fileName = QStringLiteral("file %1.bin").arg(i, 3, 10, QLatin1Char('0')); break;
        }
        info.originalUrl = QStringLiteral("http://127.0.0.1:9/file/%1/page").arg(i);
        info.url = QStringLiteral("http://127.0.0.1:9/dl/%1/file").arg(i);
        info.errorText = texts[(i / 3) % 5];
        rows.append(info);
    }
    QRandomGenerator order(20260101);
    std::shuffle(rows.begin(), rows.end(), order);
    return rows;
}

QString escaped(QString text, const QString& base)
{
    text.replace(base, QStringLiteral("<folder>/"));
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    return text;
}

// Which application picture an icon shows (the first of equal ones).
QString pictureOf(const QIcon& icon)
{
    if (icon.isNull())
        return QStringLiteral("none");
    static const char* const names[] = {":/transferCreating", ":/transferRunning", ":/pause_16",
                                        ":/transferStopped", ":/transferFinished", ":/transferError"};
    const QImage shown = icon.pixmap(16, 16).toImage();
    for (const char* name : names) {
        if (QIcon(QString::fromLatin1(name)).pixmap(16, 16).toImage() == shown)
            return QString::fromLatin1(name);
    }
    return QStringLiteral("other");
}

int progressOf(const QTableWidget* table, int row)
{
    const QTableWidgetItem* item = table->item(row, 4);
    return item ? item->data(ItemRole::Progress).toInt() : -1;
}

// One line per row: every cell as the user meets it.
QStringList rowsOf(const QTableWidget* table, const QString& tag, const QString& base)
{
    QStringList lines;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList fields{tag, QString::number(row)};
        for (int column = 0; column < 9; ++column) {
            if (column == 4) {
                fields << QStringLiteral("%1%").arg(progressOf(table, row));
                continue;
            }
            const QTableWidgetItem* item = table->item(row, column);
            if (!item) {
                fields << QStringLiteral("<no cell>");
                continue;
            }
            QString cell = escaped(item->text(), base);
            if (column == 0)
                cell += QStringLiteral(" tip=") + escaped(item->toolTip(), base) + QStringLiteral(" icon=")
                        + pictureOf(item->icon());
            const QVariant alignment = item->data(Qt::TextAlignmentRole);
            if (alignment.isValid())
                cell += QStringLiteral(" align=") + QString::number(alignment.toInt(), 16);
            cell += QStringLiteral(" flags=") + QString::number(int(item->flags()), 16);
            fields << cell;
        }
        lines << fields.join(QStringLiteral(" | "));
    }
    return lines;
}

} // namespace

class TestStoredList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storedListLoadsAsBefore();
};

void TestStoredList::initTestCase()
{
    setUpProcessObjects();
}

void TestStoredList::storedListLoadsAsBefore()
{
    StoreFolder folder;
    FakeDesktop desktop(true);
    ScriptedPrompter prompter;
    const QString base = folder.path();
    for (const TransferInfo& info : storedDownloads(base))
        QVERIFY(g_db->insertDownload(info));
    // Uploads of every state, of files that are there.
    for (int i = 0; i < 28; ++i) {
        const QString name = QStringLiteral("upload %1.txt").arg(i);
        folder.makeFile(name, 100 * i);
        TransferInfo info = storedUpload(27 - i, name, base, i % 7);
        info.url = i % 2 ? QStringLiteral("http://127.0.0.1:9/up/%1").arg(i) : QString();
        info.errorText = i % 3 ? QString() : QStringLiteral("Upload failed & <i>why</i>");
        QVERIFY(g_db->insertUpload(info));
    }

    QStringList lines;
    {
        MainWindow window(false, true);
        QCoreApplication::processEvents();
        const auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        const auto* downloads = window.findChild<QTableWidget*>(QStringLiteral("tableDownload"));
        const auto* uploads = window.findChild<QTableWidget*>(QStringLiteral("tableUpload"));
        QVERIFY(tabs && downloads && uploads);
        lines << QStringLiteral("tabs | %1 | %2").arg(tabs->tabText(0), tabs->tabText(1));
        lines << rowsOf(downloads, QStringLiteral("D"), base);
        lines << rowsOf(uploads, QStringLiteral("U"), base);
        // The list holds the transfers in table order, and none of them has
        // anything to refresh while nothing runs: no row ticks.
        for (int k = 0; k < window.downloadList().size(); ++k) {
            const FileTransfer* transfer = window.downloadList().at(k);
            QCOMPARE(transfer->info().row, k);
            for (const QTimer* timer : transfer->findChildren<QTimer*>())
                QVERIFY2(!timer->isActive(), qPrintable(transfer->info().fileName));
        }
    }
    QVERIFY(!prompter.hadUnscripted());
    QCOMPARE(prompter.calls().size(), 0);

    // What the store holds afterwards: re-keyed names, every row written back.
    QList<TransferInfo> stored;
    g_db->loadDownloads(stored);
    for (const TransferInfo& info : stored) {
        lines << QStringLiteral("S | %1 | %2 | %3 | %4 | %5")
                     .arg(QString::number(info.row), escaped(info.filePath + info.fileName, base),
                          QString::number(info.status), QString::number(info.transferred),
                          escaped(info.errorText, base));
    }

    const QString capture = qEnvironmentVariable("STORED_LIST_CAPTURE");
    if (!capture.isEmpty()) {
        QFile out(capture);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        QSKIP("table written to STORED_LIST_CAPTURE instead of compared");
    }

    QFile expectedFile(QStringLiteral(STORED_LIST_EXPECTED));
    QVERIFY2(expectedFile.open(QIODevice::ReadOnly), qPrintable(expectedFile.fileName()));
    const QStringList expected =
        QString::fromUtf8(expectedFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int i = 0; i < qMin(expected.size(), lines.size()); ++i)
        QCOMPARE(lines.at(i), expected.at(i));
    QCOMPARE(lines.size(), expected.size());
}

QTEST_MAIN(TestStoredList)
#include "tst_storedlist.moc"
