#pragma once

#include <QWidget>

class AppModel;
class LogView;
class PlayButton;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class RoundedBox;
class SelectableText;
class StatusDot;

// The box that shows what the launcher is doing and holds Play, Stop, Cancel,
// the failure report and the log disclosure. Everything shown comes from the model.
class PlayPanel : public QWidget
{
    Q_OBJECT

public:
    explicit PlayPanel(AppModel &model, QWidget *parent = nullptr);

    // Sets every widget from the model.
    void refresh();

    [[nodiscard]] QColor statusColor() const;

    [[nodiscard]] StatusDot *statusDot() const { return m_dot; }
    [[nodiscard]] QLabel *titleLabel() const { return m_title; }
    [[nodiscard]] QLabel *detailLabel() const { return m_detail; }
    [[nodiscard]] QProgressBar *progressBar() const { return m_progress; }
    [[nodiscard]] QLabel *progressLabel() const { return m_progressText; }
    [[nodiscard]] PlayButton *playButton() const { return m_play; }
    [[nodiscard]] QPushButton *stopButton() const { return m_stop; }
    [[nodiscard]] QPushButton *cancelButton() const { return m_cancel; }
    [[nodiscard]] QWidget *failureReport() const { return m_failure; }
    [[nodiscard]] SelectableText *failureText() const { return m_failureText; }
    [[nodiscard]] QPushButton *copyButton() const { return m_copy; }
    [[nodiscard]] QToolButton *logDisclosure() const { return m_disclosure; }
    [[nodiscard]] LogView *logView() const { return m_logView; }

    // Return: presses Play when it is enabled.
    void activateDefault();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppModel &m_model;
    StatusDot *m_dot;
    QLabel *m_title;
    QLabel *m_detail;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    PlayButton *m_play;
    QPushButton *m_stop;
    QPushButton *m_cancel;
    QWidget *m_failure;
    SelectableText *m_failureText;
    QPushButton *m_copy;
    QToolButton *m_disclosure;
    LogView *m_logView;
};
