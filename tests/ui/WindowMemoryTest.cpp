// The window's size and place across starts, and its icon.
#include "UiTestKit.h"

#include "ui/MainWindow.h"
#include "ui/WindowMemory.h"

#include <QScreen>

namespace {

// Calls the static clamp with plain rectangles, so screen layouts the test machine doesn't have
// can be checked without opening a window. A frame that already fits, or an empty screen list,
// must come back unchanged.
TEST(WindowMemoryClamp, APlaceOnAScreenThatIsGoneComesBackOnOneThatIsThere)
{
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1280, 1024);
    const struct
    {
        const char *name;
        QRect frame;
        QList<QRect> screens;
        // With only the left screen, x 2000 becomes 1920 - 700 = 1220 and y stays 50. In the row
        // across the edge, the frame covers 220 columns of the left screen and 480 of the right,
        // so the right one wins: x rises to 1920 and y drops to 1024 - 800 = 224.
        QRect expected;
    } rows[] = {
        {"inside", {100, 100, 700, 800}, {left}, {100, 100, 700, 800}},
        {"on the second screen", {2000, 50, 700, 800}, {left, right}, {2000, 50, 700, 800}},
        {"the second screen is gone", {2000, 50, 700, 800}, {left}, {1220, 50, 700, 800}},
        {"far off", {-5000, -3000, 700, 800}, {left, right}, {0, 0, 700, 800}},
        {"across the edge, moved onto the screen it overlaps most", {1700, 300, 700, 800}, {left, right}, {1920, 224, 700, 800}},
        {"larger than the screen", {10, 10, 2500, 1400}, {left}, {0, 0, 1920, 1080}},
        {"no screens known", {5, 5, 700, 800}, {}, {5, 5, 700, 800}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WindowMemory::clamped(row.frame, row.screens), row.expected);
    }
}

// Inherits a SetUp that clears the settings before each test, so a place saved by one test can't
// reach the next.
class WindowMemoryTest : public UiTest
{
};

// Under the offscreen platform, with the settings file the launcher uses.
TEST_F(WindowMemoryTest, SizeAndPlaceComeBackAtTheNextStart)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QRect wanted(screen.topLeft() + QPoint(30, 20), QSize(ContentView::minimumContentWidth + 40, ContentView::minimumContentHeight + 10));
    // Cut to the available area, so that restoring has no reason to move or shrink it.
    wanted = wanted.intersected(screen);
    {
        MainWindow first(*model);
        first.show();
        first.setGeometry(wanted);
        ASSERT_TRUE(TestSupport::waitFor([&] { return first.geometry() == wanted; }));
        first.close();
    }
    // Built only after the first window is closed and destroyed, and never shown: the constructor
    // alone must restore the geometry.
    MainWindow second(*model);
    EXPECT_EQ(second.geometry(), wanted);
}

TEST_F(WindowMemoryTest, APlaceOffEveryScreenIsPulledBackOnOne)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        MainWindow first(*model);
        first.show();
        first.setGeometry(QRect(screen.right() + 4000, screen.bottom() + 4000, 640, 780));
        QApplication::processEvents();
        first.close();
    }
    MainWindow second(*model);
    // Any overlap passes; the whole window need not fit.
    EXPECT_TRUE(screen.intersects(second.geometry())) << "at " << second.geometry().x() << "," << second.geometry().y();
}

TEST_F(WindowMemoryTest, TheWindowHasTheLaunchersIconAtEverySizeItShips)
{
    MainWindow window(*model);
    // The icon follows the first frame.
    window.show();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !window.windowIcon().isNull(); }));
    const QIcon icon = window.windowIcon();
    for (const int size : {48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        // QIcon doesn't enlarge its pixmaps, so 256 fails if the largest picture is smaller.
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size));
    }
    // Not the style's stand-in: the picture is the launcher's own.
    const QImage shipped(QStringLiteral(LV_SOURCE_DIR "/data/icons/64/lanternvale-platformer.png"));
    ASSERT_FALSE(shipped.isNull());
    // QImage comparison also depends on the format, so both sides are converted to the same one.
    const QImage shown = icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_TRUE(shown == shipped.convertToFormat(QImage::Format_ARGB32_Premultiplied)) << "the 64-pixel picture is not the shipped one";
}

} // namespace
