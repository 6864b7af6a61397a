// A second reference of startup_bench: the launcher's first frame built from plain
// Qt Widgets alone (linked against Qt Widgets only, no model, no data folder,
// nothing started): the same window size, the same texts in the same fonts and
// the same layout, a flat band where the header art goes. What the launcher
// takes beyond it is its own; what it takes beyond the bare window is the
// content. Writes "first frame" on standard error as startup_bare_window does.
#include "ReferenceWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds one widget tree under a stack-held scroll area, then passes it to
// ReferenceWindow::showAndRun, whose result becomes the exit code. Band paints itself with a
// single flat fill, while label() and scaled() turn strings and the application font into the text
// blocks that main() stacks in one column. No signal is connected here, so the buttons only take
// up space and paint. The QApplication has to come first, since fonts and widgets depend on it,
// and it outlives the window declared after it.
class Band : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x2c, 0x3e, 0x66));
    }
};

QFont scaled(double factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// The label is returned without a parent, so the caller must put it in a layout that leads to the
// window.
QLabel *label(const QString &text, const QFont &font)
{
    auto *result = new QLabel(text);
    result->setFont(font);
    result->setWordWrap(true);
    result->setTextFormat(Qt::PlainText);
    result->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QScrollArea window;
    // Lets the content follow the viewport's width, which the word-wrapped labels need to find
    // their height.
    window.setWidgetResizable(true);
    window.setFrameShape(QFrame::NoFrame);
    window.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    window.resize(620, 760);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    // The scroll area takes ownership of content, so widgets added to column later are deleted
    // with the window.
    window.setWidget(content);

    auto *band = new Band;
    // Band has no size hint of its own, so the height is fixed here; the column sets its width.
    band->setFixedHeight(150);
    column->addWidget(band);
    column->addWidget(label(QStringLiteral("A short platform/adventure demo project to teach how to create similar 2D games, "
                                           "inspired by lanternvales."),
                            scaled(1.0)));
    column->addWidget(label(QStringLiteral("MIT License \u00B7 Idris Calder (Brightforge)"), scaled(0.77)));
    column->addWidget(label(QStringLiteral("Controls"), scaled(1.0, QFont::Bold)));
    const char *controls[][2] = {{"Move", "A / D, or the left stick"},
                                 {"Jump", "Space or W, or the A button"},
                                 {"Grappling hook", "Left mouse button, or a shoulder button"},
                                 {"Aim", "Hold F, or use the right stick"},
                                 {"Restart", "Alt + R"}};
    for (const auto &[action, keys] : controls) {
        auto *row = new QHBoxLayout;
        QLabel *name = label(QString::fromUtf8(action), scaled(1.0, QFont::Medium));
        // The same fixed width in each row lines the keys up in a second column.
        name->setFixedWidth(120);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(label(QString::fromUtf8(keys), scaled(1.0)), 1, Qt::AlignTop);
        column->addLayout(row);
    }
    column->addWidget(label(QStringLiteral("The README has no controls list (see README); these come from the game's input "
                                           "settings."),
                            scaled(0.77)));

    column->addWidget(label(QStringLiteral("Not downloaded"), scaled(1.0, QFont::Bold)));
    column->addWidget(label(QStringLiteral("Downloads the game and the Godot engine once, about 40 MB for the engine plus "
                                           "the game's files. Nothing to type."),
                            scaled(0.92)));
    auto *play = new QPushButton(QStringLiteral("Play"));
    QFont playFont = QApplication::font();
    // A pixel size replaces the point size, so this text doesn't scale with the application font
    // as scaled() does.
    playFont.setPixelSize(24);
    playFont.setBold(true);
    play->setFont(playFont);
    play->setMinimumHeight(44);
    column->addWidget(play);
    auto *disclosure = new QToolButton;
    disclosure->setText(QStringLiteral("Show log"));
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(disclosure, 0, Qt::AlignLeading);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Settings\u2026")));
    buttons->addWidget(new QPushButton(QStringLiteral("About")));
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Takes up spare height, keeping the items above packed at the top.
    column->addStretch(1);

    return ReferenceWindow::showAndRun(window);
}
