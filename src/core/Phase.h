#pragma once

#include <QString>

// Where the launcher stands. Two needs values are equal only with equal messages.
class Phase
{
public:
    enum class Kind { Needs, NotDownloaded, Downloading, SettingUp, Ready, Playing };

    Phase() = default;
    Phase(Kind kind) : m_kind(kind) {} // NOLINT(google-explicit-constructor): Phase p = Phase::Kind::Ready reads well

    [[nodiscard]] static Phase needs(QString message)
    {
        Phase needed(Kind::Needs);
        needed.m_message = std::move(message);
        return needed;
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The failure message of needs; empty otherwise.
    [[nodiscard]] const QString &message() const { return m_message; }
    // downloading, settingUp and playing: Play and the maintenance actions do nothing then.
    [[nodiscard]] bool isBusy() const
    {
        return m_kind == Kind::Downloading || m_kind == Kind::SettingUp || m_kind == Kind::Playing;
    }

    bool operator==(const Phase &) const = default;

private:
    Kind m_kind = Kind::NotDownloaded;
    QString m_message;
};
