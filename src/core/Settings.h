#pragma once

#include "core/ResolutionChoice.h"

#include <QString>
#include <QVariant>

#include <array>

class QSettings;

// The player's settings: one table of keys, types and defaults. Read once when
// made, tolerant of anything unreadable (the default then); written on every
// assignment, also when the value is unchanged. GUI thread only.
class Settings
{
public:
    enum class Key { Fullscreen, Resolution };
    enum class Type { Bool, Text };

    struct Entry
    {
        Key key;
        QString name;   // the key in the settings file
        Type type;
        QVariant value; // the default
    };

    static const std::array<Entry, 2> &table();

    Settings();

    [[nodiscard]] bool fullscreen() const;
    void setFullscreen(bool fullscreen);
    [[nodiscard]] ResolutionChoice resolution() const;
    void setResolution(ResolutionChoice resolution);

    // Writes settings out and onto the disk itself: QSettings renames a new file
    // into place but flushes neither it nor its folder, so a power cut right
    // after could lose what was written. Failures only warn.
    static void syncDurably(QSettings &settings);

    // A stored value as the table's type reads it; the default when it cannot.
    [[nodiscard]] static QVariant parse(const Entry &entry, const QVariant &stored);

private:
    [[nodiscard]] const QVariant &value(Key key) const;
    void store(Key key, QVariant value);

    std::array<QVariant, 2> m_values;
};
