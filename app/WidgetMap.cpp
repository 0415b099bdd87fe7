/*
 * Writes, over and over, a tab-separated map of the visible widgets to the file named in the
 * environment, so that something outside can find and read them. installIfRequested() makes one
 * instance parented to the application; its timer calls write() every IntervalMs. write() walks
 * QApplication::allWidgets() and emits lines through line(), with shownText() choosing each
 * widget's text and onScreen() turning local rectangles into screen ones. QSaveFile writes the
 * whole map to a temporary file and commit() puts it in place, so a reader sees either the old map
 * or the new one.
 */
#include "app/WidgetMap.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextStream>

namespace {

const char* const variable = "BRIVANTEL_WIDGET_MAP";

// Tabs separate fields and line feeds separate records, so either inside a text would break a line
// apart; carriage returns go too. For example "a\tb\nc" becomes "a b c".
QString flat(QString text)
{
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The order of tests matters: a window gives its title whatever its class, and a checked checkable
// button adds " [on]", e.g. "Remember" gives "Remember [on]". Other classes give an empty text.
QString shownText(const QWidget* widget)
{
    if (widget->isWindow())
        return widget->windowTitle();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        return button->text() + (button->isCheckable() && button->isChecked() ? QStringLiteral(" [on]") : QString());
    if (const auto* label = qobject_cast<const QLabel*>(widget))
        return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        return edit->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget))
        return edit->toPlainText();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->currentText();
    if (const auto* tabs = qobject_cast<const QTabWidget*>(widget))
        return QString::number(tabs->currentIndex());
    return QString();
}

void line(QTextStream& out, const QString& name, const char* className, const QRect& rect, const QString& text)
{
    out << name << '\t' << className << '\t' << rect.x() << '\t' << rect.y() << '\t' << rect.width() << '\t'
        << rect.height() << '\t' << flat(text) << '\n';
}

// Only the top-left corner is mapped to the screen; the width and height are kept as they are.
QRect onScreen(const QWidget* widget, const QRect& local)
{
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

void WidgetMap::installIfRequested()
{
    const QString fileName = qEnvironmentVariable(variable);
    if (fileName.isEmpty() || !QCoreApplication::instance())
        return;
    // Never deleted by hand: the application is its parent and deletes it, and the timer lasts as
    // long as the object.
    new WidgetMap(fileName, QCoreApplication::instance());
}

WidgetMap::WidgetMap(const QString& fileName, QObject* parent)
    : QObject(parent)
    , fileName(fileName)
{
    // The timer id is not kept, because every timer event of this object means a new map.
    startTimer(IntervalMs);
}

void WidgetMap::timerEvent(QTimerEvent*)
{
    write();
}

void WidgetMap::write()
{
    QSaveFile file(fileName);
    // A file that cannot be opened only skips this tick; the next tick tries again.
    if (!file.open(QIODevice::WriteOnly))
        return;
    QTextStream out(&file);
    const QList<QWidget*> widgets = QApplication::allWidgets();
    for (const QWidget* widget : widgets) {
        // Hidden widgets are left out, and a closed menu is not visible, so only open menus list
        // their actions.
        if (!widget->isVisible())
            continue;
        const QString name = widget->objectName();
        // An unnamed menu is written as "menu", e.g. its third action as "menu/2"; i counts every
        // action in actions(), separators included.
        if (auto* menu = qobject_cast<const QMenu*>(widget)) {
            const QList<QAction*> actions = menu->actions();
            for (int i = 0; i < actions.size(); ++i) {
                // actionGeometry() is in the menu's own coordinates, hence mapped from the menu.
                const QRect rect = menu->actionGeometry(actions.at(i));
                line(out, QStringLiteral("%1/%2").arg(name.isEmpty() ? QStringLiteral("menu") : name).arg(i),
                     "QAction", onScreen(menu, rect), actions.at(i)->text());
            }
        }
        if (auto* bar = qobject_cast<const QTabBar*>(widget)) {
            // Tabs are named after the bar's parent (the tab widget), not the bar itself; a bar
            // without a parent gives "/tab0", "/tab1" and so on.
            const QString owner = bar->parentWidget() ? bar->parentWidget()->objectName() : QString();
            for (int i = 0; i < bar->count(); ++i)
                line(out, QStringLiteral("%1/tab%2").arg(owner).arg(i), "tab", onScreen(bar, bar->tabRect(i)),
                     bar->tabText(i));
        }
        // Menu actions and tabs above are written even when their owner has no name; only the
        // widget's own line needs one.
        if (name.isEmpty())
            continue;
        const QRect rect = onScreen(widget, widget->rect());
        line(out, name, widget->metaObject()->className(), rect, shownText(widget));
        // Forms reuse names (two "btnLogin"): the window's name tells them apart.
        if (!widget->isWindow())
            line(out, widget->window()->objectName() + QLatin1Char(':') + name, widget->metaObject()->className(),
                 rect, shownText(widget));
        if (const auto* table = qobject_cast<const QTableWidget*>(widget)) {
            const QWidget* viewport = table->viewport();
            for (int row = 0; row < table->rowCount(); ++row) {
                for (int column = 0; column < table->columnCount(); ++column) {
                    const QModelIndex index = table->model()->index(row, column);
                    // visualRect() is in viewport coordinates, so the rectangle is mapped from the
                    // viewport, not from the table.
                    const QRect rect = table->visualRect(index);
                    // Cells scrolled out of sight are written too (their
                    // places outside the viewport): their texts are read.
                    if (table->isRowHidden(row) || table->isColumnHidden(column))
                        continue;
                    // Row 2, column 0 of a table named T gives "T[2,0]", with the cell's display
                    // text.
                    line(out, QStringLiteral("%1[%2,%3]").arg(name).arg(row).arg(column), "cell",
                         onScreen(viewport, rect), index.data().toString());
                }
            }
        }
    }
    out.flush();
    // Only now does the new map replace the old file; when commit fails, the old file stays as it
    // was.
    file.commit();
}
