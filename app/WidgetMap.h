#pragma once

#include <QObject>
#include <QString>

// Opt-in hook for driving the client from outside (the end-to-end test
// sends real X input with xdotool and needs to know where to send it): when
// the environment variable BRIVANTEL_WIDGET_MAP names a file, the client
// rewrites it every IntervalMs with one line per visible, named widget:
//
//   <objectName>\t<class>\t<x>\t<y>\t<w>\t<h>\t<text>
//
// in screen coordinates, <text> being what the widget shows (a button's or
// label's text, a line edit's text, a combo box's current text, a tab
// widget's current index, a window's title), tabs and line breaks replaced by
// spaces. Each tab bar adds a line per tab, "<tab widget>/tab<n>". Each
// table widget adds a line per cell (also one scrolled out of sight),
// "<table>[<row>,<column>]", with the cell's text. Each open menu adds a
// line per action, "<menu>/<n>", with the action's text.
//
// Each widget inside a window is written a second time as
// "<window>:<objectName>", since forms reuse names.
//
// Without the variable nothing is installed.
class WidgetMap : public QObject
{
    Q_OBJECT

public:
    static void installIfRequested();

    static constexpr int IntervalMs = 100;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    WidgetMap(const QString& fileName, QObject* parent);
    void write();

    QString fileName;
};
