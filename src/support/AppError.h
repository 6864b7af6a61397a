#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure the launcher detects itself. The message is a finished sentence
// that is shown to the user exactly as it stands.
class AppError : public std::exception
{
public:
    explicit AppError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const AppError &other) const { return m_message == other.m_message; }

private:
    QString m_message;
    QByteArray m_utf8;
};
