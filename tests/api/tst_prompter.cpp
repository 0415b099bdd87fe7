// The default prompter's real boxes, answered by a timer while they are open:
// texts shown as plain text, the buttons with their roles, the default and
// escape buttons, the answer the caller gets back, and a save dialog that
// leaves the overwrite question to the caller.

#include "api/Prompter.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Shown in every box: markup that must reach the user as typed.
const QString MarkupText = QStringLiteral("<b>file</b> <i>x</i> & <a href=\"http://x\">link</a>\nsecond line");

// Hands the first modal widget that opens to `handle` (which answers it).
// Every further modal widget is a problem and is rejected at once; a watchdog
// rejects whatever is still open after a generous limit, so a test never hangs.
// The answers run from timers of their own, so a box opened by an answer (a
// nested loop) still meets the poll and the watchdog.
class ModalDriver : public QObject
{
public:
    explicit ModalDriver(std::function<void(QWidget*)> handle)
        : m_handle(std::move(handle))
    {
        connect(&m_poll, &QTimer::timeout, this, &ModalDriver::poll);
        m_poll.start(10);
        connect(&m_watchdog, &QTimer::timeout, this, [this] {
            if (!m_gaveUp)
                problems.append(QStringLiteral("a box was still open after the limit"));
            m_gaveUp = true;
            m_watchdog.setInterval(100);
            if (QWidget* widget = QApplication::activeModalWidget())
                reject(widget);
        });
        m_watchdog.start(30000);
    }

    bool handled() const { return m_handledOnce; }
    QStringList problems;

private:
    void poll()
    {
        QWidget* widget = QApplication::activeModalWidget();
        if (!widget || !widget->isVisible())
            return;
        if (!m_handledOnce) {
            m_handledOnce = true;
            m_handled = widget;
            QPointer<QWidget> target(widget);
            QTimer::singleShot(0, this, [this, target] {
                if (target)
                    m_handle(target);
            });
            return;
        }
        if (widget != m_handled) {
            problems.append(QStringLiteral("unexpected box \"%1\": %2")
                                .arg(widget->windowTitle(),
                                     qobject_cast<QMessageBox*>(widget) ? qobject_cast<QMessageBox*>(widget)->text()
                                                                        : QString()));
            reject(widget);
        }
    }

    static void reject(QWidget* widget)
    {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
        else
            widget->close();
    }

    std::function<void(QWidget*)> m_handle;
    QTimer m_poll;
    QTimer m_watchdog;
    QPointer<QWidget> m_handled;
    bool m_handledOnce = false;
    bool m_gaveUp = false;
};

// What a message box showed.
struct Seen
{
    bool found = false;
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;            // "text/role" in the order of the box
    QString defaultButton;
    QString escapeButton;           // set explicitly (otherwise the box picks one)
    QString clicked;                // the button that answered, also on Escape
};

QString roleName(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::AcceptRole: return QStringLiteral("accept");
    case QMessageBox::RejectRole: return QStringLiteral("reject");
    case QMessageBox::YesRole: return QStringLiteral("yes");
    case QMessageBox::NoRole: return QStringLiteral("no");
    case QMessageBox::ActionRole: return QStringLiteral("action");
    case QMessageBox::DestructiveRole: return QStringLiteral("destructive");
    default: return QStringLiteral("other");
    }
}

// Reads what the box shows, then answers it: clicks the button `pick`
// chooses, or presses Escape when it chooses none.
using Pick = std::function<QAbstractButton*(QMessageBox*)>;

std::function<void(QWidget*)> readAndAnswer(Seen* seen, Pick pick)
{
    return [seen, pick](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (!box) {
            widget->close();
            return;
        }
        seen->found = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        seen->icon = box->icon();
        for (QAbstractButton* button : box->buttons())
            seen->buttons.append(button->text() + QLatin1Char('/') + roleName(box->buttonRole(button)));
        seen->defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        seen->escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        if (QAbstractButton* button = pick(box))
            button->click();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        // The click ended the box's loop; the box itself is still there.
        seen->clicked = box->clickedButton() ? box->clickedButton()->text() : QString();
    };
}

Pick byText(const QString& text)
{
    return [text](QMessageBox* box) -> QAbstractButton* {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    };
}

Pick byStandardButton(QMessageBox::StandardButton which)
{
    return [which](QMessageBox* box) -> QAbstractButton* {
        return which == QMessageBox::NoButton ? nullptr : box->button(which);
    };
}

}

class TestPrompter : public QObject
{
    Q_OBJECT

private slots:
    void choice_data();
    void choice();
    void question_data();
    void question();
    void messages_data();
    void messages();
    void saveDialogLeavesOverwriteQuestionToCaller();
};

void TestPrompter::choice_data()
{
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<int>("defaultIndex");
    QTest::addColumn<int>("escapeIndex");
    QTest::addColumn<QString>("click"); // empty: Escape
    QTest::addColumn<QStringList>("roles");
    QTest::addColumn<int>("answer");

    const QStringList two{QStringLiteral("Rename"), QStringLiteral("Cancel")};
    const QStringList three{QStringLiteral("Rename"), QStringLiteral("Rewrite"), QStringLiteral("Cancel")};
    const QStringList twoRoles{"Rename/accept", "Cancel/reject"};
    const QStringList threeRoles{"Rename/accept", "Rewrite/accept", "Cancel/reject"};
    QTest::newRow("rename or cancel: rename") << two << 0 << 1 << "Rename" << twoRoles << 0;
    QTest::newRow("rename or cancel: cancel") << two << 0 << 1 << "Cancel" << twoRoles << 1;
    QTest::newRow("rename or cancel: Escape") << two << 0 << 1 << QString() << twoRoles << 1;
    QTest::newRow("three: rewrite") << three << 0 << 2 << "Rewrite" << threeRoles << 1;
    QTest::newRow("three: rename") << three << 0 << 2 << "Rename" << threeRoles << 0;
    QTest::newRow("three: Escape") << three << 0 << 2 << QString() << threeRoles << 2;
    QTest::newRow("cancel first, default last")
        << QStringList{"Cancel", "Keep"} << 1 << 0 << QString() << QStringList{"Keep/accept", "Cancel/reject"} << 0;
}

void TestPrompter::choice()
{
    QFETCH(QStringList, labels);
    QFETCH(int, defaultIndex);
    QFETCH(int, escapeIndex);
    QFETCH(QString, click);
    QFETCH(QStringList, roles);
    QFETCH(int, answer);

    Seen seen;
    ModalDriver driver(readAndAnswer(&seen, click.isEmpty() ? byStandardButton(QMessageBox::NoButton) : byText(click)));
    const int got = Prompter::instance()->choice(nullptr, QStringLiteral("Warning"), MarkupText, labels, defaultIndex,
                                                 escapeIndex);
    QVERIFY2(driver.problems.isEmpty(), qPrintable(driver.problems.join('\n')));
    QVERIFY(seen.found);
    QCOMPARE(got, answer);
    QCOMPARE(seen.title, QStringLiteral("Warning"));
    QCOMPARE(seen.text, MarkupText);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::Question);
    // The platform decides the places of the roles; compare them as a set.
    QStringList shown = seen.buttons;
    shown.sort();
    roles.sort();
    QCOMPARE(shown, roles);
    QCOMPARE(seen.defaultButton, labels.at(defaultIndex));
    QCOMPARE(seen.escapeButton, labels.at(escapeIndex));
    QCOMPARE(seen.clicked, labels.at(answer));
}

void TestPrompter::question_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("defaultButton");
    QTest::addColumn<int>("click"); // NoButton: Escape
    QTest::addColumn<int>("escapeButton"); // what Escape answers
    QTest::addColumn<int>("answer");

    const int yes = int(QMessageBox::Yes);
    const int no = int(QMessageBox::No);
    const int cancel = int(QMessageBox::Cancel);
    const int escape = int(QMessageBox::NoButton);
    QTest::newRow("yes") << (yes | no) << no << yes << no << yes;
    QTest::newRow("no") << (yes | no) << no << no << no << no;
    QTest::newRow("Escape on yes or no") << (yes | no) << yes << escape << no << no;
    QTest::newRow("Escape with cancel") << (yes | no | cancel) << yes << escape << cancel << cancel;
}

void TestPrompter::question()
{
    QFETCH(int, buttons);
    QFETCH(int, defaultButton);
    QFETCH(int, click);
    QFETCH(int, escapeButton);
    QFETCH(int, answer);

    Seen seen;
    ModalDriver driver(readAndAnswer(&seen, byStandardButton(QMessageBox::StandardButton(click))));
    const auto got = Prompter::instance()->question(nullptr, QStringLiteral("Question"), MarkupText,
                                                    QMessageBox::StandardButtons(buttons),
                                                    QMessageBox::StandardButton(defaultButton));
    QVERIFY2(driver.problems.isEmpty(), qPrintable(driver.problems.join('\n')));
    QVERIFY(seen.found);
    QCOMPARE(int(got), answer);
    QCOMPARE(seen.title, QStringLiteral("Question"));
    QCOMPARE(seen.text, MarkupText);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::Question);
    // The standard buttons carry the platform's texts: compare with a box of
    // the same buttons.
    QMessageBox reference(QMessageBox::Question, QString(), QString(), QMessageBox::StandardButtons(buttons));
    QCOMPARE(seen.buttons.size(), reference.buttons().size());
    QCOMPARE(seen.defaultButton, reference.button(QMessageBox::StandardButton(defaultButton))->text());
    const int answered = click == int(QMessageBox::NoButton) ? escapeButton : click;
    QCOMPARE(seen.clicked, reference.button(QMessageBox::StandardButton(answered))->text());
}

void TestPrompter::messages_data()
{
    QTest::addColumn<bool>("critical");
    QTest::addColumn<bool>("click"); // OK; otherwise Escape

    QTest::newRow("critical, OK") << true << true;
    QTest::newRow("critical, Escape") << true << false;
    QTest::newRow("information, OK") << false << true;
    QTest::newRow("information, Escape") << false << false;
}

void TestPrompter::messages()
{
    QFETCH(bool, critical);
    QFETCH(bool, click);

    Seen seen;
    ModalDriver driver(readAndAnswer(&seen, byStandardButton(click ? QMessageBox::Ok : QMessageBox::NoButton)));
    if (critical)
        Prompter::instance()->critical(nullptr, QStringLiteral("Error"), MarkupText);
    else
        Prompter::instance()->information(nullptr, QStringLiteral("Information"), MarkupText);
    QVERIFY2(driver.problems.isEmpty(), qPrintable(driver.problems.join('\n')));
    QVERIFY(seen.found);
    QCOMPARE(seen.title, critical ? QStringLiteral("Error") : QStringLiteral("Information"));
    QCOMPARE(seen.text, MarkupText);
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, critical ? QMessageBox::Critical : QMessageBox::Information);
    QCOMPARE(seen.buttons.size(), 1);
    QVERIFY(seen.buttons.at(0).endsWith(QLatin1String("/accept")));
    // OK is the default, and Escape answers with it too.
    QVERIFY(!seen.defaultButton.isEmpty());
    QCOMPARE(seen.clicked, seen.defaultButton);
}

void TestPrompter::saveDialogLeavesOverwriteQuestionToCaller()
{
    // Choosing a file that exists returns it at once: the caller asks its own
    // rename / rewrite question, so the dialog must not ask too.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("taken.zip"));
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    bool dontConfirm = false;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString caption;
    ModalDriver driver([&](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog) {
            widget->close();
            return;
        }
        dontConfirm = dialog->testOption(QFileDialog::DontConfirmOverwrite);
        mode = dialog->acceptMode();
        caption = dialog->windowTitle();
        dialog->selectFile(existing);
        static_cast<QDialog*>(dialog)->accept(); // the file dialog's own accept(), as its Save button
    });
    const QString chosen = Prompter::instance()->saveFileName(nullptr, QStringLiteral("Save as"), existing);
    QVERIFY2(driver.problems.isEmpty(), qPrintable(driver.problems.join('\n')));
    QVERIFY(driver.handled());
    QVERIFY(dontConfirm);
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(caption, QStringLiteral("Save as"));
    QCOMPARE(chosen, existing);
}

QTEST_MAIN(TestPrompter)
#include "tst_prompter.moc"
