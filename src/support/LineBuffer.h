#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

// Collects raw output bytes and cuts them into lines at line feeds. A line is
// decoded (UTF-8, invalid bytes become U+FFFD) only once its line feed arrived,
// so a character split across two chunks decodes correctly. Thread-safe.
class LineBuffer
{
public:
    // The complete lines this chunk finished, in order.
    QStringList append(QByteArrayView chunk);
    // The unterminated rest as one line, or nothing when no bytes are pending.
    std::optional<QString> flush();

private:
    std::mutex m_lock;
    QByteArray m_data;
};
