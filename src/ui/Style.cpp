#include "ui/Style.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace Style {

namespace {

QFont scaled(double factor, bool bold = false)
{
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
    font.setBold(bold);
    return font;
}

QPalette paletteOf(const QWidget *widget)
{
    return widget ? widget->palette() : QApplication::palette();
}

} // namespace

QFont body() { return scaled(1.0); }
QFont headline() { return scaled(1.0, true); }
QFont subheadline() { return scaled(0.85); }
QFont callout() { return scaled(0.92); }
QFont caption() { return scaled(0.77); }
QFont title2() { return scaled(1.3, true); }

QFont monospacedCaption()
{
    QFont font = caption();
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

QFont fixedSize(int pixels, bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

QColor gray() { return QColor(0x8E, 0x8E, 0x93); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }

QColor secondary(const QWidget *widget) { return paletteOf(widget).color(QPalette::PlaceholderText); }
QColor accent(const QWidget *widget) { return paletteOf(widget).color(QPalette::Highlight); }

QColor withAlpha(QColor colour, double opacity)
{
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QLabel *label(const QString &text, const QFont &font, QWidget *parent, const QString &objectName)
{
    auto *result = new QLabel(parent);
    result->setFont(font);
    result->setWordWrap(true);
    result->setTextFormat(Qt::PlainText);
    result->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    if (!objectName.isEmpty())
        result->setObjectName(objectName);
    setLabelText(result, text);
    return result;
}

void makeSecondary(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary(label));
    label->setPalette(palette);
}

void setLabelText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    label->setAccessibleName(text);
}

} // namespace Style
