#pragma once

#include <QColor>
#include <QWidget>

class QBoxLayout;

// A box that paints a tinted rounded rectangle behind its content; the
// content sits inside the given padding.
class RoundedBox : public QWidget
{
    Q_OBJECT

public:
    RoundedBox(QColor fill, int radius, int padding, QWidget *parent = nullptr);

    // The vertical layout that holds the content.
    [[nodiscard]] QBoxLayout *contentLayout() const { return m_layout; }
    [[nodiscard]] QColor fill() const { return m_fill; }
    [[nodiscard]] int radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    int m_radius;
    QBoxLayout *m_layout;
};
