// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/ToolRunner.h"

#include "core/Language.h"
#include "hostfs/Sandbox.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Milliseconds; atomic because one thread may set it while others run tools.
std::atomic<int> timeout{20000};
// How long run() waits for a tool to end after killing it.
constexpr int KilledMs = 5000;

// A count rather than a flag, so that nested Writing objects keep the protection until the
// outermost one goes. It is per thread, so a write on one thread does not shield the reading tools
// of another.
thread_local int writing = 0;
std::mutex readersMutex;
std::set<int> readers; // pidfds of the tools running that only read
bool ending = false;   // under readersMutex

void killNow(int pidfd)
{
    // A pidfd names the very process, even one that has just ended and been reaped.
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// The Debian package a missing tool comes in.
QString packageOf(const QString& program)
{
    if (program == u"qemu-img")
        return QStringLiteral("qemu-utils");
    if (program == u"qemu-storage-daemon")
        return QStringLiteral("qemu-system-common");
    if (program.startsWith(u"fusermount"))
        return QStringLiteral("fuse3");
    if (program.startsWith(u'm'))
        return QStringLiteral("mtools");
    return {};
}
} // namespace

ToolRunner::Writing::Writing()
{
    ++writing;
}

ToolRunner::Writing::~Writing()
{
    --writing;
}

void ToolRunner::stopReading()
{
    std::lock_guard<std::mutex> hold(readersMutex);
    // Set under the same lock that run() takes to register a tool: a tool registered earlier is in
    // the set and killed here, and one registered later finds the flag set and is killed by run().
    ending = true;
    for (const int pidfd : readers)
        killNow(pidfd);
}

int ToolRunner::timeoutMs()
{
    return timeout;
}

void ToolRunner::setTimeoutMs(int ms)
{
    timeout = ms;
}

QString ToolRunner::Result::failure() const
{
    if (!started) {
        const QString package = packageOf(program);
        return package.isEmpty()
                   ? Message(QStringLiteral("%1 could not be started"),
                             QStringLiteral("%1 を起動出来ませんでした"))
                         .arg(program)
                   : Message(QStringLiteral("%1 could not be started: install %2"),
                             QStringLiteral("%1 を起動出来ませんでした（%2 をインストールして下さい）"))
                         .arg(program, package);
    }
    // Tested before `finished`, since a run that timed out has that false as well and would be
    // reported as an abnormal end.
    if (timedOut)
        return Message(QStringLiteral("%1 did not answer in time and was stopped"),
                       QStringLiteral("%1 が時間内に応答しないので止めました"))
            .arg(program);
    if (!finished)
        return Message(QStringLiteral("%1 ended abnormally"), QStringLiteral("%1 が異常終了しました"))
            .arg(program);
    // The last words it wrote, which say what went wrong.
    QString words = QString::fromUtf8(err).trimmed();
    if (words.isEmpty())
        words = QString::fromUtf8(out).trimmed();
    // Tools name themselves (qemu-img, or mtools by the path it was started as): once is enough.
    words.remove(
        QRegularExpression(QStringLiteral("^(\\S*/)?%1:\\s*").arg(QRegularExpression::escape(program))));
    words.replace(u'\n', QStringLiteral(" / "));
    // The end is kept rather than the beginning, because the last output is the likeliest to name
    // the error.
    if (words.size() > 400)
        words = QStringLiteral("…") + words.right(400);
    if (words.isEmpty())
        return Message(QStringLiteral("%1 failed (exit status %2)"),
                       QStringLiteral("%1 が失敗しました（終了コード %2）"))
            .arg(program)
            .arg(exitCode);
    return QStringLiteral("%1: %2").arg(program, words);
}

ToolRunner::Result ToolRunner::run(const QString& program, const QStringList& args,
                                   const QProcessEnvironment& env, const QByteArray& input)
{
    Options options;
    options.input = input;
    return run(program, args, env, options);
}

ToolRunner::Result ToolRunner::run(const QString& program, const QStringList& args,
                                   const QProcessEnvironment& env, const Options& options)
{
    Result r;
    r.program = program;
    // Time the next wait may take, worked out anew at each call: the smaller of what is left of
    // the deadline and the tool timeout. With 3000 ms left and a timeout of 20000 it gives 3000; a
    // deadline of Forever reports -1 and gives 20000.
    const auto bound = [&options] {
        const qint64 left = options.deadline.remainingTime();
        return int(left < 0 ? timeoutMs() : std::min<qint64>(left, timeoutMs()));
    };
    if (bound() <= 0) {
        r.started = true; // it would have, but the operation's time is up
        r.timedOut = true;
        return r;
    }
    QProcess process;
    process.setProcessEnvironment(env);
    const QList<int> fds = options.passFds;
    const int ruleset = options.sandbox && options.sandbox->valid() ? options.sandbox->ruleset() : -1;
    const qint64 limit = options.fileSizeLimit;
    process.setChildProcessModifier([fds, ruleset, limit] {
        // A group of its own: Ctrl+C at the terminal stops the program, never a tool halfway
        // through its write.
        ::setpgid(0, 0);
        if (limit >= 0) {
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
            ::signal(SIGXFSZ, SIG_IGN); // a write past it fails instead
        }
        // Clears close-on-exec in the child alone, so the descriptors survive into the tool while
        // ours keep the flag.
        for (const int fd : fds)
            ::fcntl(fd, F_SETFD, 0);
        // Entered last, after the other preparations; a child that fails to enter exits here and
        // the tool is not executed.
        if (ruleset >= 0 && !Sandbox::enter(ruleset))
            ::_exit(126);
    });
    const bool reads = writing == 0;
    {
        std::lock_guard<std::mutex> hold(readersMutex);
        // The lock is released before the start, so `ending` may still be set in between; it is
        // checked again once the tool has a pidfd.
        if (ending && reads) {
            r.started = true; // it would have, but the program is ending
            return r;
        }
    }
    process.start(program, args);
    if (!process.waitForStarted(bound()))
        return r;
    r.started = true;
    int pidfd = -1;
    if (reads) {
        std::lock_guard<std::mutex> hold(readersMutex);
        pidfd = int(::syscall(SYS_pidfd_open, pid_t(process.processId()), 0));
        if (ending)
            killNow(pidfd);
        if (pidfd >= 0)
            readers.insert(pidfd);
    }
    // Runs on every return from here on. The pidfd leaves the set before it is closed, both under
    // the lock, so stopReading cannot signal through a number that has since been reused.
    const auto forget = qScopeGuard([pidfd] {
        if (pidfd < 0)
            return;
        std::lock_guard<std::mutex> hold(readersMutex);
        readers.erase(pidfd);
        ::close(pidfd);
    });
    if (!options.input.isEmpty())
        process.write(options.input);
    // Gives the tool end of file on its standard input, even when there is no input, so one that
    // reads it does not wait forever.
    process.closeWriteChannel();
    if (!process.waitForFinished(bound()) || process.exitStatus() != QProcess::NormalExit) {
        // Must be read before the kill: a tool still running has run out of time, while one that a
        // signal ended is already NotRunning and counts as an abnormal end.
        r.timedOut = process.state() != QProcess::NotRunning;
        process.kill();
        process.waitForFinished(KilledMs);
        r.err = process.readAllStandardError();
        return r;
    }
    // Set for a nonzero exit status too; ok() checks the exit code as well.
    r.finished = true;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}
