#pragma once

#include <QItemDelegate>

#include <memory>

class QProgressBar;

// Item delegate of the transfer and search tables: paints cells exactly as
// QItemDelegate does, except that the current cell never gets a focus frame.
// Rows are selected whole, so the dotted frame around one cell only adds noise.
//
// A cell that holds a percentage in ItemRole::Progress (the
// transfer tables' progress column) is painted as the transfers' progress
// bar: the same bar a QProgressBar with the transfers' style (bold "N%"
// text, a #7dff00 chunk, 3 px top margin, at most 16 px high) paints in
// that cell, drawn from the cell's data instead of a widget per row.
class CustomItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    // The progress bar's style and its greatest height.
    static const char* const progressStyleSheet;
    static constexpr int progressMaximumHeight = 16;

    explicit CustomItemDelegate(QObject* parent = nullptr);
    ~CustomItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void drawFocus(QPainter* painter, const QStyleOptionViewItem& option,
                   const QRect& rect) const override;

private:
    void paintProgress(QPainter* painter, const QStyleOptionViewItem& option, int percent) const;

    // One bar, never shown, styled as the transfers' bars: it lends its style
    // and its text to every progress cell.
    mutable std::unique_ptr<QProgressBar> progressPattern;
};
