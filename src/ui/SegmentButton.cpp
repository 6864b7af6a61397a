/*
 * Makes a radio button look and measure like a push button, while Qt's radio behaviour still
 * handles the choice. Unchecked, it is drawn by the widget style; checked, it is painted by hand
 * with an accent fill, so the chosen segment stands out.
 */
#include "ui/SegmentButton.h"

#include "ui/Style.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {
constexpr double cornerRadius = 4;
} // namespace

SegmentButton::SegmentButton(const QString &text, QWidget *parent) : QRadioButton(text, parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SegmentButton::sizeHint() const
{
    // What a push button with this text asks for.
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    const QSize content = fontMetrics().size(Qt::TextShowMnemonic, text());
    option.rect.setSize(content);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

// A layout cannot shrink the button below its text.
QSize SegmentButton::minimumSizeHint() const { return sizeHint(); }

bool SegmentButton::hitButton(const QPoint &position) const
{
    // The whole rectangle takes clicks, where a plain radio button answers only on its indicator
    // and label.
    return rect().contains(position);
}

void SegmentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.text = text();
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    if (!isChecked()) {
        style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
        return;
    }

    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Style::accent(this);
    if (!isEnabled())
        fill = Style::withAlpha(Style::gray(), 0.4);
    else if (isDown())
        fill = fill.darker(115);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);
    // The ink is picked last, from the fill as dimmed or darkened above.
    const QColor ink = Style::inkOn(fill, palette().color(QPalette::HighlightedText));
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Style::withAlpha(ink, 0.8), 1.5));
        // The ring lies 3 pixels inside the edge, 0.5 plus 2.5, with its corner radius cut from 4
        // to 2.5 to follow the outer curve.
        painter.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), cornerRadius - 1.5, cornerRadius - 1.5);
    }
}
