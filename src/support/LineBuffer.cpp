#include "support/LineBuffer.h"

QStringList LineBuffer::append(QByteArrayView chunk)
{
    QStringList lines;
    std::lock_guard guard(m_lock);
    m_data.append(chunk.data(), chunk.size());
    qsizetype start = 0;
    for (qsizetype end = m_data.indexOf('\n', start); end >= 0; end = m_data.indexOf('\n', start)) {
        lines.append(QString::fromUtf8(m_data.constData() + start, end - start));
        start = end + 1;
    }
    // Cut the finished lines off once, not line by line: a large chunk stays linear.
    if (start > 0)
        m_data.remove(0, start);
    return lines;
}

std::optional<QString> LineBuffer::flush()
{
    std::lock_guard guard(m_lock);
    if (m_data.isEmpty())
        return std::nullopt;
    QString line = QString::fromUtf8(m_data);
    m_data.clear();
    return line;
}
