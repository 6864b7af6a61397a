#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// What ends an operation, as the user is told it: the one base of the launcher's
// own failures (AppError), the platform's (PlatformError, NetworkError) and a
// cancel (CancelledError). A catch tells them apart by kind() and shows
// message() as it stands.
class Failure : public std::exception
{
public:
    enum class Kind {
        Launcher,  // a finished sentence of the launcher's own
        Platform,  // the platform's own text, passed on unchanged
        Cancelled, // the owner stopped the operation: no failure to report
    };

    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const QString &message() const noexcept { return m_message; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

    // The exception being handled, as a Failure: itself when it is one, else the
    // platform's kind with its what() text. Only inside a catch block.
    [[nodiscard]] static Failure current();

protected:
    Failure(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};
