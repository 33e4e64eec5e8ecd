// SPDX-License-Identifier: GPL-3.0-or-later
// zephlogo-cli installing three logos onto a raw disk, against three hand-run `mcopy -o` and
// a `sync` doing the same without any of its care; the same install onto a qcow2 made from
// that raw disk, against the raw one; and the longest the event loop went without running
// while an image installation ran in a program with windows; and a raw install while another
// program holds many files open, against the same without. Whole processes, timed in turn in
// each round, medians of the rounds.
#include "core/Installation.h"
#include "core/SharedState.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/process/OffThread.h"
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
#include <functional>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int Rounds = 15;
const QStringList DataFiles = {QStringLiteral("datav01.dat"), QStringLiteral("datwv01.dat"),
                               QStringLiteral("datsv01.dat")};

QByteArray logo(char c)
{
    return QByteArray(129078, c);
}

bool write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A 64 MB disk with a FAT16 partition, a Windows 95 tree and logos of their real size.
bool makeRaw(const QString& file)
{
    return disk::makeWindowsDisk(file, 64, {logo('a'), logo('b'), logo('c')});
}

// A program directory with one catalogue entry, settings for a DOS/V PC, and backups taken
// already, as at every boot but the first.
bool makeProgramDir(const QString& dir)
{
    if (!QDir().mkpath(dir) ||
        !write(dir + QStringLiteral("/cntl.ini"), "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n") ||
        !write(dir + QStringLiteral("/cntlv01.dat"), logo('P')))
        return false;
    const QStringList backups = {QStringLiteral("logo.sys"), QStringLiteral("logow.sys"),
                                 QStringLiteral("logos.sys")};
    for (int k = 0; k < 3; ++k) {
        if (!write(dir + u'/' + DataFiles[k], logo(char('A' + k))) ||
            !write(dir + u'/' + backups[k], logo(char('a' + k))))
            return false;
    }
    return true;
}

qint64 timed(const QString& program, const QStringList& args)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessEnvironment(disk::toolEnvironment());
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "bench_image: %s failed: %s\n", qPrintable(program),
                     p.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1000;
}

bool fresh(const QString& from, const QString& to)
{
    QFile::remove(to);
    return disk::run(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), from, to});
}

// One installation with backups onto a fresh copy of `disk` in this process, run from the
// event loop while a timer notes the longest gap between its turns.
qint64 longestStall(const QString& disk, const QString& prog)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("win95.disk"));
    if (!fresh(disk, copy))
        return -1;
    QDir(dir.path()).mkpath(QStringLiteral("prefix/dosdevices"));
    QFile::link(copy, dir.filePath(QStringLiteral("prefix/dosdevices/c:")));
    QDir::setCurrent(prog);
    qint64 longest = 0;
    int failures = 0;
    {
        HostFileSystem files(DriveMap(dir.filePath(QStringLiteral("prefix/dosdevices"))), prog);
        setFileSystem(&files);
        resetShared();
        shared().MachineType = 1;
        shared().setBootDrive(QStringLiteral("C"));
        shared().WindowsDir = QStringLiteral("C:\\WINDOWS");
        // As in the program with windows: disk work goes to a worker while the loop turns.
        OffThread::setBusyHook([](bool) {});
        QElapsedTimer sinceTick;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTick.restart()); });
        QTimer::singleShot(0, [&] {
            ticker.start(5);
            sinceTick.start();
            InstallLogos(QStringLiteral("cntlv01.dat"), {{true, true, true}, {false, false, false}},
                         [&](int, const QString&) { ++failures; });
            longest = std::max(longest, sinceTick.elapsed());
            ticker.stop();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        OffThread::setBusyHook(nullptr);
        setFileSystem(nullptr);
    }
    QDir::setCurrent(QDir::tempPath());
    return failures == 0 ? longest : -1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// How many programs one run of the command starts, itself not counted, as strace sees them;
// -1 without strace.
int processesOf(const QString& program, const QStringList& args)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace"));
    QProcess p;
    p.setProcessEnvironment(disk::toolEnvironment());
    p.start(QStringLiteral("strace"),
            QStringList{QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=execve"),
                        QStringLiteral("-o"), trace, program} +
                args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    QFile f(trace);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    int started = 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Two programs starting at once: strace cuts each line in two, the answer on the second.
        if ((line.contains("execve(") || line.contains("<... execve resumed>")) && line.contains(" = 0"))
            ++started;
    }
    return started - 1;
}

// Installs onto a raw disk alone in its folder and onto one beside 250 overlays of another
// disk, each overlay looked at before (the second run of a user's), in turn; the median
// ratio.
void besideOverlays(const QString& prog, const QString& raw)
{
    QTemporaryDir dir;
    const QString alone = dir.filePath(QStringLiteral("alone"));
    const QString crowded = dir.filePath(QStringLiteral("crowded"));
    QDir().mkpath(alone);
    QDir().mkpath(crowded);
    const QString other = crowded + QStringLiteral("/other.img");
    if (!fresh(raw, other))
        return;
    for (int i = 0; i < 250; ++i) {
        if (!disk::run(QStringLiteral("qemu-img"),
                       {QStringLiteral("create"), QStringLiteral("-q"), QStringLiteral("-f"),
                        QStringLiteral("qcow2"), QStringLiteral("-b"), other, QStringLiteral("-F"),
                        QStringLiteral("raw"), crowded + QStringLiteral("/overlay%1.qcow2").arg(i)})) {
            std::fputs("bench_image: could not make the overlays\n", stderr);
            return;
        }
    }
    const QString a = alone + QStringLiteral("/win95.img");
    const QString b = crowded + QStringLiteral("/win95.img");
    const auto install = [&](const QString& disk) {
        return timed(QStringLiteral(ZEPHLOGO_CLI),
                     {QStringLiteral("--program-dir"), prog, QStringLiteral("--disk"), disk,
                      QStringLiteral("install"), QStringLiteral("1"), QStringLiteral("--quiet")});
    };
    if (!fresh(raw, b) || install(b) < 0) // the first run, which looks at every overlay
        return;
    std::vector<double> ratio, crowdedUs;
    for (int round = 0; round < Rounds; ++round) {
        if (!fresh(raw, a) || !fresh(raw, b))
            return;
        const qint64 first = round % 2 ? install(a) : install(b);
        const qint64 second = round % 2 ? install(b) : install(a);
        const qint64 usA = round % 2 ? first : second;
        const qint64 usB = round % 2 ? second : first;
        if (usA < 0 || usB < 0)
            return;
        ratio.push_back(double(usB) / double(usA));
        crowdedUs.push_back(double(usB));
    }
    std::printf("the raw install beside 250 overlays of another disk, looked at before: %.1f ms; ratio to "
                "the disk alone %.2f (target <= 1.5)\n",
                median(crowdedUs) / 1000, median(ratio));
}

// Another program with this many files open, each /dev/null, until it is stopped. Where the
// open-file limit cannot be raised that far (no CAP_SYS_RESOURCE), it is several processes
// that share them out: a look at every process's open files costs the same.
constexpr int HeldFiles = 95000;

// One process holding up to `count` files open; its pid, and how many it holds.
std::pair<pid_t, int> holdFiles(int count)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return {0, 0};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls safe after fork in a program with threads.
        ::close(ready[0]);
        rlimit limit{};
        const rlimit wanted{rlim_t(count) + 64, rlim_t(count) + 64};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = limit.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        int held = 0;
        while (held < count && ::open("/dev/null", O_RDONLY) >= 0)
            ++held;
        if (::write(ready[1], &held, sizeof held) != sizeof held)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    int held = 0;
    if (child <= 0 || ::read(ready[0], &held, sizeof held) != sizeof held)
        held = 0;
    ::close(ready[0]);
    return {child > 0 ? child : 0, held};
}

void stopHolding(const std::vector<pid_t>& holders)
{
    for (const pid_t child : holders) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// The processes that hold HeldFiles open files between them; none when they could not.
std::vector<pid_t> holdManyFiles()
{
    std::vector<pid_t> holders;
    int total = 0;
    while (total < HeldFiles && holders.size() < 64) {
        const auto [child, held] = holdFiles(HeldFiles - total);
        if (child > 0)
            holders.push_back(child);
        if (held <= 0)
            break;
        total += held;
    }
    if (total < HeldFiles) {
        stopHolding(holders);
        holders.clear();
    }
    return holders;
}

// A raw install while another program holds HeldFiles open files, against the same without,
// in turn in each round: what a write costs must not follow other programs' files.
bool besideManyOpenFiles(const QString& raw, const QString& copy, const std::function<qint64()>& install,
                         const char* what, const char* target)
{
    std::vector<double> withUs, withoutUs, ratio;
    int processes = 0;
    for (int round = 0; round < Rounds; ++round) {
        qint64 us[2] = {-1, -1}; // without, with
        for (int i = 0; i < 2; ++i) {
            const int which = (round + i) % 2;
            if (!fresh(raw, copy))
                return false;
            const std::vector<pid_t> holders = which == 1 ? holdManyFiles() : std::vector<pid_t>();
            if (which == 1 && holders.empty())
                return false;
            processes = std::max(processes, int(holders.size()));
            us[which] = install();
            stopHolding(holders);
        }
        if (us[0] < 0 || us[1] < 0)
            return false;
        withoutUs.push_back(double(us[0]));
        withUs.push_back(double(us[1]));
        ratio.push_back(double(us[1]) / double(us[0]));
    }
    std::printf("%s while another program holds %d open files (in %d processes): %.1f ms; without: %.1f ms; "
                "ratio %.2f%s\n",
                what, HeldFiles, processes, median(withUs) / 1000, median(withoutUs) / 1000, median(ratio),
                target);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // What ZEPHLOGO remembers of the disks it looked at, for this run only.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    const QString prog = dir.filePath(QStringLiteral("prog"));
    const QString raw = dir.filePath(QStringLiteral("source.img"));
    const QString qcow2 = dir.filePath(QStringLiteral("source.qcow2"));
    if (!makeProgramDir(prog) || !makeRaw(raw) ||
        !disk::run(QStringLiteral("qemu-img"),
                   {QStringLiteral("convert"), QStringLiteral("-O"), QStringLiteral("qcow2"), raw, qcow2})) {
        std::fputs("bench_image: could not build the disks\n", stderr);
        return 1;
    }
    const QString rawCopy = dir.filePath(QStringLiteral("raw.img"));
    const QString handCopy = dir.filePath(QStringLiteral("hand.img"));
    const QString qcowCopy = dir.filePath(QStringLiteral("disk.qcow2"));
    const auto cli = [&](const QString& disk) {
        return timed(QStringLiteral(ZEPHLOGO_CLI),
                     {QStringLiteral("--program-dir"), prog, QStringLiteral("--disk"), disk,
                      QStringLiteral("install"), QStringLiteral("1"), QStringLiteral("--quiet")});
    };
    // What a user would type to put the three files in place with no care at all.
    const auto byHand = [&] {
        QElapsedTimer clock;
        clock.start();
        const QStringList places = {QStringLiteral("::/LOGO.SYS"), QStringLiteral("::/WINDOWS/LOGOW.SYS"),
                                    QStringLiteral("::/WINDOWS/LOGOS.SYS")};
        for (int k = 0; k < 3; ++k) {
            if (timed(QStringLiteral("mcopy"), {QStringLiteral("-o"), QStringLiteral("-i"),
                                                disk::at(handCopy), prog + u'/' + DataFiles[k], places[k]}) <
                0)
                return qint64(-1);
        }
        if (timed(QStringLiteral("sync"), {}) < 0)
            return qint64(-1);
        return clock.nsecsElapsed() / 1000;
    };
    std::vector<double> rawOverHand, qcowOverRaw, handUs, rawUs, qcowUs;
    for (int round = 0; round < Rounds; ++round) {
        if (!fresh(raw, rawCopy) || !fresh(raw, handCopy) || !fresh(qcow2, qcowCopy))
            return 1;
        qint64 us[3] = {-1, -1, -1};
        const std::function<qint64()> runs[3] = {byHand, [&] { return cli(rawCopy); },
                                                 [&] { return cli(qcowCopy); }};
        // Each round starts with the next one, so that none always runs first.
        for (int i = 0; i < 3; ++i) {
            const int which = (round + i) % 3;
            us[which] = runs[which]();
        }
        if (us[0] < 0 || us[1] < 0 || us[2] < 0)
            return 1;
        handUs.push_back(double(us[0]));
        rawUs.push_back(double(us[1]));
        qcowUs.push_back(double(us[2]));
        rawOverHand.push_back(double(us[1]) / double(us[0]));
        qcowOverRaw.push_back(double(us[2]) / double(us[1]));
    }
    const qint64 stall = std::max(longestStall(raw, prog), longestStall(qcow2, prog));
    if (stall < 0) {
        std::fputs("bench_image: an installation in the event loop failed\n", stderr);
        return 1;
    }
    std::printf("three logos by zephlogo-cli onto a raw disk: %.1f ms; three mcopy -o and a sync: %.1f ms; "
                "ratio %.2f (target <= 3)\n",
                median(rawUs) / 1000, median(handUs) / 1000, median(rawOverHand));
    std::printf("the same onto a qcow2 made from it: %.1f ms; ratio to the raw disk %.2f (target <= 1.3)\n",
                median(qcowUs) / 1000, median(qcowOverRaw));
    std::printf("longest event-loop stall during an image installation: %lld ms (target <= 100)\n",
                static_cast<long long>(stall));
    if (!fresh(raw, rawCopy) || !fresh(qcow2, qcowCopy))
        return 1;
    const QStringList install = {QStringLiteral("--program-dir"), prog, QStringLiteral("--disk")};
    const QStringList logos = {QStringLiteral("install"), QStringLiteral("1"), QStringLiteral("--quiet")};
    std::printf("programs one install starts: %d onto the raw disk, %d onto the qcow2 (three mcopy and a "
                "sync: 4)\n",
                processesOf(QStringLiteral(ZEPHLOGO_CLI), install + QStringList{rawCopy} + logos),
                processesOf(QStringLiteral(ZEPHLOGO_CLI), install + QStringList{qcowCopy} + logos));
    besideOverlays(prog, raw);
    if (!besideManyOpenFiles(
            raw, rawCopy, [&] { return cli(rawCopy); }, "a raw install", " (target <= 1.2)")) {
        std::fputs("bench_image: an install beside many open files failed\n", stderr);
        return 1;
    }
    // Where the kernel gives no lease: another user's disk, written by root without CAP_LEASE
    // as an ordinary user writes a disk that its group may write.
    const auto withoutLease = [&] {
        if (::chown(QFile::encodeName(rawCopy).constData(), 65534, 65534) != 0)
            return qint64(-1);
        return timed(QStringLiteral("setpriv"),
                     {QStringLiteral("--bounding-set=-lease"), QStringLiteral(ZEPHLOGO_CLI),
                      QStringLiteral("--program-dir"), prog, QStringLiteral("--disk"), rawCopy,
                      QStringLiteral("install"), QStringLiteral("1"), QStringLiteral("--quiet")});
    };
    if (::geteuid() == 0 &&
        !besideManyOpenFiles(raw, rawCopy, withoutLease, "the same where no lease can be had", "")) {
        std::fputs("bench_image: an install without a lease beside many open files failed\n", stderr);
        return 1;
    }
    return 0;
}
