#pragma once

#include <QDialog>

class LinkLabel;
class QLabel;
class QPushButton;

// The About sheet: credits, where the game and the engine come from, and what leaves the computer.
class AboutView : public QDialog
{
    Q_OBJECT

public:
    static constexpr int sheetWidth = 440;

    explicit AboutView(QWidget *parent = nullptr);

    // The game's repository page: the code host's address + "/brightforge-demos/cliffline-demo".
    [[nodiscard]] static QString repositoryAddress();

    [[nodiscard]] LinkLabel *repositoryLink() const { return m_link; }
    [[nodiscard]] QPushButton *doneButton() const { return m_done; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    LinkLabel *m_link;
    QPushButton *m_done;
};
