#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

// Whether a program needs an X11 display, and whether the display that DISPLAY
// names answers. The official Godot 3 builds are X11 programs, the import run
// included: without a display they end at once with exit code 255.
namespace X11Display {

// Returns up to length bytes at offset (fewer at the end of the file).
using Reader = std::function<QByteArray(qint64 offset, qint64 length)>;

// The libraries a 64-bit little-endian ELF program names as needed (DT_NEEDED),
// read through read; empty for anything else. Bounded whatever the file claims.
[[nodiscard]] QList<QByteArray> neededLibraries(qint64 fileSize, const Reader &read);

// True when program links the X11 client library. A program that does not
// (a headless build, a script) or cannot be read is not known to need one.
[[nodiscard]] bool neededBy(const QString &program);

// True when an X server accepts a connection at display, a DISPLAY value such
// as ":0", "unix:1.0", "localhost:10.0" or "host:0": the local socket of that
// number (abstract, then /tmp/.X11-unix/XN), else TCP port 6000 + N within a
// few seconds. An empty or malformed value is false. Blocks: not for the GUI thread.
[[nodiscard]] bool reachable(const QByteArray &display);

} // namespace X11Display
