// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the program to its main window shown and painted, with 102 catalogue entries,
// against an empty Qt window and a window with one Japanese label started the same way; the
// peak memory that 101 more entries cost; and where the main window's time goes.
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"
#include "ui/Toolkit.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM4/Form4.h"

#include "support/DiskTools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace {
constexpr int Runs = 31;

long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QElapsedTimer sinceMain;
QByteArray parts; // "name ms" pairs of a parts run

void mark(const char* name)
{
    parts += ' ' + QByteArray(name) + ' ' + QByteArray::number(sinceMain.nsecsElapsed() / 1e6, 'f', 2);
}

// Prints the peak memory once the window is on the screen, then quits.
void reportWhenShown(QWidget* window)
{
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window] {
        if (window->windowHandle() && window->windowHandle()->isExposed()) {
            mark("painted");
            // The parent takes the time from this clock too: waking it up is not start-up.
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // The memory is the whole catalogue's, read after the first paint.
            if (Form1* main = Form1::instance())
                main->fillCache();
            std::printf("shown %lld %ld%s\n",
                        qlonglong(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                        peakKiB(), parts.constData());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll->start(0);
}

int child(int argc, char** argv, const QString& mode, const QString& dir)
{
    sinceMain.start();
    QApplication app(argc, argv);
    mark("app");
    if (mode == u"empty") {
        QWidget window;
        window.show();
        reportWhenShown(&window);
        return QApplication::exec();
    }
    if (mode == u"label") {
        // The least a window with Japanese text costs: the font database and one label. A
        // thread for the font database gains such a window nothing.
        applyLookAndFeel();
        mark("look");
        QWidget window;
        QLabel label(QStringLiteral("ゆめいろのWindows95起動／終了ロゴインストーラ"), &window);
        window.show();
        reportWhenShown(&window);
        return QApplication::exec();
    }
    // As the program starts.
    const FontDatabaseWarmUp fonts;
    applyLookAndFeel();
    mark("look");
    QDir::setCurrent(dir);
    HostFileSystem files(DriveMap(dir + QStringLiteral("/prefix/dosdevices")), dir);
    setFileSystem(&files);
    if (mode == u"parts") {
        // Form1::open step by step.
        StartUp({[] {},
                 [] {
                     mark("settings");
                     auto* main = new Form1();
                     mark("controls");
                     if (!main->Form_Load())
                         return;
                     mark("load");
                     main->show();
                     main->Command2->setFocus();
                     mark("show");
                 }});
    } else {
        StartUp({[] { Form4::open([] { Form1::open(); }); }, [] { Form1::open(); }});
    }
    if (!Form1::instance())
        return 1;
    reportWhenShown(Form1::instance());
    return QApplication::exec();
}

bool copy(const QString& from, const QString& to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// A program directory with `entries` catalogue entries of real logos and a drive map.
bool makeProgramDir(const QString& dir, int entries)
{
    const QString source = QStringLiteral(ZEPHLOGO_PROGRAM_DIR);
    QDir().mkpath(dir + QStringLiteral("/prefix/dosdevices"));
    QDir().mkpath(dir + QStringLiteral("/prefix/drive_c/WINDOWS"));
    QFile::link(QStringLiteral("../drive_c"), dir + QStringLiteral("/prefix/dosdevices/c:"));
    bool ok = copy(source + QStringLiteral("/default.dat"), dir + QStringLiteral("/default.dat")) &&
              copy(source + QStringLiteral("/nf.dat"), dir + QStringLiteral("/nf.dat")) &&
              copy(source + QStringLiteral("/datwv01.dat"),
                   dir + QStringLiteral("/prefix/drive_c/WINDOWS/logow.sys"));
    QByteArray doc;
    for (int i = 0; i < entries && ok; ++i) {
        const QString name = QStringLiteral("cntlv%1.dat").arg(i + 1, 3, 10, QLatin1Char('0'));
        ok = copy(source + QStringLiteral("/datav01.dat"), dir + u'/' + name);
        doc += "\"" + name.toLatin1() + "\",\"Title\"\r\n";
    }
    QFile ini(dir + QStringLiteral("/cntl.ini"));
    QFile docIni(dir + QStringLiteral("/doc.ini"));
    return ok && ini.open(QIODevice::WriteOnly) &&
           ini.write("2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n") > 0 &&
           docIni.open(QIODevice::WriteOnly) && docIni.write(doc) == doc.size();
}

// The same with one entry and C: a disk image, alone in its folder or beside 250 overlays of
// another disk that an earlier run looked at.
bool makeDiskProgramDir(const QString& dir, bool crowded)
{
    if (!makeProgramDir(dir, 1))
        return false;
    const QString disks = dir + QStringLiteral("/disks");
    const QString image = disks + QStringLiteral("/win95.img");
    const QByteArray logo(129078, 'a');
    QFile::remove(dir + QStringLiteral("/prefix/dosdevices/c:"));
    if (!QDir().mkpath(disks) || !disk::makeWindowsDisk(image, 64, {logo, logo, logo}) ||
        !QFile::link(image, dir + QStringLiteral("/prefix/dosdevices/c:")))
        return false;
    if (!crowded)
        return true;
    const QString other = disks + QStringLiteral("/other.img");
    if (!QFile::copy(image, other))
        return false;
    for (int i = 0; i < 250; ++i) {
        if (!disk::run(QStringLiteral("qemu-img"),
                       {QStringLiteral("create"), QStringLiteral("-q"), QStringLiteral("-f"),
                        QStringLiteral("qcow2"), QStringLiteral("-b"), other, QStringLiteral("-F"),
                        QStringLiteral("raw"), disks + QStringLiteral("/overlay%1.qcow2").arg(i)}))
            return false;
    }
    return true;
}

struct Run {
    double ms = -1; // process start to the window painted, on one clock
    long peakKiB = -1;
    QList<QByteArray> parts; // name, ms since main, name, ms since main …
};

Run runChild(const QString& self, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto spawned = std::chrono::steady_clock::now().time_since_epoch();
    process.start(self, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    const QList<QByteArray> words = process.readAllStandardOutput().trimmed().split(' ');
    Run run;
    if (words.size() < 3 || words[0] != "shown")
        return run;
    const qint64 painted = words[1].toLongLong();
    run.ms = (painted - std::chrono::duration_cast<std::chrono::nanoseconds>(spawned).count()) / 1e6;
    run.peakKiB = words[2].toLong();
    run.parts = words.mid(3);
    return run;
}

double medianOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Run median(const std::vector<Run>& runs)
{
    Run m;
    std::vector<double> ms;
    for (const Run& r : runs) {
        ms.push_back(r.ms);
        m.peakKiB = std::max(m.peakKiB, r.peakKiB);
    }
    m.ms = medianOf(ms);
    return m;
}

bool failed(const std::vector<Run>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.ms < 0 || r.peakKiB < 0; });
}

// Median of each part, as the time it took since the part before.
void printParts(const char* what, const std::vector<Run>& runs)
{
    std::printf("%s, median ms of each part:", what);
    const QList<QByteArray>& first = runs.front().parts;
    for (qsizetype i = 0; i + 1 < first.size(); i += 2) {
        std::vector<double> took;
        for (const Run& r : runs) {
            if (i + 1 < r.parts.size())
                took.push_back(r.parts[i + 1].toDouble() - (i >= 2 ? r.parts[i - 1].toDouble() : 0.0));
        }
        std::printf(" %s %.2f", first[i].constData(), medianOf(took));
    }
    std::printf("\n");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]),
                     argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QTemporaryDir many, one, alone, crowded, cache;
    // What ZEPHLOGO remembers of the disks it looked at, for this run only.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    if (!makeProgramDir(many.path(), 102) || !makeProgramDir(one.path(), 1) ||
        !makeDiskProgramDir(alone.path(), false) || !makeDiskProgramDir(crowded.path(), true)) {
        std::fprintf(stderr, "bench_startup: build the program first\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    const QString child = QStringLiteral("--child");
    std::vector<Run> empty, label, full, single, parts, onDisk, besideOverlays;
    const std::array<std::pair<std::vector<Run>*, QStringList>, 7> modes = {{
        {&empty, {child, QStringLiteral("empty")}},
        {&label, {child, QStringLiteral("label")}},
        {&full, {child, QStringLiteral("program"), many.path()}},
        {&single, {child, QStringLiteral("program"), one.path()}},
        {&parts, {child, QStringLiteral("parts"), many.path()}},
        {&onDisk, {child, QStringLiteral("program"), alone.path()}},
        {&besideOverlays, {child, QStringLiteral("program"), crowded.path()}},
    }};
    // The first run beside the overlays looks at each of them, as a user's first run does.
    runChild(self, {child, QStringLiteral("program"), crowded.path()});
    // Each round starts with the next mode, so that none always runs first or after the same one.
    for (int i = 0; i < Runs; ++i) {
        for (size_t m = 0; m < modes.size(); ++m) {
            const auto& [runs, args] = modes[(i + m) % modes.size()];
            runs->push_back(runChild(self, args));
        }
    }
    if (failed(empty) || failed(label) || failed(full) || failed(single) || failed(parts) || failed(onDisk) ||
        failed(besideOverlays)) {
        std::fprintf(stderr, "bench_startup: a run failed\n");
        return 1;
    }
    const Run e = median(empty), l = median(label), f = median(full), s = median(single);
    std::printf("start-up to the main window shown and painted, 102 entries: %.1f ms; empty Qt window: "
                "%.1f ms; ratio %.2f\n",
                f.ms, e.ms, f.ms / e.ms);
    std::printf("a Qt window with one Japanese label: %.1f ms; the main window against it: ratio %.2f "
                "(target <= 1.20)\n",
                l.ms, f.ms / l.ms);
    std::printf("peak memory: 102 entries %.1f MB, 1 entry %.1f MB, growth %.1f MB (target <= 8 MB)\n",
                f.peakKiB / 1024.0, s.peakKiB / 1024.0, (f.peakKiB - s.peakKiB) / 1024.0);
    const Run d = median(onDisk), o = median(besideOverlays);
    std::printf(
        "the main window with C: a raw disk beside 250 overlays of another disk: %.1f ms; alone in its "
        "folder: %.1f ms; ratio %.2f (target <= 1.05)\n",
        o.ms, d.ms, o.ms / d.ms);
    printParts("the label window", label);
    printParts("the main window", full);
    printParts("the main window step by step", parts);
    return 0;
}
