#pragma once

#include <QScrollArea>

class AboutView;
class AppModel;
class HeaderArt;
class PlayPanel;
class QLabel;
class QPushButton;
class SettingsView;

// The window's content: header, summary, controls, play panel and the buttons
// that open the two sheets, all in one vertical scroll area.
class ContentView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int minimumContentWidth = 620;
    static constexpr int minimumContentHeight = 760;

    struct Control
    {
        QString action;
        QString keys;
    };
    [[nodiscard]] static const QList<Control> &controls();

    explicit ContentView(AppModel &model, QWidget *parent = nullptr);

    // Sets every widget from the model.
    void refresh();

    void openSettings();
    void openAbout();
    [[nodiscard]] bool showSettings() const;
    [[nodiscard]] bool showAbout() const;

    [[nodiscard]] HeaderArt *headerArt() const { return m_header; }
    [[nodiscard]] PlayPanel *playPanel() const { return m_panel; }
    // The sheets are made when first asked for: the first frame does without them.
    [[nodiscard]] SettingsView *settingsView() const;
    [[nodiscard]] AboutView *aboutView() const;
    [[nodiscard]] QPushButton *settingsButton() const { return m_settingsButton; }
    [[nodiscard]] QPushButton *aboutButton() const { return m_aboutButton; }

    // Return and Enter: the focused button is pressed, as everywhere on the
    // desktop; anywhere else they press Play, the window's default button.
    void pressReturn();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppModel &m_model;
    HeaderArt *m_header;
    QLabel *m_summary;
    QLabel *m_credit;
    PlayPanel *m_panel;
    QPushButton *m_settingsButton;
    QPushButton *m_aboutButton;
    mutable SettingsView *m_settings = nullptr;
    mutable AboutView *m_about = nullptr;
};
