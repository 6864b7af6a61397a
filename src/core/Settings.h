#pragma once

#include "core/ResolutionChoice.h"

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class QSettings;

// How a value of each setting type is kept in the settings file. read gives
// nothing for a stored value it cannot take as one (absent, unreadable, another type).
namespace SettingFormat {

template <typename T>
[[nodiscard]] std::optional<T> read(const QVariant &stored);
template <typename T>
[[nodiscard]] QVariant write(const T &value);

template <>
std::optional<bool> read(const QVariant &stored);
template <>
QVariant write(const bool &value);
template <>
std::optional<ResolutionChoice> read(const QVariant &stored);
template <>
QVariant write(const ResolutionChoice &value);

} // namespace SettingFormat

// One persisted setting: its key in the settings file, its default and its value now.
template <typename T>
class Setting
{
public:
    Setting(QLatin1String key, T defaultValue)
        : m_key(key)
        , m_defaultValue(defaultValue)
        , m_value(std::move(defaultValue))
    {
    }

    [[nodiscard]] const QString &key() const { return m_key; }
    [[nodiscard]] const T &defaultValue() const { return m_defaultValue; }
    [[nodiscard]] const T &value() const { return m_value; }

    // A stored value as T; the default when it cannot be read as one.
    [[nodiscard]] T parse(const QVariant &stored) const
    {
        return SettingFormat::read<T>(stored).value_or(m_defaultValue);
    }

private:
    friend class Settings;

    QString m_key;
    T m_defaultValue;
    T m_value;
};

// The player's settings. Read once when made, tolerant of anything unreadable
// (the default then); written on every assignment, also when the value is
// unchanged, but changed only when it differs. GUI thread only.
class Settings : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1String fullscreenKey{"fullscreen"};
    static constexpr QLatin1String resolutionKey{"resolution"};

    explicit Settings(QObject *parent = nullptr);

    [[nodiscard]] bool fullscreen() const { return m_fullscreen.value(); }
    void setFullscreen(bool fullscreen);
    [[nodiscard]] ResolutionChoice resolution() const { return m_resolution.value(); }
    void setResolution(ResolutionChoice resolution);

    // Writes settings out and onto the disk itself: QSettings renames a new file
    // into place but flushes neither it nor its folder, so a power cut right
    // after could lose what was written. Failures only warn.
    static void syncDurably(QSettings &settings);

Q_SIGNALS:
    // A setting now holds another value; key names it in the settings file.
    void changed(const QString &key);

private:
    template <typename T>
    void store(Setting<T> &setting, T value);

    Setting<bool> m_fullscreen{fullscreenKey, false};
    Setting<ResolutionChoice> m_resolution{resolutionKey, ResolutionChoice::GameDefault};
};
