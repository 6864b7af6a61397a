#include "UiTestKit.h"

#include "support/LogLine.h"
#include "ui/LogView.h"
#include "ui/SelectableText.h"

#include <QPushButton>
#include <QTextDocument>

// A line of megabytes in the log or the failure report must not be laid out in
// full (that froze the window for minutes), while the copy buttons still copy
// the exact text.
namespace {

struct LongText
{
    const char *name;
    qsizetype length;
};

class LongTextTest : public UiTest, public ::testing::WithParamInterface<LongText>
{
protected:
    // "head", then the given number of characters in all, then a short last line.
    static QString hugeText(qsizetype length)
    {
        QString text = QStringLiteral("head");
        text += QString(length - text.size(), QLatin1Char('x'));
        return text;
    }

    // What is laid out stays near the caps whatever came in.
    static void expectBounded(const SelectableText &box, const QString &firstLine)
    {
        const QString shown = box.toPlainText();
        EXPECT_LT(box.document()->characterCount(), SelectableText::maxTextLength + 2 * SelectableText::maxLineLength);
        const QString first = shown.section(QLatin1Char('\n'), 0, 0);
        EXPECT_LT(first.size(), SelectableText::maxLineLength + 100);
        EXPECT_TRUE(first.startsWith(firstLine.left(SelectableText::maxLineLength))) << first.left(80).toStdString();
        EXPECT_TRUE(first.contains(QStringLiteral("%1 more characters not shown").arg(firstLine.size() - SelectableText::maxLineLength))) << first.right(80).toStdString();
    }
};

TEST_P(LongTextTest, LogShowsACutLineAndCopiesItWhole)
{
    const QString line = hugeText(GetParam().length);
    model->setShowLog(true);
    model->log().append(line);
    model->log().append(QStringLiteral("after"));
    ASSERT_TRUE(TestSupport::waitFor([this] { return model->log().lines().size() == 2; }));
    QApplication::processEvents();

    SelectableText &box = *panel().logView()->textBox();
    expectBounded(box, line);
    EXPECT_TRUE(box.toPlainText().endsWith(QStringLiteral("\nafter")));

    QTest::mouseClick(panel().logView()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(services.clipboard.size(), line.size() + 6);
    EXPECT_EQ(services.clipboard, line + QStringLiteral("\nafter"));
}

TEST_P(LongTextTest, FailureReportShowsACutLineAndCopiesItWhole)
{
    const QString report = hugeText(GetParam().length) + QStringLiteral("\nlast line");
    ModelTestAccess::setState(*model, Phase::needs(QStringLiteral("It broke.")), {}, {}, {}, report);
    QApplication::processEvents();

    SelectableText &box = *panel().failureText();
    expectBounded(box, report.section(QLatin1Char('\n'), 0, 0));
    EXPECT_TRUE(box.toPlainText().endsWith(QStringLiteral("\nlast line")));

    QTest::mouseClick(panel().copyButton(), Qt::LeftButton);
    EXPECT_EQ(services.clipboard, report);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LongTextTest,
                         ::testing::Values(LongText{"OneMegabyte", 1 << 20}, LongText{"TwentyMegabytes", 20 << 20}),
                         [](const auto &info) { return std::string(info.param.name); });

// A piece of a child's endless line is cut for display like any long line and still shows that it goes on.
TEST(DisplayText, APieceOfALongerLineKeepsItsMark)
{
    const QChar mark(logContinuationMark);
    const QString piece = QString(2 * SelectableText::maxLineLength, u'x') + mark;
    const QString shown = SelectableText::displayLine(piece);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(%1 more characters not shown)").arg(SelectableText::maxLineLength) + mark))
        << shown.right(80).toStdString();
    EXPECT_LT(shown.size(), SelectableText::maxLineLength + SelectableText::cutSlack);
}

// Many lines: the whole text stops at the cap and says so; lines at the cap are kept whole.
TEST(DisplayText, CutsLinesAndTheWhole)
{
    const QString exact(SelectableText::maxLineLength + SelectableText::cutSlack, QLatin1Char('y'));
    EXPECT_EQ(SelectableText::displayLine(exact), exact);
    EXPECT_EQ(SelectableText::displayText(QStringLiteral("a\n\nb\n")), QStringLiteral("a\n\nb\n"));
    EXPECT_EQ(SelectableText::displayText(QString()), QString());

    // A character of two code units straddling the cut stays whole.
    QString pair = QString(SelectableText::maxLineLength - 1, QLatin1Char('z')) + QString::fromUcs4(U"\U0001F600")
                   + QString(SelectableText::cutSlack, QLatin1Char('t'));
    const QString cutPair = SelectableText::displayLine(pair);
    EXPECT_TRUE(cutPair.startsWith(pair.left(SelectableText::maxLineLength - 1) + QLatin1Char(' '))) << cutPair.right(60).toStdString();

    QStringList many;
    for (int i = 0; i < 2000; ++i)
        many << QString(SelectableText::maxLineLength, QLatin1Char('m'));
    const QString shown = SelectableText::displayText(many.join(QLatin1Char('\n')));
    EXPECT_LT(shown.size(), SelectableText::maxTextLength + 2 * SelectableText::maxLineLength);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("(the rest is not shown)")));

    // The log's cap keeps the newest lines instead, and says what went above.
    for (const QString &text : {QStringLiteral("a\n\nb\n"), QStringLiteral("\nb"), QString(), QStringLiteral("\n")})
        EXPECT_EQ(SelectableText::displayTail(text), SelectableText::displayText(text)) << text.toStdString();
    many.append(QStringLiteral("newest"));
    const QString tail = SelectableText::displayTail(many.join(QLatin1Char('\n')));
    EXPECT_LT(tail.size(), SelectableText::maxTextLength + 2 * SelectableText::maxLineLength);
    EXPECT_TRUE(tail.startsWith(QStringLiteral("\u2026 (earlier lines are not shown)\nmmm")));
    EXPECT_TRUE(tail.endsWith(QStringLiteral("\nnewest")));
}

} // namespace
