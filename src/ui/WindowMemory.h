#pragma once

#include <QList>
#include <QRect>

class QWidget;

// The main window's size and place across starts, kept in the settings file next to
// the player's settings. A place on a screen that is gone comes back on one that is there.
namespace WindowMemory {

// Puts window where it was when it was last saved, clamped to the screens there are now.
void restore(QWidget &window);
void save(const QWidget &window);

// frame moved (and shrunk when it must) so that it lies inside one of available:
// the one it overlaps most, else the first. Unchanged when it lies inside one already.
[[nodiscard]] QRect clamped(const QRect &frame, const QList<QRect> &available);

} // namespace WindowMemory
