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
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Starts drawing the picture for the widget's size, unless it has been.
    void preparePicture();
    // The whole picture, clipped to the rounded rectangle. Safe on any thread.
    [[nodiscard]] static QImage renderPicture(QSize size, qreal ratio, QFuture<QImage> symbol);
    static void paintLayers(QPainter &painter, const QSizeF &size, const QImage &symbol);
    // The symbol with its soft shadow, the symbol's box at (shadowMargin, shadowMargin).
    static void paintSymbol(QPainter &painter, const QRectF &box);
    [[nodiscard]] static QImage renderSymbol(qreal ratio);

    // Stroking the shadow is most of the drawing: it is rendered on a worker
    // while the window is built, ready for the first frame.
    QFuture<QImage> m_symbol;
    // The picture for m_pictureSize at m_pictureRatio, drawn on a worker from
    // the moment the size is known, so that a frame only copies it.
    QFuture<QImage> m_picture;
    QSize m_pictureSize;
    qreal m_pictureRatio = 0;
};
