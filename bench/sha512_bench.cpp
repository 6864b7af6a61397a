// SHA-512 throughput of EngineManager::sha512 against `openssl dgst -sha512` on one file.
// Usage: sha512_bench FILE [ROUNDS]. Prints both rates and their ratio (target >= 0.9).
#include "install/EngineManager.h"
#include "support/ProcessKeeper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace {

double seconds(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: sha512_bench FILE [ROUNDS]\n");
        return 2;
    }
    const QString file = args.at(1);
    const int rounds = args.size() > 2 ? args.at(2).toInt() : 3;
    const double megabytes = static_cast<double>(QFileInfo(file).size()) / 1e6;

    // Alternate the two so that neither profits alone from a warmer page cache; keep the best.
    double ours = 1e300;
    double reference = 1e300;
    QString ourDigest;
    QString referenceDigest;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha512"), QStringLiteral("-r"), file});
        if (!openssl.waitForFinished(-1) || openssl.exitCode() != 0) {
            std::fprintf(stderr, "openssl failed\n");
            return 1;
        }
        reference = qMin(reference, seconds(timer));
        referenceDigest = QString::fromLatin1(openssl.readAllStandardOutput().split(' ').value(0));

        timer.restart();
        ourDigest = EngineManager::sha512(file);
        ours = qMin(ours, seconds(timer));
    }
    if (ourDigest != referenceDigest) {
        std::fprintf(stderr, "digests differ: %s vs %s\n", qPrintable(ourDigest), qPrintable(referenceDigest));
        return 1;
    }
    const double ratio = reference / ours; // our rate over the reference rate
    std::printf("sha512: EngineManager::sha512 %.0f MB/s, openssl dgst %.0f MB/s, ratio %.2f (target >= 0.9) %s\n",
                megabytes / ours, megabytes / reference, ratio, ratio >= 0.9 ? "OK" : "BELOW TARGET");
    return 0;
}
