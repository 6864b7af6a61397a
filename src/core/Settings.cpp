/*
 * Loads the player's settings once at construction and writes each assignment straight back to
 * persistent storage. Values pass through per-type read and write conversions, where an unreadable
 * one gives way to the setting's default. Every store is flushed to the disk before listeners hear
 * of a changed value.
 */
#include "core/Settings.h"

#include "support/DurableFile.h"

#include <QSettings>
#include <QtGlobal>

namespace {

// Each call makes a new QSettings object, so reading and storing must both come through here to
// reach the same file.
QSettings settingsStore()
{
    return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
}

} // namespace

namespace SettingFormat {

template <>
std::optional<bool> read(const QVariant &stored)
{
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return stored.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Any number but zero counts as true, so 1 and 0.5 both do.
        return stored.toDouble() != 0;
    case QMetaType::QString: {
        // The INI backend hands every value back as text.
        const QString text = stored.toString().trimmed().toLower();
        // Trimmed and lowercased first, so " Yes " is true. Any other text is false rather than
        // unreadable, so the default is not used for it.
        return text == u"true" || text == u"yes" || text == u"1";
    }
    // An absent key arrives as an invalid QVariant and ends here, which makes parse() fall back to
    // the default.
    default:
        return std::nullopt;
    }
}

template <>
QVariant write(const bool &value)
{
    return value;
}

template <>
std::optional<ResolutionChoice> read(const QVariant &stored)
{
    // Checked before converting, as toString() would also turn a number into text.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return Resolution::fromText(stored.toString());
}

template <>
QVariant write(const ResolutionChoice &value)
{
    return Resolution::text(value);
}

} // namespace SettingFormat

Settings::Settings(QObject *parent)
    : QObject(parent)
{
    const QSettings settings = settingsStore();
    // Assigned directly, not through store(), so loading neither writes the file nor emits
    // changed().
    m_fullscreen.m_value = m_fullscreen.parse(settings.value(m_fullscreen.key()));
    m_resolution.m_value = m_resolution.parse(settings.value(m_resolution.key()));
}

void Settings::syncDurably(QSettings &settings)
{
    // setValue() may only have cached the value; status() tells of a failed write only once sync()
    // has tried it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning("Could not write the settings file %s.", qPrintable(settings.fileName()));
        return;
    }
    try {
        // The contents go first, then the folder entry that names the file.
        DurableFile::syncFile(settings.fileName());
        DurableFile::syncFolder(DurableFile::parentOf(settings.fileName()));
    } catch (const std::exception &error) {
        qWarning("The settings may not survive a power cut: %s", error.what());
    }
}

template <typename T>
void Settings::store(Setting<T> &setting, T value)
{
    QSettings settings = settingsStore();
    settings.setValue(setting.key(), SettingFormat::write(value));
    syncDurably(settings);
    // Compared only after the write, so an unchanged value is still saved but raises no signal.
    if (setting.m_value == value)
        return;
    setting.m_value = std::move(value);
    // Emitted last, so a slot that reads the setting already gets the new value.
    Q_EMIT changed(setting.key());
}

void Settings::setFullscreen(bool fullscreen)
{
    store(m_fullscreen, fullscreen);
}

void Settings::setResolution(ResolutionChoice resolution)
{
    store(m_resolution, resolution);
}
