#include "UiTestSupport.h"

#include "ui/LogView.h"
#include "ui/SelectableText.h"

#include <QPushButton>
#include <QScrollBar>

namespace {

class LogViewTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        model->setShowLog(true);
        QApplication::processEvents();
    }

    [[nodiscard]] LogView &log() const { return *panel().logView(); }
    [[nodiscard]] SelectableText &box() const { return *log().textBox(); }

    static QString expected(int first, int last)
    {
        QStringList lines;
        for (int i = first; i <= last; ++i)
            lines << QStringLiteral("line %1").arg(i);
        return lines.join(QLatin1Char('\n'));
    }
};

TEST_F(LogViewTest, ShowsTheLastThreeHundredLines)
{
    EXPECT_TRUE(box().toPlainText().isEmpty());
    EXPECT_EQ(box().height(), LogView::boxHeight);

    appendLines(300);
    EXPECT_EQ(box().toPlainText(), expected(0, 299));
    appendLines(1, 300);
    EXPECT_EQ(box().toPlainText(), expected(1, 300));
}

TEST_F(LogViewTest, CopyLogTakesTheWholeBufferNotTheShownLines)
{
    QTest::mouseClick(log().copyButton(), Qt::LeftButton);
    EXPECT_EQ(services.clipboard, QString());
    appendLines(350);
    QTest::mouseClick(log().copyButton(), Qt::LeftButton);
    EXPECT_EQ(services.clipboard, expected(0, 349));
}

// The box never scrolls on its own: wherever the user left it, it stays.
TEST_F(LogViewTest, KeepsTheUsersScrollPositionWhenLinesArrive)
{
    appendLines(200);
    QScrollBar *bar = box().verticalScrollBar();
    ASSERT_GT(bar->maximum(), 20);
    int next = 200;
    for (const int position : {0, bar->maximum() / 2, bar->maximum()}) {
        bar->setValue(position);
        appendLines(40, next);
        next += 40;
        EXPECT_EQ(bar->value(), position);
    }
}

TEST_F(LogViewTest, CollapsedLogCatchesUpWhenOpened)
{
    model->setShowLog(false);
    appendLines(5);
    model->setShowLog(true);
    QApplication::processEvents();
    EXPECT_EQ(box().toPlainText(), expected(0, 4));

    model->log().clear();
    ASSERT_TRUE(TestSupport::waitFor([this] { return model->log().lines().isEmpty(); }));
    EXPECT_TRUE(box().toPlainText().isEmpty());
}

TEST_F(LogViewTest, LongLinesWrapInsideTheBox)
{
    model->log().append(QString(2000, QLatin1Char('x')));
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->log().lines().isEmpty(); }));
    EXPECT_EQ(box().lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_GT(box().verticalScrollBar()->maximum(), 0);
}

} // namespace
