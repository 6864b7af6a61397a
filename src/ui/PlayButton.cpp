/*
 * Draws a push button entirely by hand: paintEvent does not call the base class, so the disabled,
 * pressed and focused looks exist only as drawn here. sizeHint and paintEvent each add up the same
 * triangle, gap and text width, so a change to one must be made in the other or the content no
 * longer fits the hint.
 */
#include "ui/PlayButton.h"

#include "ui/Style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace {
constexpr double symbolSpacing = 8;
constexpr double horizontalPadding = 16;
constexpr double verticalPadding = 7;
constexpr double cornerRadius = 8;
} // namespace

PlayButton::PlayButton(QWidget *parent) : QPushButton(QStringLiteral("Play"), parent)
{
    setObjectName(QStringLiteral("playButton"));
    setAccessibleName(QStringLiteral("Play"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QFont PlayButton::labelFont() const
{
    return Style::fixedSize(24, true);
}

double PlayButton::triangleSize() const
{
    // The symbol follows the button's own font: about its cap height and a bit.
    return QFontMetricsF(font()).capHeight() * 1.1;
}

QSize PlayButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const double width = triangleSize() + symbolSpacing + metrics.horizontalAdvance(text()) + 2 * horizontalPadding;
    // A text height of 28 gives 28 + 14 = 42, which is raised to 44; one of 32 gives 46.
    const double height = qMax<double>(minimumButtonHeight, metrics.height() + 2 * verticalPadding);
    return QSizeF(width, height).toSize();
}

QSize PlayButton::minimumSizeHint() const { return sizeHint(); }

void PlayButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const bool enabled = isEnabled();
    QColor fill = Style::accent(this);
    if (!enabled)
        fill = Style::withAlpha(Style::gray(), 0.25);
    else if (isDown())
        fill = fill.darker(125);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, cornerRadius, cornerRadius);

    // The disabled ink starts from the Active colour, since the Disabled one may be faded already
    // and the alpha would fade it again.
    QColor ink = palette().color(QPalette::HighlightedText);
    if (!enabled)
        ink = Style::withAlpha(palette().color(QPalette::Active, QPalette::WindowText), 0.3);

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const double triangle = triangleSize();
    const double contentWidth = triangle + symbolSpacing + metrics.horizontalAdvance(text());
    double x = (width() - contentWidth) / 2;
    const double middle = height() / 2.0;

    // The play symbol: an equilateral-looking triangle with softened corners.
    QPainterPath path;
    const double w = triangle * 0.9;
    path.moveTo(x, middle - triangle / 2);
    path.lineTo(x + w, middle);
    path.lineTo(x, middle + triangle / 2);
    path.closeSubpath();
    painter.setBrush(ink);
    // The round joins of this outline soften the corners, and it adds 0.75 around the triangle.
    painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    // Moves on by the full triangle size, not by w, to match contentWidth: at a size of 11 the tip
    // is 9.9 from the start and the text begins at 19.
    x += triangle + symbolSpacing;

    painter.setFont(font);
    painter.setPen(ink);
    // Centres ascent and descent together on the middle: with 26 and 6 around a middle of 22, the
    // baseline is 32 and the line spans 6 to 38.
    const double baseline = middle + (metrics.ascent() - metrics.descent()) / 2;
    painter.drawText(QPointF(x, baseline), text());

    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Style::withAlpha(ink, 0.8), 2));
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), cornerRadius - 2, cornerRadius - 2);
    }
}
