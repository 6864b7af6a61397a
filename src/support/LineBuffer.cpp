#include "support/LineBuffer.h"

#include <cstring>

namespace {

// Where to cut a run of bytes at most limit long without splitting a UTF-8
// sequence: before the lead byte of a sequence the limit would cut. A run of
// more than three continuation bytes is invalid anyway and is cut at the limit.
qsizetype cutBefore(const char *bytes, qsizetype limit)
{
    for (qsizetype cut = limit; cut > limit - 4 && cut > 0; --cut) {
        if ((static_cast<unsigned char>(bytes[cut]) & 0xC0) != 0x80)
            return cut;
    }
    return limit;
}

QString piece(const char *bytes, qsizetype size)
{
    QString text = QString::fromUtf8(bytes, size);
    text.append(QChar(LineBuffer::continuationMark));
    return text;
}

} // namespace

QStringList LineBuffer::append(QByteArrayView chunk)
{
    QStringList lines;
    std::lock_guard guard(m_lock);
    m_data.append(chunk.data(), chunk.size());
    const char *data = m_data.constData();
    const qsizetype size = m_data.size();
    qsizetype start = 0;
    qsizetype from = m_searched;
    for (;;) {
        const void *found = std::memchr(data + from, '\n', static_cast<size_t>(size - from));
        const qsizetype end = found ? static_cast<const char *>(found) - data : size;
        // Full pieces of the line first; an unfinished one keeps its last piece pending.
        while (end - start > m_maxBytes) {
            const qsizetype cut = cutBefore(data + start, m_maxBytes);
            lines.append(piece(data + start, cut));
            start += cut;
        }
        if (!found) {
            m_searched = end - start;
            break;
        }
        lines.append(QString::fromUtf8(data + start, end - start));
        start = end + 1;
        from = start;
    }
    // Cut the finished lines off once, not line by line: a large chunk stays linear.
    if (start > 0)
        m_data.remove(0, start);
    return lines;
}

std::optional<QString> LineBuffer::flush()
{
    std::lock_guard guard(m_lock);
    m_searched = 0;
    if (m_data.isEmpty())
        return std::nullopt;
    QString line = QString::fromUtf8(m_data);
    m_data.clear();
    return line;
}
