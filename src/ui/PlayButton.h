#pragma once

#include <QPushButton>

// The big Play button: a drawn play triangle as tall as the button's own font
// size and "Play" in 24 point bold, on an accent-coloured fill that takes all
// the width it is given.
class PlayButton : public QPushButton
{
    Q_OBJECT

public:
    static constexpr int minimumButtonHeight = 44;

    explicit PlayButton(QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QFont labelFont() const;
    [[nodiscard]] double triangleSize() const;
};
