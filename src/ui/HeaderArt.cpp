/*
 * Paints a fixed-height banner in two stages on worker threads and leaves the GUI thread only a
 * copy. The constructor starts the symbol; resizing or painting then calls preparePicture, which
 * starts the full picture and hands it the symbol's future. Painting blocks until that picture is
 * ready. The picture is keyed by widget size and pixel ratio, and a font change voids the key. The
 * rendering functions are static and get size, ratio and symbol as arguments, so the workers do
 * not read the widget's members.
 */
#include "ui/HeaderArt.h"

#include "ui/Style.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent>

#include <cmath>

namespace {

const QString title = QStringLiteral("Lanternvale Platformer");
const QString subtitle = QStringLiteral("A 2D grappling-hook adventure");

constexpr int barCount = 6;
constexpr double barSpacing = 18;
constexpr double barRadius = 3;
constexpr double rowSpacing = 14;
constexpr double columnSpacing = 2;
// The symbol at a font size of 56 is about this big.
constexpr double symbolWidth = 76;
constexpr double symbolHeight = 50;
// Room around the symbol for its shadow: the widest stroke and a pixel of antialiasing.
constexpr double shadowMargin = 7;

// Fixed arithmetic makes the bars uneven but the same on each draw: the widths are 40, 63, 86, 59,
// 82 and 55. The heights below alternate between 10 and 27, as 17 is half of 34.
double barWidth(int i) { return 40 + (23 * i) % 50; }
double barHeight(int i) { return 10 + (17 * i) % 34; }

} // namespace

HeaderArt::HeaderArt(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("headerArt"));
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFixedHeight(artHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The application's ratio is the highest among the screens and may differ from the window's.
    // If it does, paintLayers draws the symbol afresh instead of using this image.
    m_symbol = QtConcurrent::run(&HeaderArt::renderSymbol, qApp->devicePixelRatio());
}

QSize HeaderArt::sizeHint() const { return {580, artHeight}; }
// A minimum width of 0 lets a layout make the widget narrower than the artwork, which stays
// centred and is cut at both sides.
QSize HeaderArt::minimumSizeHint() const { return {0, artHeight}; }

QFont HeaderArt::titleFont()
{
    QFont font = QApplication::font();
    const QStringList families = QFontDatabase::families();
    for (const char *candidate : {"Nunito", "Varela Round", "M PLUS Rounded 1c", "Quicksand", "Comfortaa"}) {
        const QString family = QString::fromLatin1(candidate);
        if (families.contains(family)) {
            font.setFamily(family);
            break;
        }
    }
    // A size in pixels replaces the application font's own, so a larger user font does not make
    // the title outgrow the fixed height.
    font.setPixelSize(30);
    font.setBold(true);
    return font;
}

QPainterPath HeaderArt::controllerPath(const QRectF &box)
{
    // Drawn on a 100 x 64 grid: a body with two grips, a d-pad cut out on the
    // left and four buttons cut out on the right.
    QPainterPath shape;
    shape.setFillRule(Qt::WindingFill);
    shape.addRoundedRect(QRectF(8, 4, 84, 38), 19, 19);
    QPainterPath leftGrip;
    leftGrip.moveTo(12, 22);
    leftGrip.cubicTo(4, 34, 0, 52, 6, 60);
    leftGrip.cubicTo(12, 67, 22, 62, 28, 52);
    leftGrip.lineTo(34, 40);
    leftGrip.closeSubpath();
    QPainterPath rightGrip;
    rightGrip.moveTo(88, 22);
    rightGrip.cubicTo(96, 34, 100, 52, 94, 60);
    rightGrip.cubicTo(88, 67, 78, 62, 72, 52);
    rightGrip.lineTo(66, 40);
    rightGrip.closeSubpath();
    shape = shape.united(leftGrip).united(rightGrip);

    QPainterPath holes;
    holes.addRoundedRect(QRectF(20.5, 15, 7, 22), 2, 2);
    holes.addRoundedRect(QRectF(13, 22.5, 22, 7), 2, 2);
    holes = holes.simplified();
    for (const QPointF centre : {QPointF(73, 16.5), QPointF(73, 35.5), QPointF(63.5, 26), QPointF(82.5, 26)})
        holes.addEllipse(centre, 4.2, 4.2);
    QPainterPath centreSlots;
    centreSlots.addRoundedRect(QRectF(42, 12, 6, 3), 1.5, 1.5);
    centreSlots.addRoundedRect(QRectF(52, 12, 6, 3), 1.5, 1.5);
    holes.addPath(centreSlots);
    shape = shape.subtracted(holes);

    QTransform transform;
    // Points are scaled first and moved second, although the calls read the other way round. In a
    // 76 x 50 box at the origin, the grid's middle (50, 32) lands on (38, 25).
    transform.translate(box.left(), box.top());
    transform.scale(box.width() / 100.0, box.height() / 64.0);
    return transform.map(shape);
}

void HeaderArt::paintEvent(QPaintEvent *)
{
    // Asking again here catches what no resize announces: a new pixel ratio, or a size voided by a
    // font change.
    preparePicture();
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_picture.result());
}

void HeaderArt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The size is known once the window is laid out, a moment before it is
    // mapped and painted: the picture is drawn meanwhile.
    preparePicture();
}

void HeaderArt::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The title and subtitle take the application font.
    if (event->type() == QEvent::FontChange) {
        // An invalid size never equals the widget's, so the next preparePicture starts a new
        // picture. A hidden widget needs no update, since it is painted when shown.
        m_pictureSize = QSize();
        if (isVisible())
            update();
    }
}

void HeaderArt::preparePicture()
{
    const qreal ratio = devicePixelRatioF();
    if (m_pictureSize == size() && m_pictureRatio == ratio && m_picture.isValid())
        return;
    // The key is stored when the work starts, not when it ends, so another call for the same size
    // keeps the running picture instead of starting a second one.
    m_pictureSize = size();
    m_pictureRatio = ratio;
    // Assigning drops the former future without stopping its worker, whose result then goes
    // unused. The symbol's future is shared by copying, so it serves later pictures too.
    m_picture = QtConcurrent::run(&HeaderArt::renderPicture, m_pictureSize, ratio, m_symbol);
}

QImage HeaderArt::renderPicture(QSize size, qreal ratio, QFuture<QImage> symbol)
{
    // At a ratio of 1.5, 580 x 150 becomes 870 x 225 pixels. Setting the ratio on the image lets
    // the drawing below stay in logical units.
    QImage image((QSizeF(size) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter layers(&image);
    layers.setRenderHint(QPainter::Antialiasing);
    layers.setRenderHint(QPainter::TextAntialiasing);
    paintLayers(layers, QSizeF(size), symbol.result());
    // Antialiased rounded clip: keep only what lies inside the rounded rectangle.
    QImage mask(image.size(), QImage::Format_ARGB32_Premultiplied);
    mask.setDevicePixelRatio(ratio);
    mask.fill(Qt::transparent);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.setPen(Qt::NoPen);
        maskPainter.setBrush(Qt::black);
        maskPainter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), cornerRadius, cornerRadius);
    }
    // DestinationIn multiplies what is already painted by the mask's alpha, so this must follow
    // all the layers, and the mask's colour does not matter.
    layers.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    layers.drawImage(QPointF(0, 0), mask);
    layers.end();
    return image;
}

void HeaderArt::paintSymbol(QPainter &painter, const QRectF &box)
{
    const QPainterPath controller = controllerPath(box);
    // Soft shadow of radius 6: widening strokes of a faint black build a falloff.
    for (int spread = 6; spread >= 1; --spread) {
        // A stroke reaches half its width beyond the outline, so the widest, 12, reaches 6. Just
        // outside the edge all six overlap to about 22% black; 5.5 away only one is left, at 4%.
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.04f), spread * 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(controller);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(controller);
}

QImage HeaderArt::renderSymbol(qreal ratio)
{
    const QSizeF size(symbolWidth + 2 * shadowMargin, symbolHeight + 2 * shadowMargin);
    QImage image((size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSymbol(painter, QRectF(shadowMargin, shadowMargin, symbolWidth, symbolHeight));
    return image;
}

void HeaderArt::paintLayers(QPainter &painter, const QSizeF &size, const QImage &symbol)
{
    const QRectF bounds(QPointF(0, 0), size);

    // 1. Corner-to-corner gradient, spread in unit space so its bands run
    //    parallel to the other diagonal whatever the aspect ratio.
    QLinearGradient gradient(QPointF(0, 0), QPointF(1, 1));
    gradient.setColorAt(0.0, QColor::fromRgbF(0.10f, 0.12f, 0.35f));
    gradient.setColorAt(0.5, QColor::fromRgbF(0.45f, 0.20f, 0.62f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0.95f, 0.50f, 0.35f));
    QBrush gradientBrush(gradient);
    gradientBrush.setTransform(QTransform::fromScale(size.width(), size.height()));
    painter.fillRect(bounds, gradientBrush);

    // 2. Six bars standing on the bottom edge, centred as a row.
    double rowWidth = barSpacing * (barCount - 1);
    for (int i = 0; i < barCount; ++i)
        rowWidth += barWidth(i);
    // The bars take 385 and the five gaps 90, so at a width of 580 the row starts at 52.5. Below
    // 475 the start is negative and the outer bars are cut.
    double x = (size.width() - rowWidth) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.25f));
    for (int i = 0; i < barCount; ++i) {
        const QRectF bar(x, size.height() - barHeight(i), barWidth(i), barHeight(i));
        painter.drawRoundedRect(bar, barRadius, barRadius);
        x += barWidth(i) + barSpacing;
    }

    // 3. Symbol and the two lines of text, centred as one row.
    const QFont titleFont = HeaderArt::titleFont();
    const QFont subtitleFont = Style::subheadline();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const double columnWidth = qMax(titleMetrics.horizontalAdvance(title), subtitleMetrics.horizontalAdvance(subtitle));
    const double columnHeight = titleMetrics.height() + columnSpacing + subtitleMetrics.height();
    const double contentWidth = symbolWidth + rowSpacing + columnWidth;
    const double left = (size.width() - contentWidth) / 2;
    const double middle = size.height() / 2;

    const QRectF symbolBox(left, middle - symbolHeight / 2, symbolWidth, symbolHeight);
    if (symbol.devicePixelRatio() == painter.device()->devicePixelRatioF()) {
        // Whole device pixels: the image is drawn unscaled.
        const qreal ratio = symbol.devicePixelRatio();
        const QPointF corner = symbolBox.topLeft() - QPointF(shadowMargin, shadowMargin);
        // Rounding is done in device pixels and then divided back: at a ratio of 1.5, an x of 88.3
        // becomes 132.45, then 132, and is drawn at 88. A fractional position would blur the
        // image.
        painter.drawImage(QPointF(std::round(corner.x() * ratio), std::round(corner.y() * ratio)) / ratio, symbol);
    } else {
        painter.save();
        // paintSymbol gets a box that starts at the margin, so the origin moves back by the same
        // margin to land the symbol on symbolBox.
        painter.translate(symbolBox.topLeft() - QPointF(shadowMargin, shadowMargin));
        paintSymbol(painter, QRectF(shadowMargin, shadowMargin, symbolWidth, symbolHeight));
        painter.restore();
    }

    const double textLeft = left + symbolWidth + rowSpacing;
    const double top = middle - columnHeight / 2;
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    // drawText takes the baseline, not the top of the line, so the ascent is added.
    painter.drawText(QPointF(textLeft, top + titleMetrics.ascent()), title);
    painter.setFont(subtitleFont);
    painter.setPen(QColor::fromRgbF(1, 1, 1, 0.85f));
    painter.drawText(QPointF(textLeft, top + titleMetrics.height() + columnSpacing + subtitleMetrics.ascent()), subtitle);
}
