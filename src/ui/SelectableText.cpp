#include "ui/SelectableText.h"

#include "support/LogLine.h"

#include "ui/Style.h"
#include "ui/UiTexts.h"

#include <QScrollBar>

#include <vector>

SelectableText::SelectableText(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
    setFont(Style::monospacedCaption());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    // The tinted box behind shows through. Only the base is fixed, and it is
    // clear in every theme; a style sheet would freeze the text and scroll bar
    // colours of the theme at hand when the desktop turns dark or light.
    setBackgroundVisible(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette clear = palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        clear.setBrush(group, QPalette::Base, Qt::transparent);
    setPalette(clear);
}

QString SelectableText::displayLine(QStringView line)
{
    // The slack leaves a line that was cut once (with its note) as it is.
    if (line.size() <= maxLineLength + cutSlack)
        return line.toString();
    qsizetype cut = maxLineLength;
    // Never split a character made of two code units.
    if (line.at(cut - 1).isHighSurrogate())
        --cut;
    // A piece of a longer line keeps its mark at the end, where it can be seen.
    const QChar mark(logContinuationMark);
    const bool continues = line.endsWith(mark);
    return line.left(cut).toString()
        + UiTexts::charactersNotShown(line.size() - cut - (continues ? 1 : 0))
        + (continues ? QString(mark) : QString());
}

QString SelectableText::displayText(QStringView text)
{
    QString result;
    result.reserve(qMin(text.size(), maxTextLength + maxLineLength));
    qsizetype start = 0;
    while (start <= text.size()) {
        if (result.size() >= maxTextLength) {
            result += QStringLiteral("\u2026 (the rest is not shown)");
            break;
        }
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (start > 0)
            result += QLatin1Char('\n');
        result += displayLine(text.sliced(start, end - start));
        start = end + 1;
    }
    return result;
}

QString SelectableText::displayTail(QStringView text)
{
    // Newest first, until what is kept reaches the cap.
    std::vector<QString> kept;
    qsizetype size = 0;
    qsizetype end = text.size();
    bool cut = false;
    for (;;) {
        if (size >= maxTextLength) {
            cut = true;
            break;
        }
        // lastIndexOf counts a negative start from the end: none before the text's start.
        const qsizetype feed = end > 0 ? text.lastIndexOf(QLatin1Char('\n'), end - 1) : -1;
        QString line = displayLine(text.sliced(feed + 1, end - feed - 1));
        size += line.size() + (kept.empty() ? 0 : 1);
        kept.push_back(std::move(line));
        if (feed < 0)
            break;
        end = feed;
    }
    QString result;
    result.reserve(size + 64);
    if (cut)
        result += QStringLiteral("\u2026 (earlier lines are not shown)\n");
    for (auto line = kept.rbegin(); line != kept.rend(); ++line) {
        if (line != kept.rbegin())
            result += QLatin1Char('\n');
        result += *line;
    }
    return result;
}

void SelectableText::setTextKeepingPosition(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    QScrollBar *bar = verticalScrollBar();
    const int position = bar->value();
    setPlainText(displayText(text));
    bar->setValue(qMin(position, bar->maximum()));
}
