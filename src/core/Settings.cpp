#include "core/Settings.h"

#include "support/DurableFile.h"

#include <QSettings>
#include <QtGlobal>

namespace {

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
}

// A stored Boolean; anything else (absent, unreadable) is the default.
QVariant storedBool(const QVariant &value, const QVariant &fallback)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // The INI backend hands every value back as text.
        const QString text = value.toString().trimmed().toLower();
        return text == u"true" || text == u"yes" || text == u"1";
    }
    default:
        return fallback;
    }
}

std::size_t indexOf(Settings::Key key)
{
    return static_cast<std::size_t>(key);
}

} // namespace

const std::array<Settings::Entry, 2> &Settings::table()
{
    // In the order of Key.
    static const std::array<Entry, 2> entries{{
        {Key::Fullscreen, QStringLiteral("fullscreen"), Type::Bool, false},
        {Key::Resolution, QStringLiteral("resolution"), Type::Text, QString()},
    }};
    return entries;
}

QVariant Settings::parse(const Entry &entry, const QVariant &stored)
{
    switch (entry.type) {
    case Type::Bool:
        return storedBool(stored, entry.value);
    case Type::Text:
        return stored.typeId() == QMetaType::QString ? stored : entry.value;
    }
    return entry.value;
}

Settings::Settings()
{
    const QSettings settings = settingsStore();
    for (const Entry &entry : table())
        m_values[indexOf(entry.key)] = parse(entry, settings.value(entry.name));
}

const QVariant &Settings::value(Key key) const
{
    return m_values[indexOf(key)];
}

void Settings::syncDurably(QSettings &settings)
{
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning("Could not write the settings file %s.", qPrintable(settings.fileName()));
        return;
    }
    try {
        DurableFile::syncFile(settings.fileName());
        DurableFile::syncFolder(DurableFile::parentOf(settings.fileName()));
    } catch (const std::exception &error) {
        qWarning("The settings may not survive a power cut: %s", error.what());
    }
}

void Settings::store(Key key, QVariant value)
{
    QSettings settings = settingsStore();
    settings.setValue(table()[indexOf(key)].name, value);
    syncDurably(settings);
    m_values[indexOf(key)] = std::move(value);
}

bool Settings::fullscreen() const
{
    return value(Key::Fullscreen).toBool();
}

void Settings::setFullscreen(bool fullscreen)
{
    store(Key::Fullscreen, fullscreen);
}

ResolutionChoice Settings::resolution() const
{
    return Resolution::fromText(value(Key::Resolution).toString()).value_or(ResolutionChoice::GameDefault);
}

void Settings::setResolution(ResolutionChoice resolution)
{
    store(Key::Resolution, Resolution::text(resolution));
}
