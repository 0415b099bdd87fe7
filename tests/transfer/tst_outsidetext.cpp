// Outside text inside a sentence of ours: what the isolation gives, and how
// Qt's own text layout then shows the sentence around it.

#include "tests/support/VisualOrder.h"
#include "transfer/OutsideText.h"

#include <QtTest>

namespace {

const QChar FSI(0x2068);
const QChar PDI(0x2069);

QString isolate(const QString& inner)
{
    return FSI + inner + PDI;
}

// Two of our sentences, each with a part before the outside text and one
// after it.
struct Sentence
{
    QString format;
    QString before;
    QString after;
};

const Sentence StatusBar{QStringLiteral("User: %1      Credit: 8192 PB"), QStringLiteral("User:"),
                         QStringLiteral("Credit: 8192 PB")};
const Sentence Message{QStringLiteral("A file named %1 already exists in the same location on your disc."),
                       QStringLiteral("A file named"),
                       QStringLiteral("already exists in the same location on your disc.")};

} // namespace

class TestOutsideText : public QObject
{
    Q_OBJECT

private slots:
    void isolated_data();
    void isolated();
    void namesOneALine();
};

void TestOutsideText::isolated_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Whether the sentence, with the text set in as it is, reads wrongly:
    // the fault the isolation is there for.
    QTest::addColumn<bool>("turnsTheSentence");

    const QString rlo(QChar(0x202E));
    // Ordinary names of every script come back as they are.
    QTest::newRow("ASCII") << "report 2024.pdf" << "report 2024.pdf" << false;
    QTest::newRow("Czech") << QStringLiteral("Příliš žluťoučký kůň.txt") << QStringLiteral("Příliš žluťoučký kůň.txt")
                           << false;
    QTest::newRow("Chinese") << QStringLiteral("中文名.txt") << QStringLiteral("中文名.txt") << false;
    QTest::newRow("combining marks") << QStringLiteral("Cafe\u0301.txt") << QStringLiteral("Cafe\u0301.txt") << false;
    QTest::newRow("empty") << "" << "" << false;

    // Right-to-left scripts are isolated: their neighbours stay ours.
    QTest::newRow("Hebrew") << QStringLiteral("שלום.txt") << isolate(QStringLiteral("שלום.txt")) << false;
    QTest::newRow("Arabic") << QStringLiteral("اسم 12.txt") << isolate(QStringLiteral("اسم 12.txt")) << false;
    const QString phoenician = QString::fromUcs4(U"\U00010900\U00010901"); // right to left, outside the BMP
    QTest::newRow("right to left outside the BMP") << phoenician << isolate(phoenician) << false;

    // Bidi controls: an unterminated override ends where the text ends.
    QTest::newRow("unterminated override") << rlo + "BP 2918 :tiderC" << isolate(rlo + "BP 2918 :tiderC") << true;
    QTest::newRow("override in a file name") << "photo" + rlo + "gpj.sh" << isolate("photo" + rlo + "gpj.sh")
                                             << true;
    QTest::newRow("embeddings") << QStringLiteral("\u202B\u202Aab\u202C") << isolate(QStringLiteral("\u202B\u202Aab\u202C"))
                                << true;
    QTest::newRow("marks") << QStringLiteral("a\u200Fb\u200E") << isolate(QStringLiteral("a\u200Fb\u200E")) << false;
    // Its own isolates are balanced: an open one is closed, a pop without
    // its start (which would end ours early) goes.
    QTest::newRow("unterminated isolate") << QStringLiteral("\u2067abc") << isolate(QStringLiteral("\u2067abc") + PDI)
                                          << true;
    QTest::newRow("isolates of its own") << QStringLiteral("\u2066a\u2069\u2068b\u2069")
                                         << isolate(QStringLiteral("\u2066a\u2069\u2068b\u2069")) << false;
    QTest::newRow("pop without start, then override")
        << "a" + QString(PDI) + rlo + "b" << isolate("a" + rlo + "b") << true;
    QTest::newRow("pops without start") << QString(3, PDI) + rlo << isolate(rlo) << true;
    // A paragraph end would end every isolate at once.
    QTest::newRow("paragraph separator, then override")
        << "a" + QString(QChar(0x2029)) + rlo + "b" << isolate("a " + rlo + "b") << true;
}

void TestOutsideText::isolated()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, turnsTheSentence);

    const QString isolatedText = OutsideText::isolated(text);
    QCOMPARE(isolatedText, expected);

    bool turned = false;
    for (const Sentence& sentence : {StatusBar, Message}) {
        // Isolated, our words read as they are written, before and after.
        const QString shown = sentence.format.arg(isolatedText);
        QVERIFY2(readsLeftToRight(shown, sentence.before), qPrintable(sentence.before));
        QVERIFY2(readsLeftToRight(shown, sentence.after), qPrintable(sentence.after));
        // Set in as it is, a hostile one turns what follows around (in one
        // sentence or the other: the full stop at the end of a sentence
        // moves, or all of it).
        const QString raw = sentence.format.arg(text);
        turned = turned || !readsLeftToRight(raw, sentence.before) || !readsLeftToRight(raw, sentence.after);
    }
    QCOMPARE(turned, turnsTheSentence);
}

// A line break in a message is no paragraph end: an override in one name of
// a list, one a line, would turn every line after it.
void TestOutsideText::namesOneALine()
{
    const QString hostile = QStringLiteral("a\u202Eb.bin");
    const QString next = QStringLiteral("second.bin");
    const QString head = QStringLiteral("Some files could not be downloaded due to insufficient credit:");
    const QString raw = head + '\n' + hostile + '\n' + next;
    QVERIFY(!readsLeftToRight(raw, next));
    const QString shown = head + '\n' + OutsideText::isolated(hostile) + '\n' + OutsideText::isolated(next);
    QVERIFY(readsLeftToRight(shown, next));
    QVERIFY(readsLeftToRight(shown, head));
}

QTEST_MAIN(TestOutsideText)
#include "tst_outsidetext.moc"
