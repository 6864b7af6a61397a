// The reference of startup_bench: a bare Qt Widgets window, one QLabel, linked
// against Qt Widgets alone. Writes "first frame" on standard error once its
// first frame is out (ReferenceWindow.h).
#include "ReferenceWindow.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Lanternvale Platformer"));
    return ReferenceWindow::showAndRun(label);
}
