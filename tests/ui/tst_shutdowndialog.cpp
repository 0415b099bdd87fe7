// The count-down dialog of the power action on its own: its form, the
// count-down per action to the moment the action runs, the button that runs
// it at once, the ways to cancel, and the failure box with the system's
// reason.

#include "tests/support/MarkingTranslator.h"
#include "FakePowerManagement.h"
#include "tests/support/ScriptedPrompter.h"
#include "ui/ShutdownDialog.h"
#include "ui_ShutdownDialog.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

namespace {

// The number the label shows, or -1.
int shownSeconds(const ShutdownDialog& dialog)
{
    // The pattern takes the first bold run of digits in the label's rich text, so "…shut down in
    // <b>42</b> seconds." gives 42; a label without one falls through to -1 below.
    static const QRegularExpression number(QStringLiteral("<b>(\\d+)</b>"));
    const QRegularExpressionMatch match = number.match(dialog.form()->labelShutdown->text());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Runs `step` once the dialog's own event loop runs.
void whenOpen(ShutdownDialog& dialog, const std::function<void()>& step)
{
    // A zero single shot queued before exec() can only fire once exec() spins its own event loop,
    // so the step meets an open dialog; with the dialog as context the step is dropped if the
    // dialog is destroyed first.
    QTimer::singleShot(0, &dialog, step);
}

} // namespace

// Qt Test runs each private slot as a case, runs init and cleanup around every case, and runs a
// case once per row of its matching _data slot.
class TestShutdownDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void form();
    void countdownPerAction_data();
    void countdownPerAction();
    void buttonCarriesOutAtOnce();
    void closingCancels_data();
    void closingCancels();
    void failureShowsSystemReason_data();
    void failureShowsSystemReason();
};

// The tick interval is static and shared by every dialog, so resetting it to 1000 ms before and
// after each case keeps a case that speeds it up from leaking into the next one.
void TestShutdownDialog::init()
{
    ShutdownDialog::setTickInterval(1000);
}

void TestShutdownDialog::cleanup()
{
    ShutdownDialog::setTickInterval(1000);
}

void TestShutdownDialog::form()
{
    // The translator is installed before the dialog is built so that every text the form or the
    // code sets passes through it, which shows as the TR: prefix checked below.
    MarkingTranslator marking("ShutdownDialog");
    QCoreApplication::installTranslator(&marking);
    FakePowerManagement power;
    {
        // The parent is declared before the dialog, so the dialog is destroyed first and leaves
        // its parent's children before the parent would delete them.
        QWidget parent;
        ShutdownDialog dialog(0, &parent);
        Ui_ShutdownDialog* ui = dialog.form();
        QCOMPARE(dialog.objectName(), QStringLiteral("ShutdownDialog"));
        QCOMPARE(dialog.parentWidget(), &parent);
        QCOMPARE(dialog.size(), QSize(308, 95));
        QCOMPARE(ui->labelShutdown->textFormat(), Qt::RichText);
        QCOMPARE(ui->labelShutdown->alignment(), Qt::AlignCenter);
        QCOMPARE(ui->labelShutdown->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(ui->gridLayout->itemAtPosition(0, 2)->widget(), ui->labelShutdown);
        QCOMPARE(ui->gridLayout->itemAtPosition(2, 1)->widget(), ui->btnShutdown);
        QCOMPARE(ui->gridLayout->itemAtPosition(2, 2)->widget(), ui->btnCancel);
        QCOMPARE(ui->btnCancel->nextInFocusChain(), ui->btnShutdown);
        // Every text of the form and of the code in the dialog's own context.
        QCOMPARE(dialog.windowTitle(), QStringLiteral("TR:Shutdown"));
        QCOMPARE(ui->btnShutdown->text(), QStringLiteral("TR:Shutdown"));
        QCOMPARE(ui->btnCancel->text(), QStringLiteral("TR:Cancel"));
        QCOMPARE(ui->labelShutdown->text(), QStringLiteral("TR:The system will shut down in <b>60</b> seconds."));
    }
    // Removed only after the inner scope has destroyed the dialog; the fake backend must record no
    // call from merely building and destroying one.
    QCoreApplication::removeTranslator(&marking);
    QVERIFY(power.calls.isEmpty());
}

void TestShutdownDialog::countdownPerAction_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sentence");
    // Whether exec() accepts and the action reaches the backend once; with false, exec() rejects
    // and the backend sees nothing.
    QTest::addColumn<bool>("carriedOut");

    QTest::newRow("shut down") << 0 << "Shutdown" << "The system will shut down in <b>%1</b> seconds." << true;
    QTest::newRow("sleep") << 1 << "Sleep" << "The system will be put to sleep in <b>%1</b> seconds." << true;
    QTest::newRow("hibernate") << 2 << "Hibernate" << "The system will hibernate in <b>%1</b> seconds." << true;
    // A number that names no action counts down as hibernation and then
    // carries nothing out.
    QTest::newRow("no such action") << 7 << "Hibernate" << "The system will hibernate in <b>%1</b> seconds."
                                    << false;
}

void TestShutdownDialog::countdownPerAction()
{
    QFETCH(int, action);
    QFETCH(QString, title);
    QFETCH(QString, sentence);
    QFETCH(bool, carriedOut);

    FakePowerManagement power;
    ScriptedPrompter prompter;
    // With 5 ms ticks the 60 steps take about 300 ms instead of a minute.
    ShutdownDialog::setTickInterval(5);
    ShutdownDialog dialog(action, nullptr);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.form()->btnShutdown->text(), title);
    QCOMPARE(dialog.form()->labelShutdown->text(), sentence.arg(60));

    // Every number the label shows, seen from the dialog's event loop, and
    // the one it shows when the action runs.
    QList<int> seen;
    // A zero-interval repeating timer fires on every turn of the dialog's loop, and each value is
    // kept only when it differs from the last one kept, so seen lists the numbers shown in the
    // order shown.
    QTimer watch;
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, &dialog, [&] {
        const int shown = shownSeconds(dialog);
        if (seen.isEmpty() || seen.constLast() != shown)
            seen << shown;
    });
    watch.start();
    int shownAtAction = -1;
    // The fake's hook reads the label at the moment the action is called, which proves the action
    // waits for 0 rather than firing at 1.
    power.onCall = [&](PowerManagement::Action) { shownAtAction = shownSeconds(dialog); };

    // Returns when the count-down ends, runs the action and closes the dialog.
    const int result = dialog.exec();
    watch.stop();

    QCOMPARE(result, int(carriedOut ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(power.calls, carriedOut ? QList<int>{action} : QList<int>{});
    QVERIFY(prompter.calls().isEmpty());
    // 60 at the start, one less per tick, without a gap, and the action
    // right after the label shows 0.
    QVERIFY(!seen.isEmpty());
    // Since the watch looks on every loop turn, a jump such as 60, 59, 57 means the dialog stepped
    // twice between turns.
    QCOMPARE(seen.constFirst(), 60);
    for (int i = 1; i < seen.size(); ++i)
        QCOMPARE(seen.at(i), seen.at(i - 1) - 1);
    QCOMPARE(shownSeconds(dialog), 0);
    QCOMPARE(dialog.form()->labelShutdown->text(), sentence.arg(0));
    if (carriedOut)
        QCOMPARE(shownAtAction, 0);
}

void TestShutdownDialog::buttonCarriesOutAtOnce()
{
    FakePowerManagement power;
    ShutdownDialog dialog(1, nullptr);
    whenOpen(dialog, [&] { dialog.form()->btnShutdown->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(power.calls, QList<int>{PowerManagement::Suspend});
    // The click lands before the first 1000 ms tick, so 60 is still shown: the button does not
    // wait for the count-down.
    QCOMPARE(shownSeconds(dialog), 60);
}

void TestShutdownDialog::closingCancels_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window closed") << "close";
}

void TestShutdownDialog::closingCancels()
{
    QFETCH(QString, how);

    FakePowerManagement power;
    // Fast ticks mean a count-down still running after exec() returns would step about twenty
    // times during the 100 ms wait below and change the label.
    ShutdownDialog::setTickInterval(5);
    ShutdownDialog dialog(0, nullptr);
    whenOpen(dialog, [&] {
        if (how == QLatin1String("button"))
            dialog.form()->btnCancel->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.close();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    // The count-down stops with the dialog: nothing runs later either.
    const int shown = shownSeconds(dialog);
    QTest::qWait(100);
    QCOMPARE(shownSeconds(dialog), shown);
    QVERIFY(power.calls.isEmpty());
}

void TestShutdownDialog::failureShowsSystemReason_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    // The reason is trimmed and loses one final stop, so "Access denied.\n" becomes "Access
    // denied" inside the parentheses; "..." keeps two stops.
    QTest::newRow("shut down, final stop and line break go")
        << 0 << "Access denied.\n" << "Shutdown failed" << "Unable to shut down the computer\n(Access denied).";
    QTest::newRow("sleep, white space trimmed")
        << 1 << "  Sleep verb not supported\t" << "Putting to sleep failed"
        << "Unable putting the computer to sleep\n(Sleep verb not supported).";
    QTest::newRow("hibernate, only one stop goes")
        << 2 << "Not enough swap..." << "Hibernation failed" << "Unable to hibernate the computer\n(Not enough swap..).";
    // An empty reason still gives the parentheses, just empty.
    QTest::newRow("no reason given") << 2 << "" << "Hibernation failed" << "Unable to hibernate the computer\n().";
}

void TestShutdownDialog::failureShowsSystemReason()
{
    QFETCH(int, action);
    QFETCH(QString, reason);
    QFETCH(QString, title);
    QFETCH(QString, text);

    FakePowerManagement power;
    // The fake fails the call and hands back refusal as the system's reason.
    power.refuses = true;
    power.refusal = reason;
    ScriptedPrompter prompter;
    ShutdownDialog dialog(action, nullptr);
    whenOpen(dialog, [&] { dialog.form()->btnShutdown->click(); });
    // A failed action rejects the dialog even though the action was attempted once.
    QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    QCOMPARE(power.calls, QList<int>{action});
    const QList<ScriptedPrompter::Call> boxes = prompter.calls(ScriptedPrompter::Critical);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.at(0).title, title);
    QCOMPARE(boxes.at(0).text, text);
    // The box is parented to the dialog, and the total of one prompt below means no other kind of
    // box appears.
    QCOMPARE(boxes.at(0).parent, &dialog);
    QCOMPARE(prompter.calls().size(), 1);
}

QTEST_MAIN(TestShutdownDialog)
#include "tst_shutdowndialog.moc"
