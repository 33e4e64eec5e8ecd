// One installation of three logos onto a qcow2 disk, against the same installation onto the
// raw disk the qcow2 was made from, in one run; and the longest the event loop went without
// running while an image installation ran.
#include "core/Installation.h"
#include "core/SharedState.h"
#include "hostfs/HostFileSystem.h"
#include "support/DiskTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int Runs = 7;
// A 64 MB disk with a FAT16 partition, a Windows 95 tree and logos of their real size.
bool makeRaw(const QString& file)
{
    return disk::makeWindowsDisk(file, 64,
                                 {QByteArray(129078, 'a'), QByteArray(129078, 'b'), QByteArray(129078, 'c')});
}

struct Result {
    qint64 ms = -1;
    qint64 longestStallMs = 0;
};

// One installation with backups onto a fresh copy of `disk`, run from the event loop while
// a timer notes the longest gap between its turns.
Result installOnto(const QString& disk, const QString& suffix)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("win95.") + suffix);
    if (!disk::run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), disk, copy}))
        return {};
    QDir(dir.path()).mkpath(QStringLiteral("prefix/dosdevices"));
    QDir(dir.path()).mkpath(QStringLiteral("prog"));
    QFile::link(copy, dir.filePath(QStringLiteral("prefix/dosdevices/c:")));
    const QString prog = dir.filePath(QStringLiteral("prog"));
    const QStringList data = {QStringLiteral("datav01.dat"), QStringLiteral("datwv01.dat"),
                              QStringLiteral("datsv01.dat")};
    for (int k = 0; k < 3; ++k) {
        QFile f(prog + u'/' + data[k]);
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(129078, char('A' + k))) != 129078)
            return {};
    }
    QDir::setCurrent(prog);
    Result r;
    {
        HostFileSystem files(DriveMap(dir.filePath(QStringLiteral("prefix/dosdevices"))), prog);
        setFileSystem(&files);
        resetShared();
        shared().MachineType = 1;
        shared().setBootDrive(QStringLiteral("C"));
        shared().WindowsDir = QStringLiteral("C:\\WINDOWS");

        QElapsedTimer sinceTick;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { r.longestStallMs = std::max(r.longestStallMs, sinceTick.restart()); });
        int failures = 0;
        QTimer::singleShot(0, [&] {
            ticker.start(5);
            sinceTick.start();
            QElapsedTimer clock;
            clock.start();
            InstallLogos(QStringLiteral("cntlv01.dat"), {{true, true, true}, {true, true, true}},
                         [&](int, const QString&) { ++failures; });
            r.ms = clock.elapsed();
            r.longestStallMs = std::max(r.longestStallMs, sinceTick.elapsed());
            ticker.stop();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        setFileSystem(nullptr);
        if (failures != 0)
            r.ms = -1;
    }
    QDir::setCurrent(QDir::tempPath());
    return r;
}

qint64 median(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("source.img"));
    const QString qcow2 = dir.filePath(QStringLiteral("source.qcow2"));
    if (!makeRaw(raw) ||
        !disk::run(QStringLiteral("qemu-img"),
                   {QStringLiteral("convert"), QStringLiteral("-O"), QStringLiteral("qcow2"), raw, qcow2})) {
        std::fputs("bench_image: could not build the disks\n", stderr);
        return 1;
    }
    std::vector<qint64> rawMs, qcowMs;
    qint64 stall = 0;
    for (int i = 0; i < Runs; ++i) {
        const Result a = installOnto(raw, QStringLiteral("img"));
        const Result b = installOnto(qcow2, QStringLiteral("qcow2"));
        if (a.ms < 0 || b.ms < 0) {
            std::fputs("bench_image: an installation failed\n", stderr);
            return 1;
        }
        rawMs.push_back(a.ms);
        qcowMs.push_back(b.ms);
        stall = std::max({stall, a.longestStallMs, b.longestStallMs});
    }
    const qint64 r = median(rawMs), q = median(qcowMs);
    std::printf("three logos onto a qcow2 disk: %lld ms; onto the raw disk it was made from: %lld ms; "
                "ratio %.2f (target <= 2)\n",
                static_cast<long long>(q), static_cast<long long>(r),
                double(q) / double(std::max<qint64>(r, 1)));
    std::printf("longest event-loop stall during an image installation: %lld ms (target <= 100)\n",
                static_cast<long long>(stall));
    return 0;
}
