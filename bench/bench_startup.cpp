// Start-up of the program to its main window shown, with 102 catalogue entries, against an
// empty Qt window started the same way; and the peak memory that 101 more entries cost.
#include "core/StartUp.h"
#include "hostfs/HostFileSystem.h"
#include "ui/Toolkit.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM4/Form4.h"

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
#include <cstdio>

namespace {
constexpr int Runs = 9;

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

// Prints the peak memory once the window is on the screen, then quits.
void reportWhenShown(QWidget* window)
{
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, window, [window] {
        if (window->windowHandle() && window->windowHandle()->isExposed()) {
            std::printf("shown %ld\n", peakKiB());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }
    });
    poll->start(0);
}

int child(int argc, char** argv, const QString& mode, const QString& dir)
{
    QApplication app(argc, argv);
    if (mode == u"empty") {
        QWidget window;
        window.show();
        reportWhenShown(&window);
        return QApplication::exec();
    }
    if (mode == u"label") {
        // The least a window with Japanese text costs: the font database and one label.
        applyLookAndFeel();
        QWidget window;
        QLabel label(QStringLiteral("ゆめいろのWindows95起動／終了ロゴインストーラ"), &window);
        window.show();
        reportWhenShown(&window);
        return QApplication::exec();
    }
    applyLookAndFeel();
    QDir::setCurrent(dir);
    HostFileSystem files(DriveMap(dir + QStringLiteral("/prefix/dosdevices")), dir);
    setFileSystem(&files);
    StartUp({[] { Form4::open([] { Form1::open(); }); }, [] { Form1::open(); }});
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

struct Run {
    double ms;
    long peakKiB;
};

Run runChild(const QString& self, const QStringList& args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(self, args);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {-1, -1};
    const QByteArray out = process.readAllStandardOutput().trimmed();
    return {timer.nsecsElapsed() / 1e6, out.startsWith("shown ") ? out.mid(6).toLong() : -1};
}

Run median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    Run m = runs[runs.size() / 2];
    m.peakKiB = std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
                    return a.peakKiB < b.peakKiB;
                })->peakKiB;
    return m;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == "--child")
        return child(argc, argv, QString::fromLocal8Bit(argv[2]),
                     argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    QTemporaryDir many, one;
    if (!makeProgramDir(many.path(), 102) || !makeProgramDir(one.path(), 1)) {
        std::fprintf(stderr, "bench_startup: build the program first\n");
        return 1;
    }
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Run> empty, label, full, single;
    for (int i = 0; i < Runs; ++i) {
        empty.push_back(runChild(self, {QStringLiteral("--child"), QStringLiteral("empty")}));
        label.push_back(runChild(self, {QStringLiteral("--child"), QStringLiteral("label")}));
        full.push_back(runChild(self, {QStringLiteral("--child"), QStringLiteral("program"), many.path()}));
        single.push_back(runChild(self, {QStringLiteral("--child"), QStringLiteral("program"), one.path()}));
    }
    const Run e = median(empty), l = median(label), f = median(full), s = median(single);
    if (e.ms < 0 || l.ms < 0 || f.ms < 0 || s.ms < 0) {
        std::fprintf(stderr, "bench_startup: a run failed\n");
        return 1;
    }
    std::printf("start-up to the main window, 102 entries: %.1f ms; empty Qt window: %.1f ms; ratio %.2f "
                "(target <= 1.30)\n",
                f.ms, e.ms, f.ms / e.ms);
    std::printf("a Qt window with one Japanese label: %.1f ms; the main window against it: ratio %.2f\n",
                l.ms, f.ms / l.ms);
    std::printf("peak memory: 102 entries %.1f MB, 1 entry %.1f MB, growth %.1f MB (target <= 12 MB)\n",
                f.peakKiB / 1024.0, s.peakKiB / 1024.0, (f.peakKiB - s.peakKiB) / 1024.0);
    return 0;
}
