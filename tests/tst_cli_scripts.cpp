// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"
#include "support/Fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

// zephlogo-cli as scripts use it: a failed write of the output, failure lines that name the
// place that failed, program directories that cannot be used, signals, and titles shown on
// a terminal.
class TestCliScripts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void failuresAreToldAndNothingIsHalfDone_data();
    void failuresAreToldAndNothingIsHalfDone();
    void signalsEndTheRunBetweenTwoFiles();
    void titlesAreEscapedOnATerminal_data();
    void titlesAreEscapedOnATerminal();
};

namespace {
// Runs the command line through sh, so that the script can close or redirect its output and
// mount what it needs (in a mount namespace of its own) before it execs zephlogo-cli.
Result throughShell(const Fixture& w, const QString& script, const QStringList& args)
{
    return cli(w, QStringList{u"-c"_qs, script, u"sh"_qs, QStringLiteral(ZEPHLOGO_CLI)} + args,
               {u"P="_qs + w.programDir()}, u"/bin/sh"_qs);
}

bool canMount()
{
    return ::geteuid() == 0 && QProcess::execute(u"unshare"_qs, {u"--mount"_qs, u"--propagation"_qs,
                                                                 u"private"_qs, u"true"_qs}) == 0;
}

bool hasLine(const QStringList& lines, const QStringList& parts)
{
    for (const QString& line : lines) {
        if (std::all_of(parts.begin(), parts.end(),
                        [&line](const QString& part) { return line.contains(part); }))
            return true;
    }
    return false;
}

// The work files that an interrupted write leaves, anywhere in the world.
QStringList workFiles(const Fixture& w)
{
    QStringList found;
    QDirIterator it(w.root(), {u".zephlogo-*"_qs}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}
} // namespace

void TestCliScripts::failuresAreToldAndNothingIsHalfDone_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("mounts");
    QTest::addColumn<QStringList>("said"); // parts of one standard error line
    QTest::addColumn<bool>("installed");   // the entry's logos wholly in place, else all as they were

    const QString normal = u"exec \"$@\""_qs;
    const QString closed = u"exec \"$@\" >&-"_qs;
    const QString full = u"exec \"$@\" >/dev/full"_qs;
    // The program directory on a full tmpfs, or bound read-only onto itself.
    const QString fullDir = u"exec unshare --mount --propagation private sh -c 'cp -a \"$P\" \"$P.copy\" && "
                            "mount -t tmpfs -o size=1m tmpfs \"$P\" && cp -a \"$P.copy\"/. \"$P\" && "
                            "rm -r \"$P.copy\" && { dd if=/dev/zero of=\"$P/fill\" bs=4k 2>/dev/null; "
                            "exec \"$0\" \"$@\"; }' \"$@\""_qs;
    const QString readOnlyDir =
        u"exec unshare --mount --propagation private sh -c 'mount --bind \"$P\" \"$P\" && "
        "mount -o remount,bind,ro \"$P\" && exec \"$0\" \"$@\"' \"$@\""_qs;
    const QString dir = u"--program-dir"_qs;
    const QString prog = u"@root/prog"_qs;
    const QString outputFailed = u"standard output could not be written"_qs;
    const QString stands = u"what the command did stands all the same"_qs;

    QTest::newRow("install, output closed")
        << closed << QStringList{dir, prog, u"install"_qs, u"1"_qs} << false
        << QStringList{outputFailed, u"(it is closed)"_qs, stands} << true;
    QTest::newRow("install --json, output full")
        << full << QStringList{dir, prog, u"install"_qs, u"1"_qs, u"--json"_qs} << false
        << QStringList{outputFailed, u"(the disk is full)"_qs, stands} << true;
    QTest::newRow("list, output full") << full << QStringList{dir, prog, u"list"_qs} << false
                                       << QStringList{outputFailed, u"(the disk is full)"_qs} << false;
    QTest::newRow("status --json, output closed")
        << closed << QStringList{dir, prog, u"status"_qs, u"--json"_qs} << false
        << QStringList{outputFailed, u"(it is closed)"_qs} << false;
    QTest::newRow("install, program directory full")
        << fullDir << QStringList{dir, prog, u"install"_qs, u"1"_qs} << true
        << QStringList{u"the start-up logo C:\\logo.sys was left as it is: its backup @root/prog/logo.sys "
                       u"could "
                       "not be written in the program directory @root/prog: the disk is full"_qs}
        << false;
    QTest::newRow("install, program directory read-only")
        << readOnlyDir << QStringList{dir, prog, u"install"_qs, u"1"_qs} << true
        << QStringList{u"the shutdown logo C:\\WINDOWS\\logos.sys was left as it is: its backup "
                       "@root/prog/logos.sys could not be written in the program directory @root/prog: the "
                       "file "
                       "system is read-only"_qs}
        << false;
    QTest::newRow("list, program directory missing")
        << normal << QStringList{dir, u"@root/gone"_qs, u"list"_qs} << false
        << QStringList{u"the program directory @root/gone cannot be used: it does not exist"_qs} << false;
    QTest::newRow("install, program directory a file")
        << normal << QStringList{dir, u"@root/prog/doc.ini"_qs, u"install"_qs, u"1"_qs} << false
        << QStringList{u"the program directory @root/prog/doc.ini cannot be used: it is not a folder"_qs}
        << false;
    QTest::newRow("status, program directory a loop of links")
        << normal << QStringList{dir, u"@root/loop"_qs, u"status"_qs} << false
        << QStringList{u"the program directory @root/loop cannot be used: it is a loop of symbolic links"_qs}
        << false;
}

void TestCliScripts::failuresAreToldAndNothingIsHalfDone()
{
    QFETCH(QString, script);
    QFETCH(QStringList, args);
    QFETCH(bool, mounts);
    QFETCH(QStringList, said);
    QFETCH(bool, installed);
    if (mounts && !canMount())
        QSKIP("needs root and a mount namespace of its own (unshare --mount)");
    Fixture w;
    makeWorld(w);
    QFile::link(w.path(u"loop2"_qs), w.path(u"loop"_qs));
    QFile::link(w.path(u"loop"_qs), w.path(u"loop2"_qs));

    const Result r = throughShell(w, script, args);
    QCOMPARE(r.exit, 1);
    for (QString& part : said)
        part.replace(u"@root"_qs, w.root());
    QVERIFY2(hasLine(r.errLines, said), qPrintable(r.errLines.join(u'\n')));
    for (int kind = 0; kind < 3; ++kind) {
        QCOMPARE(readInstalled(w, kind), installed ? data(1, kind) : old(kind));
        QCOMPARE(w.exists(Backups[kind]), installed);
        if (installed)
            QCOMPARE(w.read(Backups[kind]), old(kind));
    }
    QVERIFY2(workFiles(w).isEmpty(), qPrintable(workFiles(w).join(u'\n')));
}

// Signals at random moments of install and restore: the run ends between two files, with
// 128 + the signal, and leaves every logo and backup either as it was or wholly new. A second
// signal soon after ends it at once: at worst a work file, tidied by the next run.
void TestCliScripts::signalsEndTheRunBetweenTwoFiles()
{
    constexpr int Runs = 240;
    QRandomGenerator random(20261221);
    Fixture w;
    makeWorld(w);
    const QString program = QStringLiteral(ZEPHLOGO_CLI);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"WINEPREFIX"_qs, w.root() + u"/prefix"_qs);
    env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);

    // How long a whole run takes here, so that the signals fall all over it.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(cli(w, {u"install"_qs, u"2"_qs}).exit, 0);
    const qint64 span = std::max<qint64>(timer.nsecsElapsed() / 1000, 2000);

    int byHandler = 0;
    int midWork = 0;
    // Beyond Runs only while too few signals came through the handler or in the middle of the
    // work: the first run's time says little of the others' on a machine whose load changes.
    int run = 0;
    for (; run < Runs || ((byHandler < Runs / 24 || midWork < 1) && run < 4 * Runs); ++run) {
        const bool restoring = run % 2 == 1;
        // Before an install: the old logos and no backups; before a restore: entry 3 installed
        // over backups of the old logos.
        for (int kind = 0; kind < 3; ++kind) {
            w.write(Installed[kind], restoring ? data(3, kind) : old(kind));
            if (restoring)
                w.write(Backups[kind], old(kind));
            else
                QFile::remove(w.path(Backups[kind]));
        }
        const int signal = std::array{SIGINT, SIGTERM, SIGHUP}[random.bounded(3)];
        const bool twice = random.bounded(8) == 0;
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(w.root());
        p.start(program, restoring
                             ? QStringList{u"--program-dir"_qs, w.programDir(), u"restore"_qs}
                             : QStringList{u"--program-dir"_qs, w.programDir(), u"install"_qs, u"1"_qs});
        QVERIFY(p.waitForStarted());
        ::usleep(useconds_t(random.bounded(quint32(span))));
        ::kill(pid_t(p.processId()), signal);
        if (twice) {
            ::usleep(useconds_t(random.bounded(2000)));
            ::kill(pid_t(p.processId()), signal);
        }
        QVERIFY(p.waitForFinished(30000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const bool stopped = p.exitStatus() == QProcess::NormalExit && p.exitCode() != 0;
        if (stopped) {
            QCOMPARE(p.exitCode(), 128 + signal);
            QVERIFY2(err.contains(u"stopped by SIG"_qs), qPrintable(err));
            ++byHandler;
        }
        int changed = 0;
        for (int kind = 0; kind < 3; ++kind) {
            const QByteArray logo = readInstalled(w, kind);
            const QByteArray before = restoring ? data(3, kind) : old(kind);
            const QByteArray after = restoring ? old(kind) : data(1, kind);
            QVERIFY2(logo == before || logo == after,
                     qPrintable(QStringLiteral("run %1 kind %2").arg(run).arg(kind)));
            changed += logo == after ? 1 : 0;
            // A backup is never half there, and never anything but the old logo.
            if (w.exists(Backups[kind]))
                QCOMPARE(w.read(Backups[kind]), old(kind));
        }
        if (stopped && changed > 0 && changed < 3)
            ++midWork;
        const QStringList left = workFiles(w);
        if (!twice)
            QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(left.join(u' '))));
        else if (!left.isEmpty())
            QCOMPARE(cli(w, {u"status"_qs}).exit, 0); // the next run tidies them
        QVERIFY(workFiles(w).isEmpty());
    }
    std::printf("crash runs: %d (signals: %d stopped by the program's own handler, %d with only part of the "
                "logos changed)\n",
                run, byHandler, midWork);
    // The handler's path was taken, some of them in the middle of the work, and not only the
    // default action before the handler was in place (most runs, under a sanitizer's start).
    QVERIFY(byHandler >= Runs / 24);
    QVERIFY(midWork >= 1);
}

void TestCliScripts::titlesAreEscapedOnATerminal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("list on a terminal") << QStringList{u"list"_qs} << true << QByteArray("\\e[31m赤\\x07");
    QTest::newRow("install on a terminal")
        << QStringList{u"install"_qs, u"1"_qs} << true << QByteArray("\\e[31m赤\\x07");
    QTest::newRow("list --json on a terminal")
        << QStringList{u"list"_qs, u"--json"_qs} << true << QByteArray("\\u001b[31m赤\\u0007");
    QTest::newRow("list into a pipe") << QStringList{u"list"_qs} << false << QByteArray("\x1b[31m赤\x07");
}

void TestCliScripts::titlesAreEscapedOnATerminal()
{
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(QByteArray, shown);
    Fixture w;
    makeWorld(w);
    QStringEncoder sjis("Shift_JIS");
    w.write(u"prog/doc.ini"_qs, sjis(u"\"cntlv01.dat\",\"\x1b[31m赤\x07\"\r\n"_qs));

    QByteArray out;
    if (terminal) {
        // script(1) gives the program a terminal of its own and copies what it shows.
        QStringList line{QStringLiteral(ZEPHLOGO_CLI), u"--program-dir"_qs, w.programDir()};
        line += args;
        for (QString& word : line)
            word = u'\'' + word + u'\'';
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"WINEPREFIX"_qs, w.root() + u"/prefix"_qs);
        env.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
        p.setProcessEnvironment(env);
        p.start(u"script"_qs, {u"-qec"_qs, line.join(u' '), u"/dev/null"_qs});
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        out = p.readAllStandardOutput();
    } else {
        const Result r = cli(w, args);
        QCOMPARE(r.exit, 0);
        out = r.out.toUtf8();
    }
    QVERIFY2(out.contains(shown), out.constData());
    if (terminal)
        QVERIFY2(!out.contains('\x1b') && !out.contains('\x07'), out.constData());
}

QTEST_GUILESS_MAIN(TestCliScripts)
#include "tst_cli_scripts.moc"
