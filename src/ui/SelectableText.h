#pragma once

#include <QPlainTextEdit>
#include <QStringView>

// Read-only, selectable monospaced caption text in a scroll area with a
// visible scroll bar. Replacing the text keeps the scroll position, so the
// box never moves on its own while the user reads.
//
// Only a bounded amount is laid out: a line longer than maxLineLength is cut
// with a note saying how much was left out, and the whole text stops after
// maxTextLength characters. Laying out a line of megabytes freezes the window;
// the copy actions read the model, so what they copy stays exact.
class SelectableText : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr qsizetype maxLineLength = 4000;
    static constexpr qsizetype maxTextLength = 400000;
    static constexpr qsizetype cutSlack = 64;

    explicit SelectableText(QWidget *parent = nullptr);

    void setTextKeepingPosition(const QString &text);
    // The text as given, before cutting.
    [[nodiscard]] const QString &shownText() const { return m_text; }

    // line, cut to maxLineLength characters for display.
    [[nodiscard]] static QString displayLine(QStringView line);
    // text with every line cut, and no more than maxTextLength characters in all.
    [[nodiscard]] static QString displayText(QStringView text);
    // As displayText, but the cap keeps the last lines: a log's newest lines are
    // the ones that tell what happened, an error among them.
    [[nodiscard]] static QString displayTail(QStringView text);

private:
    QString m_text;
};
