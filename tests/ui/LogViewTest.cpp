#include "UiTestKit.h"

#include "ui/LogView.h"
#include "ui/SelectableText.h"

#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>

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

    // Waits until the store has published everything appended so far.
    void waitForPublication() const
    {
        ASSERT_TRUE(TestSupport::waitFor([this] { return model->log().lines() == model->log().tail(LogStore::maxLines); }));
    }

    // What the box shows when its text is set whole from the published lines.
    [[nodiscard]] QString setWhole() const
    {
        const QStringList lines = model->log().lines();
        QStringList shown;
        for (const QString &line : lines.mid(qMax<qsizetype>(0, lines.size() - LogView::shownLines)))
            shown << SelectableText::displayLine(line);
        QPlainTextEdit reference;
        reference.setPlainText(SelectableText::displayTail(shown.join(QLatin1Char('\n'))));
        return reference.toPlainText();
    }

    [[nodiscard]] QString topLine() const
    {
        return box().cursorForPosition(QPoint(2, 2)).block().text();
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
        // The same place in the shown lines, now holding newer ones, as when the text is set whole.
        EXPECT_EQ(topLine().toStdString(), QStringLiteral("line %1").arg(qMax(0, next - LogView::shownLines) + position).toStdString());
    }
}

// Appending lines to the box shows exactly what setting its text whole shows,
// whatever the lines hold: carriage returns (alone, doubled, before the line
// feed of a CR LF tool), paragraph separators, empty lines, lines over the
// length cap and so many long lines that the text cap cuts the box.
TEST_F(LogViewTest, AppendedLinesShowWhatSettingTheTextWholeShows)
{
    const QString huge(9000, QLatin1Char('h'));
    const QString wide(5000, QLatin1Char('w'));
    auto many = [](int count, const QString &stem) {
        QStringList lines;
        for (int i = 0; i < count; ++i)
            lines << stem.arg(i);
        return lines;
    };
    struct Batch
    {
        const char *what;
        QStringList lines;
        bool clearFirst = false;
    };
    const Batch batches[] = {
        {"one line", {"first"}},
        {"CR LF output", {"crlf one\r", "crlf two\r"}},
        {"after a line ending in CR", {"after"}},
        {"empty lines and separators", {"", "", "mid\rcarriage", QStringLiteral("para\u2029graph"), "ends\r"}},
        {"a lone CR", {"\r"}},
        {"doubled CR", {"x\r\r", "y"}},
        {"sliding the CR lines out", many(290, QStringLiteral("filler %1"))},
        {"a line over the length cap", {huge, "short"}},
        {"lines that reach the text cap", many(150, wide + QStringLiteral(" %1"))},
        {"short lines while capped", many(10, QStringLiteral("capped %1"))},
        {"most of the wide lines out", many(200, QStringLiteral("back %1"))},
        {"all of them out", many(120, QStringLiteral("whole %1\r"))},
        {"a few more", many(3, QStringLiteral("few %1"))},
        {"more than the box shows at once", many(400, QStringLiteral("flood %1"))},
        {"an empty first line", {""}, true},
        {"after it", {"a"}},
        {"a line ending in CR first", {"cr\r"}, true},
        {"after that", {"b"}},
    };
    for (const Batch &batch : batches) {
        if (batch.clearFirst)
            model->log().clear();
        for (const QString &line : batch.lines)
            model->log().append(line);
        waitForPublication();
        EXPECT_EQ(box().toPlainText(), setWhole()) << batch.what;
    }
}

// New lines are added to the box, not the whole text set again: the
// document changes by the new lines only, and a selection survives.
TEST_F(LogViewTest, NewLinesAreAppendedAndKeepTheSelection)
{
    appendLines(300);
    QTextCursor selection(box().document()->findBlockByNumber(100));
    selection.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    box().setTextCursor(selection);
    ASSERT_EQ(box().textCursor().selectedText(), QStringLiteral("line 100\u2029line 101"));

    QSignalSpy changes(box().document(), &QTextDocument::contentsChange);
    appendLines(5, 300);
    EXPECT_EQ(box().toPlainText(), expected(5, 304));
    EXPECT_EQ(box().textCursor().selectedText(), QStringLiteral("line 100\u2029line 101"));
    int added = 0;
    for (const QList<QVariant> &change : changes)
        added += change.at(2).toInt();
    EXPECT_LT(added, 100) << "the whole text was set again";
}

// Long lines fill the text cap long before 300 lines: the newest stay in view.
TEST_F(LogViewTest, UnderTheTextCapTheNewestLinesShow)
{
    for (int i = 0; i < 299; ++i)
        model->log().append(QString(2000, QLatin1Char('a' + i % 26)));
    model->log().append(QStringLiteral("Error: The game closed after 0 seconds (exit code 0), so it did not start properly."));
    waitForPublication();
    const QString shown = box().toPlainText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\nError: The game closed after 0 seconds (exit code 0), so it did not start properly.")))
        << shown.right(200).toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("\u2026 (earlier lines are not shown)\n"))) << shown.left(80).toStdString();
    EXPECT_LT(shown.size(), SelectableText::maxTextLength + 2 * SelectableText::maxLineLength);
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
