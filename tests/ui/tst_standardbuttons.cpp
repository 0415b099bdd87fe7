// The standard buttons of message boxes and dialogs speak the chosen
// language: their texts come from the client's own translation files.

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

class TestStandardButtons : public QObject
{
    Q_OBJECT

private slots:
    void buttonTexts_data();
    void buttonTexts();
};

void TestStandardButtons::buttonTexts_data()
{
    // Each row's code names the translation file transl/<code>.qm under the directory given by
    // BRIVANTEL_TEST_BINARY_DIR.
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("texts"); // Yes, No, OK, Cancel

    // The expected texts keep the ampersand that marks each button's shortcut letter, since text()
    // returns it as set.
    QTest::newRow("cs") << "cs" << QStringList{"&Ano", "&Ne", "OK", "Zrušit"};
    QTest::newRow("sk") << "sk" << QStringList{"Án&o", "&Nie", "OK", "Zrušiť"};
    QTest::newRow("pl") << "pl" << QStringList{"&Tak", "&Nie", "OK", "Anuluj"};
}

void TestStandardButtons::buttonTexts()
{
    QFETCH(QString, code);
    QFETCH(QStringList, texts);

    QTranslator translator;
    // A missing or unreadable file makes load() fail, and the row stops here.
    QVERIFY(translator.load(qEnvironmentVariable("BRIVANTEL_TEST_BINARY_DIR") + QStringLiteral("/transl/") + code
                            + QStringLiteral(".qm")));
    QVERIFY(QCoreApplication::installTranslator(&translator));

    // The box is made after the translator is installed, so its buttons are created with
    // translated texts.
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), texts.at(0));
    QCOMPARE(box.button(QMessageBox::No)->text(), texts.at(1));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), texts.at(2));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), texts.at(3));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), texts.at(3));

    // After removal, a newly made box must show English again, so the translation does not carry
    // over into the next row.
    QCoreApplication::removeTranslator(&translator);
    QMessageBox english;
    english.setStandardButtons(QMessageBox::Cancel);
    QCOMPARE(english.button(QMessageBox::Cancel)->text(), QStringLiteral("Cancel"));
}

QTEST_MAIN(TestStandardButtons)
#include "tst_standardbuttons.moc"
