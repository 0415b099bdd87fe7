#pragma once

#include <QItemDelegate>

// Item delegate of the transfer and search tables: paints cells exactly as
// QItemDelegate does, except that the current cell never gets a focus frame.
// Rows are selected whole, so the dotted frame around one cell only adds noise.
class CustomItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit CustomItemDelegate(QObject* parent = nullptr);
    ~CustomItemDelegate() override;

protected:
    void drawFocus(QPainter* painter, const QStyleOptionViewItem& option,
                   const QRect& rect) const override;
};
