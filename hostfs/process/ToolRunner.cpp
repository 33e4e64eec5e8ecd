// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/process/ToolRunner.h"

#include "core/Language.h"
#include "hostfs/process/Sandbox.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
std::atomic<int> timeout{20000};
constexpr int KilledMs = 5000;
constexpr int ReapKilledMs = 1000;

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
// Waits for the child to end, at most `ms`; true once it has been reaped.
bool reap(pid_t pid, int ms)
{
    // Woken by its end through a pidfd, where the kernel gives one; else looked at each ms.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    const auto closed = qScopeGuard([pidfd] {
        if (pidfd >= 0)
            ::close(pidfd);
    });
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (deadline.hasExpired())
            return false;
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || ::poll(&p, 1, int(std::min<qint64>(deadline.remainingTime(), 1000))) < 0)
            QThread::usleep(1000);
    }
}

// Closes every descriptor from 3 on but those in `kept`, which is sorted.
void closeAllBut(const std::vector<int>& kept)
{
    unsigned from = 3;
    for (const int fd : kept) {
        if (unsigned(fd) > from)
            ::close_range(from, unsigned(fd) - 1, 0);
        from = std::max(from, unsigned(fd) + 1);
    }
    ::close_range(from, ~0U, 0);
}

struct ChildEnds {
    int control[2] = {-1, -1}; // a socket, so that telling a child that has gone raises no SIGPIPE
    int status[2] = {-1, -1};

    bool open()
    {
        return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) == 0 &&
               ::pipe2(status, O_CLOEXEC) == 0;
    }
    void closeAll()
    {
        for (int* fd : {&control[0], &control[1], &status[0], &status[1]})
            if (*fd >= 0)
                ::close(std::exchange(*fd, -1));
    }
};

// In the child, between fork and exec: system calls only. The death signal comes first, then
// the check that its parent is still the one that forked it, so that a program killed in
// between is seen at once.
[[noreturn]] void becomeChild(char** argv, const ToolRunner::ChildOptions& options, const ChildEnds& ends,
                              const sigset_t& blocked, pid_t parent, const std::vector<int>& kept)
{
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    // A group of its own: Ctrl+C at the terminal, or the terminal closing, ends the program but
    // not a helper that its tools still need.
    ::setpgid(0, 0);
    if (options.deathSignal)
        ::prctl(PR_SET_PDEATHSIG, options.deathSignal);
    if (::getppid() != parent)
        ::_exit(127);
    for (const int fd : options.handOver)
        ::fcntl(fd, F_SETFD, 0);
    ::dup2(ends.control[0], 0);
    ::dup2(ends.status[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    // Nothing else that this process inherited, without close-on-exec, from whoever started it
    // reaches the child, nor what the child starts.
    closeAllBut(kept);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}
// What a tool does between its fork and its exec.
void setUpTool(QProcess& process, const ToolRunner::Options& options, int lease)
{
    QList<int> fds = options.passFds;
    if (lease >= 0)
        fds.append(lease);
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
        for (const int fd : fds)
            ::fcntl(fd, F_SETFD, 0);
        if (ruleset >= 0 && !Sandbox::enter(ruleset))
            ::_exit(126);
    });
}
} // namespace

int ToolRunner::takeLease(int leaseFile)
{
    const QByteArray reopen = "/proc/self/fd/" + QByteArray::number(leaseFile);
    const int fd = ::open(reopen.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

ToolRunner::Child ToolRunner::start(const QStringList& arguments, const ChildOptions& options)
{
    Child c;
    c.result.program = arguments.value(0);
    std::vector<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    ChildEnds ends;
    if (!ends.open()) {
        ends.closeAll();
        return c;
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int s : options.blocked)
        sigaddset(&blocked, s);
    std::vector<int> kept = options.handOver;
    std::sort(kept.begin(), kept.end());
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeChild(argv.data(), options, ends, blocked, parent, kept);
    if (pid > 0) {
        c.pid = pid;
        c.control = std::exchange(ends.control[1], -1);
        c.status = std::exchange(ends.status[0], -1);
        c.result.started = true;
    }
    ends.closeAll();
    return c;
}

QByteArray ToolRunner::listen(Child& child, QDeadlineTimer deadline,
                              const std::function<bool(const QByteArray&)>& enough)
{
    QByteArray got;
    const auto done = qScopeGuard([&child] {
        if (child.status >= 0)
            ::close(std::exchange(child.status, -1));
    });
    while (!enough(got)) {
        pollfd p{child.status, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        if (left == 0 || ::poll(&p, 1, left < 0 ? -1 : int(left)) <= 0) {
            child.result.timedOut = true;
            return got;
        }
        char buffer[4096];
        const ssize_t n = ::read(child.status, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, n);
    }
    return got;
}

void ToolRunner::stop(Child& child, int ms)
{
    if (child.control >= 0)
        ::close(std::exchange(child.control, -1));
    if (child.status >= 0)
        ::close(std::exchange(child.status, -1));
    if (child.pid <= 0)
        return;
    if (!reap(child.pid, ms)) {
        ::kill(child.pid, SIGKILL);
        child.result.timedOut = true;
        reap(child.pid, ReapKilledMs);
    }
    child.pid = 0;
}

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

namespace {
// A running tool that only reads, known for as long as it runs, so that the program's end can
// stop it at once.
class Reader {
public:
    explicit Reader(qint64 pid)
    {
        std::lock_guard<std::mutex> hold(readersMutex);
        pidfd_ = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (ending)
            killNow(pidfd_);
        if (pidfd_ >= 0)
            readers.insert(pidfd_);
    }
    ~Reader()
    {
        if (pidfd_ < 0)
            return;
        std::lock_guard<std::mutex> hold(readersMutex);
        readers.erase(pidfd_);
        ::close(pidfd_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

private:
    int pidfd_ = -1;
};

bool endingFor(bool reads)
{
    std::lock_guard<std::mutex> hold(readersMutex);
    return ending && reads;
}

// What the tool came to, once started: its end within `ms`, or its kill.
void waitForEnd(QProcess& process, int ms, ToolRunner::Result& r)
{
    if (!process.waitForFinished(ms) || process.exitStatus() != QProcess::NormalExit) {
        r.timedOut = process.state() != QProcess::NotRunning;
        process.kill();
        process.waitForFinished(KilledMs);
        r.err = process.readAllStandardError();
        return;
    }
    r.finished = true;
    r.exitCode = process.exitCode();
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
}
} // namespace

ToolRunner::Result ToolRunner::run(const QString& program, const QStringList& args,
                                   const QProcessEnvironment& env, const Options& options)
{
    Result r;
    r.program = program;
    const auto bound = [&options] {
        const qint64 left = options.deadline.remainingTime();
        return int(left < 0 ? timeoutMs() : std::min<qint64>(left, timeoutMs()));
    };
    if (bound() <= 0) {
        r.started = true; // it would have, but the operation's time is up
        r.timedOut = true;
        return r;
    }
    // Taken before the fork, so that the tool holds it from its first instruction on; our own
    // copy goes once it has run. None to be had means that the export is going down, which the
    // tool then finds for itself, as without one.
    const int lease = options.lease >= 0 ? takeLease(options.lease) : -1;
    const auto leaseGone = qScopeGuard([lease] {
        if (lease >= 0)
            ::close(lease);
    });
    QProcess process;
    process.setProcessEnvironment(env);
    setUpTool(process, options, lease);
    const bool reads = writing == 0;
    if (endingFor(reads)) {
        r.started = true; // it would have, but the program is ending
        return r;
    }
    process.start(program, args);
    if (!process.waitForStarted(bound()))
        return r;
    r.started = true;
    std::optional<Reader> reader;
    if (reads)
        reader.emplace(process.processId());
    if (!options.input.isEmpty())
        process.write(options.input);
    process.closeWriteChannel();
    waitForEnd(process, bound(), r);
    return r;
}
