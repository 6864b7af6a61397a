#pragma once

#include "support/LogLine.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <deque>

class AppModel;
class LogStore;
class QPushButton;
class SelectableText;

// The last lines of the log in a small selectable box, and "Copy log". New lines
// are appended to the box as the store publishes them; the box is set whole only
// when most of it changes, when it opens, and while its text is over the length cap.
class LogView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shownLines = 300;
    static constexpr int boxHeight = 180;

    LogView(AppModel &model, LogStore &log, QWidget *parent = nullptr);

    // Sets the box again from the store's published lines.
    void refresh();

    [[nodiscard]] SelectableText *textBox() const { return m_text; }
    [[nodiscard]] QPushButton *copyButton() const { return m_copy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void linesAppended(const QList<LogLine> &lines);
    void cleared();
    void pushShown(const QString &text);
    void popShown();
    // Whether the box holds the shown lines whole, not cut at the text length cap.
    [[nodiscard]] bool fitsWhole() const;
    void setBoxFromShown();

    AppModel &m_model;
    LogStore &m_log;
    SelectableText *m_text;
    QPushButton *m_copy;
    // The lines in the box, oldest first, each cut for display; their characters in all.
    std::deque<QString> m_shown;
    qsizetype m_shownCharacters = 0;
    bool m_stale = true;
};
