/*
 * Paints a rounded rectangle in one colour over the whole widget; the constructor puts the padding
 * into the layout's margins, so content added there stays clear of the edge.
 */
#include "ui/RoundedBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

RoundedBox::RoundedBox(QColor fill, int radius, int padding, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_radius(radius), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(0);
}

void RoundedBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}
