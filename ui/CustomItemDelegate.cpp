#include "ui/CustomItemDelegate.h"

CustomItemDelegate::CustomItemDelegate(QObject* parent)
    : QItemDelegate(parent)
{
}

CustomItemDelegate::~CustomItemDelegate() = default;

void CustomItemDelegate::drawFocus(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QRect& rect) const
{
    // Deliberately empty: selection, text and decoration are still painted by
    // QItemDelegate::paint; only the focus frame is left out.
    Q_UNUSED(painter);
    Q_UNUSED(option);
    Q_UNUSED(rect);
}
