/*
 * Keeps one colour and paints it as a smooth disc that fills the fixed square; setting the colour
 * already held asks for no repaint.
 */
#include "ui/StatusDot.h"

#include <QPainter>

StatusDot::StatusDot(QWidget *parent) : QWidget(parent)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
