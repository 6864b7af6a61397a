#pragma once

#include <QWidget>

class AppModel;
class LogStore;
class QPushButton;
class SelectableText;

// The last lines of the log in a small selectable box, and "Copy log".
class LogView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int shownLines = 300;
    static constexpr int boxHeight = 180;

    LogView(AppModel &model, LogStore &log, QWidget *parent = nullptr);

    // Sets the box from the store's published lines.
    void refresh();

    [[nodiscard]] SelectableText *textBox() const { return m_text; }
    [[nodiscard]] QPushButton *copyButton() const { return m_copy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    AppModel &m_model;
    LogStore &m_log;
    SelectableText *m_text;
    QPushButton *m_copy;
    bool m_stale = true;
};
