#pragma once

#include <functional>

class QWidget;

// What waits for the window's first frame: everything the start-up can put
// off, so the window is on the screen as early as a bare one.
namespace FirstFrame {

// Set, it makes after() write "first frame" on standard error once the frame
// is out: the start-up benchmark waits for that line.
inline constexpr const char *reportVariable = "LANTERNVALE_REPORT_FIRST_FRAME";

// Runs work on the GUI thread once window has been shown, exposed and painted
// for the first time (or half a second after it was shown, if it was not
// exposed by then). Nothing runs if window goes before.
void after(QWidget &window, std::function<void()> work);

} // namespace FirstFrame
