#pragma once

#include <QRadioButton>

// One option of a segmented choice: a radio button, so that assistive technology
// hears one choice of several and its actions check it as a click does, drawn as
// a push button. The chosen one is filled with the accent colour.
class SegmentButton : public QRadioButton
{
    Q_OBJECT

public:
    explicit SegmentButton(const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    [[nodiscard]] bool hitButton(const QPoint &position) const override;
    void paintEvent(QPaintEvent *event) override;
};
