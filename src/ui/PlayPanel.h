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
    // The failure report and the log view are made when first shown or asked for:
    // the window's first frame has neither.
    [[nodiscard]] QWidget *failureReport();
    [[nodiscard]] SelectableText *failureText();
    [[nodiscard]] QPushButton *copyButton();
    [[nodiscard]] QToolButton *logDisclosure() const { return m_disclosure; }
    [[nodiscard]] LogView *logView();

    // Presses Play when it is enabled: Return where the focus is on no button.
    void activateDefault();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void makeFailureReport();
    void makeLogView();

    AppModel &m_model;
    StatusDot *m_dot;
    QLabel *m_title;
    QLabel *m_detail;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    PlayButton *m_play;
    QPushButton *m_stop;
    QPushButton *m_cancel;
    QToolButton *m_disclosure;
    QWidget *m_failure = nullptr;
    SelectableText *m_failureText = nullptr;
    QPushButton *m_copy = nullptr;
    LogView *m_logView = nullptr;
};
