#pragma once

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

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    AppModel &m_model;
    ContentView *m_content;
};
