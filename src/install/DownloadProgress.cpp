#include "install/DownloadProgress.h"

#include <QLocale>

#include <cmath>

QString DownloadProgress::sizeText(qint64 bytes, int decimals)
{
    return QLocale().formattedDataSize(bytes, decimals, QLocale::DataSizeSIFormat);
}

QString DownloadProgress::text() const
{
    // Truncated toward zero; a non-finite rate would be undefined as an integer.
    const qint64 rate = std::isfinite(bytesPerSecond) ? static_cast<qint64>(std::trunc(bytesPerSecond)) : 0;
    QString label = sizeText(received);
    if (total >= 1)
        label += QStringLiteral(" of ") + sizeText(total);
    return label + QStringLiteral(" \u00B7 ") + sizeText(rate) + QStringLiteral("/s");
}
