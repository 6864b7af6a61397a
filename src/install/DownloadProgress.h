#pragma once

#include <QString>

// One progress report of a download.
struct DownloadProgress
{
    qint64 received = 0;       // bytes written so far
    qint64 total = 0;          // bytes expected; <= 0 when the size is unknown
    double bytesPerSecond = 0; // average since the start

    // "12.3 MB of 45.6 MB · 2.1 MB/s", or "12.3 MB · 2.1 MB/s" when the size is unknown.
    [[nodiscard]] QString text() const;

    // A byte count in decimal units, as in the label: "12.3 MB" (or "1 GB" with no decimals).
    [[nodiscard]] static QString sizeText(qint64 bytes, int decimals = 1);

    bool operator==(const DownloadProgress &) const = default;
};
