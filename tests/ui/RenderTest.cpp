// Writes a picture of the window in every state into <build>/renders/, for
// looking at the layout, in the light palette and again in a dark one (the
// "-dark" pictures). Each picture is also checked to be non-empty.
#include "UiTestKit.h"

#include "ui/AboutView.h"
#include "ui/ColorSchemePortal.h"
#include "ui/PlayButton.h"
#include "ui/SegmentButton.h"
#include "ui/SettingsView.h"
#include "ui/Style.h"
#include "testlib/WindowWaits.h"

#include <QAbstractButton>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The weights add up to 1,
// green counting most because the eye is most sensitive to it.
double luminance(const QColor &colour)
{
    // Undoes the sRGB curve, with a straight line near black and a power above it: a channel of
    // 0.5 becomes about 0.214.
    const auto channel = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of text over an opaque background, the text's own opacity laid over it first.
double contrast(const QColor &text, const QColor &background)
{
    const double a = text.alphaF();
    // Half-transparent black on white is seen as mid grey, so it must count as a ratio of about 4
    // and not as the 21 of solid black.
    const QColor laid = QColor::fromRgbF(static_cast<float>(text.redF() * a + background.redF() * (1 - a)),
                                         static_cast<float>(text.greenF() * a + background.greenF() * (1 - a)),
                                         static_cast<float>(text.blueF() * a + background.blueF() * (1 - a)));
    // The 0.05 keeps the divisor above zero for black; black on white gives 1.05 / 0.05 = 21.
    const double one = luminance(laid) + 0.05, other = luminance(background) + 0.05;
    return std::max(one, other) / std::min(one, other);
}

// Judges colours in two ways. expectReadable asks the palettes, which is quick and covers each
// shown label; measure reads the rendered pixels, and so also sees what a style sheet or a
// widget's own painting puts there.
class RenderTest : public UiTest
{
protected:
    static QString folder()
    {
        // The path is joined from two literals at compile time, so LV_BINARY_DIR must be a string
        // literal. mkpath also succeeds when the folder exists.
        const QString path = QStringLiteral(LV_BINARY_DIR "/renders");
        QDir().mkpath(path);
        return path;
    }

    void save(QWidget &widget, const QString &name)
    {
        // Pending layout and style changes must be worked off first, or the picture shows the
        // state before.
        QApplication::processEvents();
        const QPixmap picture = widget.grab();
        // A failed ASSERT leaves only this function; the caller goes on to the next picture.
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(picture.save(folder() + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
    }

    // The whole content, not only what the viewport shows.
    void saveContent(const QString &name)
    {
        QApplication::processEvents();
        save(*view, name);
        // The scroll area's inner widget is grabbed at its full height. In the dark run "05-ready"
        // thus gives 05-ready-dark.png and 05-ready-dark-full.png.
        save(*view->widget(), name + QStringLiteral("-full"));
    }

    // Every text shown in window reads against the window's background.
    static void expectReadable(QWidget &window)
    {
        // Everything below is held against this one colour; a button's own fill is seen only by
        // measure.
        const QColor background = window.palette().color(QPalette::Window);
        for (QLabel *label : window.findChildren<QLabel *>()) {
            if (!label->isVisibleTo(&window) || label->text().isEmpty())
                continue;
            // A disabled label is drawn from another colour group, and has to stay readable in
            // that one too.
            const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
            EXPECT_GE(contrast(label->palette().color(group, label->foregroundRole()), background), 3.0)
                << label->objectName().toStdString() << ": " << label->text().left(40).toStdString();
        }
        for (QAbstractButton *button : window.findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(&window) || !button->isEnabled())
                continue;
            EXPECT_GE(contrast(button->palette().color(QPalette::ButtonText), background), 3.0) << button->objectName().toStdString();
        }
        for (QPlainTextEdit *text : window.findChildren<QPlainTextEdit *>()) {
            if (!text->isVisibleTo(&window))
                continue;
            EXPECT_GE(contrast(text->palette().color(QPalette::Text), background), 3.0) << text->objectName().toStdString();
        }
    }

    void renderEveryState(const QString &suffix);

    struct Measured
    {
        QColor background;
        QColor ink;
    };

    // In picture's area, the commonest colour and the colour that differs most from it.
    static Measured measure(const QImage &picture, const QRect &area)
    {
        // Counts the pixels of each colour. Text covers less than what lies behind it, so the
        // commonest colour is the background; the smoothed edges of letters lie between the two,
        // so the most distant colour is the ink.
        QHash<QRgb, int> counts;
        // Keeps pixel() inside the picture. If nothing is left, the loops do not run and both
        // colours come back as black.
        const QRect inside = area.intersected(picture.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            // right() and bottom() are the last pixels inside a QRect, hence <=. Alpha is forced
            // to opaque so that it cannot split one colour into several entries.
            for (int x = inside.left(); x <= inside.right(); ++x)
                ++counts[picture.pixel(x, y) | 0xFF000000u];
        }
        QRgb commonest = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                commonest = it.key();
            }
        }
        // Starts from the background itself, so an area of a single colour returns ink equal to
        // background.
        QColor ink = QColor::fromRgb(commonest);
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (Style::contrast(QColor::fromRgb(it.key()), QColor::fromRgb(commonest)) > Style::contrast(ink, QColor::fromRgb(commonest)))
                ink = QColor::fromRgb(it.key());
        }
        return {QColor::fromRgb(commonest), ink};
    }

    // The area of widget in a picture of top.
    static QRect areaIn(QWidget *widget, QWidget *top)
    {
        // top must be an ancestor of widget and the very widget that was grabbed, or the rectangle
        // points at the wrong place in the picture.
        return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    }

    void measureContrast(const QString &scheme);
};

// Walks one window through the states in order, each setState replacing the one before. The suffix
// keeps the pictures of one palette from overwriting those of another.
void RenderTest::renderEveryState(const QString &suffix)
{
    const auto shootContent = [&](const QString &name) {
        this->saveContent(name + suffix);
        expectReadable(*view);
    };
    const auto shoot = [&](QWidget &widget, const QString &name) {
        this->save(widget, name + suffix);
        expectReadable(widget);
    };

    const QString step1 = QStringLiteral("Step 1 of 4 \u00B7 Downloading the game from GitHub\u2026");
    shootContent(QStringLiteral("01-not-downloaded"));
    ModelTestAccess::setState(*model, Phase::Kind::Downloading, step1, 0.42, QStringLiteral("16.8 MB of 40.1 MB \u00B7 3.2 MB/s"));
    shootContent(QStringLiteral("02-downloading-determinate"));
    // The same step without a fraction, which turns the bar from 42 percent to busy.
    ModelTestAccess::setState(*model, Phase::Kind::Downloading, step1);
    shootContent(QStringLiteral("03-downloading-indeterminate"));
    ModelTestAccess::setState(*model, Phase::Kind::SettingUp, QStringLiteral("Step 3 of 4 \u00B7 Importing the game's assets (12 left)\u2026"));
    shootContent(QStringLiteral("04-setting-up"));
    ModelTestAccess::setState(*model, Phase::Kind::Ready);
    shootContent(QStringLiteral("05-ready"));
    ModelTestAccess::setState(*model, Phase::Kind::Playing, {}, {}, {}, {}, true);
    shootContent(QStringLiteral("06-playing-starting"));
    ModelTestAccess::setState(*model, Phase::Kind::Playing);
    shootContent(QStringLiteral("07-playing-confirmed"));

    QStringList report{QStringLiteral("What happened: The game could not be downloaded (HTTP 404)."), QString(),
                       QStringLiteral("Last log lines:")};
    // Long lines in large number, so the picture shows both wrapping and a report that overflows
    // its box.
    for (int i = 0; i < 30; ++i)
        report << QStringLiteral("engine line %1: ERROR: some long engine message that goes on and on to show wrapping").arg(i);
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("The game could not be downloaded (HTTP 404).")), {}, {}, {},
                              report.join(QLatin1Char('\n')));
    shootContent(QStringLiteral("08-needs-with-report"));

    // Leaving out the report argument also drops the failure report before the log is opened.
    ModelTestAccess::setState(*model, Phase::Kind::Ready);
    appendLines(301);
    model->setShowLog(true);
    shootContent(QStringLiteral("09-log-open-301-lines"));
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    // Only the visible part changes by scrolling; the full content was already saved in the step
    // before.
    shoot(*view, QStringLiteral("09-log-open-301-lines-scrolled"));

    model->setShowLog(false);
    // Gives the settings an installed size to show, so it must be written before they open.
    TestSupport::writeFile(Paths::engineFolder() + QStringLiteral("/engine.bin"), QByteArray(2500000, 'e'));
    // open() returns at once, where exec() would hold the test until the dialog closed.
    view->settingsView()->open();
    ASSERT_TRUE(TestSupport::waitForExposed(view->settingsView()));
    // The size arrives some time after opening; a picture taken earlier could lack it.
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));
    shoot(*view->settingsView(), QStringLiteral("10-settings"));
    // Closed again so that the next dialog does not open on top of it.
    view->settingsView()->accept();

    view->aboutView()->open();
    ASSERT_TRUE(TestSupport::waitForExposed(view->aboutView()));
    shoot(*view->aboutView(), QStringLiteral("11-about"));
    view->aboutView()->accept();
}

// Measured on the rendered pixels: large text 3:1, small text 4.5:1, the chosen
// window mode 3:1 against the other.
void RenderTest::measureContrast(const QString &scheme)
{
    SCOPED_TRACE(scheme.toStdString());
    ModelTestAccess::setState(*model, Phase::Kind::Ready);
    QApplication::processEvents();
    QWidget *content = view->widget();
    // The content widget rather than the view, so labels scrolled out of sight are in the picture
    // too.
    const QImage window = content->grab().toImage();

    // Six pixels are trimmed from each side to keep the button's edge and the window behind it
    // from being taken for ink.
    const Measured play = measure(window, areaIn(panel().playButton(), content).adjusted(6, 6, -6, -6));
    EXPECT_GE(Style::contrast(play.ink, play.background), 3.0) << "Play: " << play.ink.name().toStdString() << " on "
                                                               << play.background.name().toStdString();
    // Found by object name, so renaming one of these labels in the window breaks this check.
    for (const char *name : {"statusDetail", "licenseText", "controlsNote", "controlKeys"}) {
        auto *label = content->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        const Measured hint = measure(window, areaIn(label, content));
        EXPECT_GE(Style::contrast(hint.ink, hint.background), 4.5)
            << name << ": " << hint.ink.name().toStdString() << " on " << hint.background.name().toStdString();
    }

    SettingsView &sheet = *view->settingsView();
    sheet.open();
    ASSERT_TRUE(TestSupport::waitForExposed(&sheet));
    QApplication::processEvents();
    const QImage sheetPicture = sheet.grab().toImage();
    for (const char *name : {"appliesNote", "updateNote"}) {
        auto *label = sheet.findChild<QLabel *>(QString::fromLatin1(name));
        const Measured hint = measure(sheetPicture, areaIn(label, &sheet));
        EXPECT_GE(Style::contrast(hint.ink, hint.background), 4.5)
            << name << ": " << hint.ink.name().toStdString() << " on " << hint.background.name().toStdString();
    }
    // The lines below take the windowed button as the chosen one, so the comparison means nothing
    // unless it is checked.
    ASSERT_TRUE(sheet.windowedButton()->isChecked());
    const Measured chosen = measure(sheetPicture, areaIn(sheet.windowedButton(), &sheet).adjusted(4, 4, -4, -4));
    const Measured other = measure(sheetPicture, areaIn(sheet.fullscreenButton(), &sheet).adjusted(4, 4, -4, -4));
    // Fill against fill: the choice has to be visible without reading the labels.
    EXPECT_GE(Style::contrast(chosen.background, other.background), 3.0)
        << "chosen " << chosen.background.name().toStdString() << ", other " << other.background.name().toStdString();
    EXPECT_GE(Style::contrast(chosen.ink, chosen.background), 4.5) << "the chosen segment's label";
    EXPECT_GE(Style::contrast(other.ink, other.background), 4.5) << "the other segment's label";
    sheet.accept();
}

TEST_F(RenderTest, TextAndTheChosenSegmentMeetTheContrastGuidelinesInBothSchemes)
{
    // The palette belongs to the whole application, so it is put back for tests that run later in
    // the same process.
    const QPalette before = QApplication::palette();
    ColorSchemePortal::useReadablePalette();
    QApplication::processEvents();
    measureContrast(QStringLiteral("light"));
    QApplication::setPalette(ColorSchemePortal::darkPalette());
    QApplication::processEvents();
    // Can run again on the same window because it sets Ready itself and closes the settings at its
    // end.
    measureContrast(QStringLiteral("dark"));
    // Reached even when an ASSERT in measureContrast fails, since that returns only from the
    // helper.
    QApplication::setPalette(before);
}

TEST_F(RenderTest, EveryState)
{
    renderEveryState({});
}

// The desktop turns dark while the window is open: nothing keeps a colour of the light theme.
TEST_F(RenderTest, EveryStateInADarkPalette)
{
    const QPalette light = QApplication::palette();
    // Set after the fixture has built the window, so this checks a live switch and not a start in
    // the dark.
    QApplication::setPalette(ColorSchemePortal::darkPalette());
    // Widgets with a style sheet take the new colours a turn of the loop later.
    QApplication::processEvents();
    renderEveryState(QStringLiteral("-dark"));
    QApplication::setPalette(light);
}

} // namespace
