#pragma once

#include <QIcon>
#include <QMainWindow>

class AppModel;
class ContentView;

// The launcher's one window. Closing it, like Ctrl+Q, asks the model first; a long
// setup that ends while it is in the background is told by a desktop notification.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(AppModel &model, QWidget *parent = nullptr);

    [[nodiscard]] ContentView *contentView() const { return m_content; }

    // The icon theme's launcher icon, as installed; the one built in when no theme has it.
    [[nodiscard]] static QIcon icon();

    // Comes to the front for a later start, with what its desktop handed it:
    // the startup-notification id (X11) and the activation token (Wayland).
    void bringToFront(const QString &startupId, const QString &token);

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    AppModel &m_model;
    ContentView *m_content;
};
