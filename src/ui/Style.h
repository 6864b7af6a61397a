#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// Text styles, system colours and small widget helpers shared by the views.
// Text styles are relative to the application font size, so they follow the
// user's desktop font setting.
namespace Style {

[[nodiscard]] QFont body();
[[nodiscard]] QFont headline();    // body size, bold
[[nodiscard]] QFont subheadline(); // 0.85
[[nodiscard]] QFont callout();     // 0.92
[[nodiscard]] QFont caption();     // 0.77
[[nodiscard]] QFont title2();      // 1.3, bold
[[nodiscard]] QFont monospacedCaption();
// A font of a fixed size in pixels (sizes given in points map 1:1 to pixels).
[[nodiscard]] QFont fixedSize(int pixels, bool bold = false);

[[nodiscard]] QColor gray();
[[nodiscard]] QColor blue();
[[nodiscard]] QColor green();
[[nodiscard]] QColor orange();
[[nodiscard]] QColor red();
// The palette's placeholder-text colour.
[[nodiscard]] QColor secondary(const QWidget *widget = nullptr);
// The palette's highlight.
[[nodiscard]] QColor accent(const QWidget *widget = nullptr);
[[nodiscard]] QColor withAlpha(QColor colour, double opacity);
// The contrast ratio of two opaque colours, 1 to 21, as the web's accessibility guidelines count it.
[[nodiscard]] double contrast(const QColor &one, const QColor &other);
// preferred when it reads on background (4.5:1), otherwise black or white, whichever reads better.
[[nodiscard]] QColor inkOn(const QColor &background, const QColor &preferred);

// A word-wrapping label whose accessible name follows its text.
QLabel *label(const QString &text, const QFont &font, QWidget *parent = nullptr, const QString &objectName = {});
// Gives label the secondary text colour, now and whenever the palette changes.
void makeSecondary(QLabel *label);
// Gives widget a style sheet that takes the palette's new colours whenever the
// application's palette changes (a bare style sheet keeps the first ones).
void setStyleSheetFollowingPalette(QWidget *widget, const QString &sheet);
// Sets the text and keeps the accessible name in step with it.
void setLabelText(QLabel *label, const QString &text);
// Set only when they differ: each set is an event for assistive technology.
void setAccessibleName(QWidget *widget, const QString &name);
void setAccessibleDescription(QWidget *widget, const QString &description);

} // namespace Style
