#pragma once

#include "support/LogLine.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <optional>

// Collects raw output bytes and cuts them into lines at line feeds. A line is
// decoded (UTF-8, invalid bytes become U+FFFD) only once its line feed arrived,
// so a character split across two chunks decodes correctly. Thread-safe.
//
// A line longer than maxLineBytes (unless told otherwise) is handed out in pieces of at most that many
// bytes, cut between characters; every piece but the last ends in
// continuationMark. So a child that never ends its line costs a bounded amount
// of memory, and each byte is searched once.
class LineBuffer
{
public:
    static constexpr qsizetype maxLineBytes = 64 * 1024;
    // Ends a piece that the next line continues.
    static constexpr char16_t continuationMark = logContinuationMark;

    // maxBytes: the size of a piece, at least 4 (one character of any size fits).
    explicit LineBuffer(qsizetype maxBytes = maxLineBytes) : m_maxBytes(std::max<qsizetype>(4, maxBytes)) {}

    // The complete lines (and full pieces) this chunk finished, in order.
    QStringList append(QByteArrayView chunk);
    // The unterminated rest as one line, or nothing when no bytes are pending.
    std::optional<QString> flush();

private:
    const qsizetype m_maxBytes;
    std::mutex m_lock;
    QByteArray m_data;
    // Bytes at the front of m_data already known to hold no line feed.
    qsizetype m_searched = 0;
};
