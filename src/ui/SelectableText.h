#pragma once

#include <QPlainTextEdit>

// Read-only, selectable monospaced caption text in a scroll area with a
// visible scroll bar. Replacing the text keeps the scroll position, so the
// box never moves on its own while the user reads.
class SelectableText : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit SelectableText(QWidget *parent = nullptr);

    void setTextKeepingPosition(const QString &text);
    [[nodiscard]] const QString &shownText() const { return m_text; }

private:
    QString m_text;
};
