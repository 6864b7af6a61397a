#include "install/DownloadProgress.h"

#include "install/InstallTexts.h"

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
    if (total >= 1)
        return InstallTexts::progress(sizeText(received), sizeText(total), sizeText(rate));
    return InstallTexts::progress(sizeText(received), sizeText(rate));
}
