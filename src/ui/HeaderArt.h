#pragma once

#include <QFuture>
#include <QImage>
#include <QWidget>

class QPainter;
class QPainterPath;

// The picture at the top of the window: a gradient, a row of bars on the
// bottom edge, the controller symbol and the title. Only draws.
class HeaderArt : public QWidget
{
    Q_OBJECT

public:
    static constexpr int artHeight = 150;
    static constexpr int cornerRadius = 16;

    explicit HeaderArt(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The game-controller silhouette, drawn with paths, fitted into box.
    [[nodiscard]] static QPainterPath controllerPath(const QRectF &box);
    // The rounded family for the title when the system has one, else the application font's.
    [[nodiscard]] static QFont titleFont();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintLayers(QPainter &painter, const QSizeF &size) const;
    // The symbol with its soft shadow, the symbol's box at (shadowMargin, shadowMargin).
    static void paintSymbol(QPainter &painter, const QRectF &box);
    [[nodiscard]] static QImage renderSymbol(qreal ratio);

    // Stroking the shadow is most of the drawing: it is rendered on a worker
    // while the window is built, ready for the first frame.
    QFuture<QImage> m_symbol;
};
