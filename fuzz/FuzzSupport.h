#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

// One scratch folder per fuzzing process, removed when the process exits normally.
// Files are rewritten in place for every input, so no per-input folder churn.
inline const QString &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/lv-fuzz-XXXXXX"));
    static const QString path = [] {
        if (!dir.isValid()) {
            std::fprintf(stderr, "cannot create the scratch folder: %s\n", qPrintable(dir.errorString()));
            std::abort();
        }
        return dir.path();
    }();
    return path;
}

inline void writeFile(const QString &path, QByteArrayView bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes.data(), bytes.size()) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        std::abort();
    }
}

inline void ensureFolder(const QString &path)
{
    if (!QDir().mkpath(path)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::abort();
    }
}

inline QByteArrayView bytes(const uint8_t *data, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

// Strict UTF-8 as RFC 3629 has it: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence at the end. Written out here so the
// readers are checked against something other than the decoder they use.
inline bool isValidUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Qt's UTF-8 decoding drops a byte-order mark at the very start; either way of
// treating it is acceptable, so comparisons ignore that one difference.
inline bool sameText(const QString &actual, const QString &expected)
{
    if (actual == expected)
        return true;
    const QChar bom(0xFEFF);
    auto strip = [&](const QString &s) { return s.startsWith(bom) ? s.mid(1) : s; };
    return strip(actual) == strip(expected);
}

// The decoded form of bytes that isValidUtf8 accepted, byte-order mark kept.
inline QString decodeKeepingBom(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QChar(0xFEFF) + QString::fromUtf8(bytes.sliced(3));
    return QString::fromUtf8(bytes);
}

// An invariant of the parser under test broke: print what and crash, so the
// fuzzer keeps the input as a finding.
[[noreturn]] inline void fail(const char *what, const QString &detail = {})
{
    std::fprintf(stderr, "invariant broken: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

#define LV_FUZZ_CHECK(cond, detail)                                                                                    \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            ::FuzzSupport::fail(#cond, (detail));                                                                      \
    } while (false)

} // namespace FuzzSupport
