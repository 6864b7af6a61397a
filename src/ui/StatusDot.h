#pragma once

#include <QColor>
#include <QWidget>

// A filled circle 10 across in the status colour.
class StatusDot : public QWidget
{
    Q_OBJECT

public:
    static constexpr int diameter = 10;

    explicit StatusDot(QWidget *parent = nullptr);

    void setColor(const QColor &color);
    [[nodiscard]] QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};
