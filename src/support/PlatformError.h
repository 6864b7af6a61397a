#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failure reported by the platform (file system, process start, network).
// what() is the platform's own text, passed on unchanged.
class PlatformError : public std::exception
{
public:
    explicit PlatformError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    {
    }

    [[nodiscard]] const QString &text() const noexcept { return m_text; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

    // "<path>: <strerror(err)>", the usual form of a failed file-system call.
    [[nodiscard]] static PlatformError fromErrno(int err, const QString &path);

private:
    QString m_text;
    QByteArray m_utf8;
};
