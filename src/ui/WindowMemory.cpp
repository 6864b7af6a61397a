/*
 * Keeps a window's geometry as Qt's own byte array under one settings key. restore() lets Qt apply
 * the bytes first, then runs the result through clamped() and moves the window only if that
 * changed something.
 */
#include "ui/WindowMemory.h"

#include "core/Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

#include <algorithm>

namespace {

const QString key = QStringLiteral("windowGeometry");

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
}

qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect both = a.intersected(b);
    // Widened before multiplying, so a large area does not overflow int.
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

} // namespace

QRect WindowMemory::clamped(const QRect &frame, const QList<QRect> &available)
{
    if (available.isEmpty())
        return frame;
    const auto best = std::max_element(available.begin(), available.end(),
                                       [&](const QRect &a, const QRect &b) { return overlap(frame, a) < overlap(frame, b); });
    const QRect screen = overlap(frame, *best) > 0 ? *best : available.first();
    // Shrinking comes first: std::clamp below needs its lower bound not to exceed its upper one.
    QRect result(frame.topLeft(), frame.size().boundedTo(screen.size()));
    // QRect::right() is left + width - 1, hence the + 1. On a screen spanning 0 to 1919, an 800
    // wide frame at 1500 moves to 1120.
    result.moveLeft(std::clamp(result.left(), screen.left(), screen.right() - result.width() + 1));
    result.moveTop(std::clamp(result.top(), screen.top(), screen.bottom() - result.height() + 1));
    return result;
}

void WindowMemory::restore(QWidget &window)
{
    const QByteArray saved = settingsStore().value(key).toByteArray();
    if (saved.isEmpty() || !window.restoreGeometry(saved))
        return;
    // These states take their size from the screen, so there is nothing to clamp.
    if (window.isMaximized() || window.isFullScreen())
        return;
    QList<QRect> available;
    for (const QScreen *screen : QGuiApplication::screens())
        available << screen->availableGeometry();
    // The frame is not known before the window is shown; its client area stands in.
    const QRect inside = clamped(window.geometry(), available);
    if (inside != window.geometry())
        window.setGeometry(inside);
}

void WindowMemory::save(const QWidget &window)
{
    QSettings settings = settingsStore();
    settings.setValue(key, window.saveGeometry());
    Settings::syncDurably(settings);
}
