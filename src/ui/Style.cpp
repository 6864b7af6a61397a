#include "ui/Style.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Style {

namespace {

// While a window is put together its layouts ask each word-wrapped label for its
// height at the same few widths again and again, and QLabel lays the text out
// anew for every question: the answers are kept until what they depend on changes.
class WrappedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    int heightForWidth(int width) const override
    {
        if (m_text != text() || m_margins != contentsMargins() || m_margin != margin() || m_indent != indent()
            || m_alignment != alignment() || m_wordWrap != wordWrap()) {
            m_heights.clear();
            m_text = text();
            m_margins = contentsMargins();
            m_margin = margin();
            m_indent = indent();
            m_alignment = alignment();
            m_wordWrap = wordWrap();
        }
        for (const auto &[known, height] : m_heights) {
            if (known == width)
                return height;
        }
        const int height = QLabel::heightForWidth(width);
        if (m_heights.size() == remembered)
            m_heights.removeFirst();
        m_heights.append({width, height});
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
            m_heights.clear();
            break;
        default:
            break;
        }
        QLabel::changeEvent(event);
    }

private:
    static constexpr qsizetype remembered = 4;

    mutable QList<std::pair<int, int>> m_heights;
    mutable QString m_text;
    mutable QMargins m_margins;
    mutable int m_margin = 0;
    mutable int m_indent = -1;
    mutable Qt::Alignment m_alignment;
    mutable bool m_wordWrap = false;
};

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

// Keeps a label's text in the palette's secondary colour when the palette
// changes, as when the desktop switches between light and dark: the colour set
// once would stay the old theme's. Setting an equal palette sends no event, so
// this settles after one round.
class SecondaryText : public QObject
{
public:
    explicit SecondaryText(QLabel *label) : QObject(label), m_label(label)
    {
        apply();
        label->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        QPalette palette = m_label->palette();
        const QColor wanted = palette.color(QPalette::PlaceholderText);
        if (palette.color(QPalette::WindowText) == wanted && m_label->testAttribute(Qt::WA_SetPalette))
            return;
        palette.setColor(QPalette::WindowText, wanted);
        m_label->setPalette(palette);
    }

    QLabel *m_label;
};

// A style sheet resolves the palette once, when it is set, and the widget then
// ignores its parent's new palettes: set it again once the parent has taken a
// new one, as when the desktop turns dark.
class SheetRefresher : public QObject
{
public:
    SheetRefresher(QWidget *widget, QString sheet) : QObject(widget), m_widget(widget), m_sheet(std::move(sheet))
    {
        m_widget->setStyleSheet(m_sheet);
        m_widget->installEventFilter(this);
        watchParent();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::ParentChange)
            watchParent();
        else if (watched == m_parent && event->type() == QEvent::PaletteChange && !m_pending) {
            // Queued: the change is still spreading to the parent's children.
            m_pending = true;
            QMetaObject::invokeMethod(this, &SheetRefresher::refresh, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void watchParent()
    {
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_widget->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    void refresh()
    {
        m_pending = false;
        m_widget->setStyleSheet(QString());
        m_widget->setStyleSheet(m_sheet);
    }

    QWidget *m_widget;
    QPointer<QWidget> m_parent;
    QString m_sheet;
    bool m_pending = false;
};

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

double contrast(const QColor &one, const QColor &other)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double a = luminance(one) + 0.05, b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

QColor inkOn(const QColor &background, const QColor &preferred)
{
    constexpr double readable = 4.5;
    if (contrast(preferred, background) >= readable)
        return preferred;
    const QColor black(Qt::black), white(Qt::white);
    return contrast(black, background) >= contrast(white, background) ? black : white;
}

QLabel *label(const QString &text, const QFont &font, QWidget *parent, const QString &objectName)
{
    auto *result = new WrappedLabel(parent);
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
    if (!label->findChild<SecondaryText *>(QString(), Qt::FindDirectChildrenOnly))
        new SecondaryText(label);
}

void setStyleSheetFollowingPalette(QWidget *widget, const QString &sheet)
{
    delete widget->findChild<SheetRefresher *>(QString(), Qt::FindDirectChildrenOnly);
    new SheetRefresher(widget, sheet);
}

void setLabelText(QLabel *label, const QString &text)
{
    // Every call of setAccessibleName tells assistive technology of a new name,
    // and the views refresh on several signals per change: one event per change.
    // QLabel tells of its new text itself only while it has no name of its own:
    // the name goes first when it is empty, last otherwise.
    if (label->accessibleName().isEmpty())
        setAccessibleName(label, text);
    if (label->text() != text)
        label->setText(text);
    setAccessibleName(label, text);
}

void setAccessibleName(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void setAccessibleDescription(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description)
        widget->setAccessibleDescription(description);
}

} // namespace Style
