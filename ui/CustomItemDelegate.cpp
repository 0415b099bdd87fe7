#include "ui/CustomItemDelegate.h"

#include "transfer/ItemRoles.h"

#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>

const char* const CustomItemDelegate::progressStyleSheet =
    "QProgressBar{font: bold; margin-top: 3px;}\n"
    "QProgressBar::chunk{background-color: #7dff00;}";

namespace {

// A QProgressBar whose style option can be asked for.
class PatternBar : public QProgressBar
{
public:
    using QProgressBar::initStyleOption;
};

} // namespace

CustomItemDelegate::CustomItemDelegate(QObject* parent)
    : QItemDelegate(parent)
{
}

CustomItemDelegate::~CustomItemDelegate() = default;

void CustomItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    const QVariant percent = index.data(ItemRole::Progress);
    if (!percent.isValid()) {
        QItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's own background (the selection) around the bar, as around
    // every other cell of the row.
    drawBackground(painter, option, index);
    paintProgress(painter, option, percent.toInt());
}

void CustomItemDelegate::paintProgress(QPainter* painter, const QStyleOptionViewItem& option, int percent) const
{
    if (!progressPattern) {
        progressPattern = std::make_unique<PatternBar>();
        progressPattern->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        progressPattern->setMaximumHeight(progressMaximumHeight);
        progressPattern->setStyleSheet(QString::fromLatin1(progressStyleSheet));
        progressPattern->ensurePolished();
    }
    auto* pattern = static_cast<PatternBar*>(progressPattern.get());

    // A bar over the cell, as tall as the cell allows up to its greatest
    // height, from the cell's top (where the view would put a cell widget).
    const QRect bar(option.rect.topLeft(),
                    QSize(option.rect.width(), qMin(option.rect.height(), progressMaximumHeight)));
    pattern->setValue(qBound(0, percent, 100));
    pattern->resize(bar.size());

    QStyleOptionProgressBar barOption;
    pattern->initStyleOption(&barOption);
    barOption.rect = bar;
    // As the bar in the view would be: the view's palette, activity and
    // direction; never selected or focused itself.
    barOption.palette = option.palette;
    barOption.direction = option.direction;
    barOption.state = (barOption.state & ~(QStyle::State_Active | QStyle::State_Enabled))
                      | (option.state & (QStyle::State_Active | QStyle::State_Enabled));

    // The style's "font: bold" on the view's font.
    QFont font = option.font;
    font.setBold(true);

    painter->save();
    painter->setFont(font);
    pattern->style()->drawControl(QStyle::CE_ProgressBar, &barOption, painter, pattern);
    painter->restore();
}

void CustomItemDelegate::drawFocus(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QRect& rect) const
{
    // Deliberately empty: selection, text and decoration are still painted by
    // QItemDelegate::paint; only the focus frame is left out.
    Q_UNUSED(painter);
    Q_UNUSED(option);
    Q_UNUSED(rect);
}
