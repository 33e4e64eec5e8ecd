#include "hostfs/QemuExport.h"

#include "core/Language.h"
#include "hostfs/Dependants.h"
#include "hostfs/DiskImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
constexpr int StartMs = 10000;
constexpr int StopMs = 5000;

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Waits for the child to end, at most `ms`; true once it has been reaped.
bool reap(pid_t pid, int ms)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(1000);
    }
}

struct Spawned {
    pid_t pid = 0;
    int control = -1; // its standard input: closing it asks it to stop
    int status = -1;  // its standard output
};

// Starts the guard from whatever thread asks. Between fork and exec the child only makes
// system calls: the death signal first, then the check that its parent is still the one
// that forked it, so that a program killed in between is seen at once.
Spawned spawn(const QStringList& arguments, const std::vector<int>& handOver)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    // The control end is a socket, so that telling a guard that has gone raises no SIGPIPE.
    int control[2], status[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
        return {};
    if (::pipe2(status, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        return {};
    }
    sigset_t handled;
    sigemptyset(&handled);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD, SIGPIPE})
        sigaddset(&handled, s);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing the guard is to take in turn may end it before it looks.
        ::sigprocmask(SIG_SETMASK, &handled, nullptr);
        // A group of its own, and so its daemon's: Ctrl+C at the terminal, or the terminal
        // closing, ends the program but not the export that its tools still write through.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (::getppid() != parent)
            ::_exit(127);
        // The vetted files, open: the guard's daemon gets them as they are.
        for (const int fd : handOver)
            ::fcntl(fd, F_SETFD, 0);
        ::dup2(control[0], 0);
        ::dup2(status[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(control[0]);
    ::close(status[1]);
    if (pid < 0) {
        ::close(control[1]);
        ::close(status[0]);
        return {};
    }
    return {pid, control[1], status[0]};
}

// What the guard said: "ready PATH" and the end of the line, or everything up to its end of
// file after "failed"; empty when the time ran out.
QByteArray readStatus(int fd, QDeadlineTimer deadline)
{
    QByteArray got;
    for (;;) {
        if (got.startsWith("ready ") && got.contains('\n'))
            return got;
        pollfd p{fd, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        if (left == 0 || ::poll(&p, 1, left < 0 ? -1 : int(left)) <= 0)
            return got.startsWith("ready ") ? QByteArray() : got;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, n);
    }
}

// What the daemon said, for a message: each line once, without the options it repeats back.
QString daemonsWords(const QByteArray& said)
{
    static const QRegularExpression echoed(
        QStringLiteral("(qemu-storage-daemon: )?--(export|blockdev) \\{.*?\\}: "));
    QStringList lines;
    for (const QByteArray& raw : said.split('\n')) {
        const QString line = QString::fromUtf8(raw).remove(echoed).trimmed();
        if (!line.isEmpty() && !lines.contains(line))
            lines.append(line);
    }
    return lines.join(QStringLiteral(" / "));
}

// Who else holds a file of the chain by a lock, which refuses QEMU's own; nobody when none
// does (a disk whose own files stand in each other's way is refused by its vetting).
DiskHolder lockHolder(const DiskChain& chain)
{
    for (const QString& file : chain.files()) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        ::close(fd);
        if (locked) {
            const DiskHolder h = holderOf(file);
            return h.kind == DiskHolder::Kind::Nobody ? DiskHolder{DiskHolder::Kind::Other, QString()} : h;
        }
    }
    return {};
}

// FUSE can be used by us: its device (10, 229) opens, and an ordinary user has the helper
// that mounts.
bool fuseUsable()
{
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat s {};
    const bool device = ::fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == makedev(10, 229);
    ::close(fd);
    if (!device)
        return false;
    return ::geteuid() == 0 || !QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty();
}
} // namespace

QString QemuExport::guardProgram()
{
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    const QString beside = QFileInfo(program).absolutePath() + QStringLiteral("/zephlogo-guard");
#ifdef ZEPHLOGO_GUARD_BUILT
    // Tests and benchmarks run from their own folders of the build tree; an installed program
    // has only the guard beside it.
    if (!QFileInfo(beside).isExecutable() && program.startsWith(QStringLiteral(ZEPHLOGO_BUILD_TREE)))
        return QStringLiteral(ZEPHLOGO_GUARD_BUILT);
#endif
    return beside;
}

QString QemuExport::temporaryFolder()
{
    // Qt gives an empty path for a TMPDIR that does not exist, which would be the root or the
    // working directory.
    const QString temp = QDir::tempPath();
    return temp.isEmpty() ? QStringLiteral("/tmp") : temp;
}

QemuExport::Started QemuExport::launch(const DiskChain& chain, bool readOnly, QDeadlineTimer deadline)
{
    Started s;
    const QString disk = chain.nodes.first().file;
    // Each file of the chain is opened once here and must still be the one vetted; the daemon
    // reaches it only through that descriptor, so that no rename or link made since leads it
    // elsewhere. A VMDK names its extents relative to its own file, and keeps its names.
    std::vector<int> handOver;
    const auto closeAll = qScopeGuard([&handOver] {
        for (const int fd : handOver)
            ::close(fd);
    });
    QHash<QString, QString> openAs;
    for (qsizetype i = 0; i < chain.nodes.size(); ++i) {
        const DiskChain::Node& n = chain.nodes[i];
        if (n.format == u"vmdk" || n.identity.isEmpty())
            continue;
        const int access = i == 0 && !readOnly ? O_RDWR : O_RDONLY;
        const int fd =
            ::open(QFile::encodeName(n.file).constData(), access | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        struct stat now {};
        if (fd >= 0)
            handOver.push_back(fd);
        if (fd < 0 || ::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || fileIdentity(now) != n.identity) {
            s.failure = Failure::Other;
            s.why = localized(
                QStringLiteral("the disk file %1 (%2) was changed, moved or replaced since ZEPHLOGO "
                               "looked at it: try again once nothing else changes it")
                    .arg(disk, n.file),
                QStringLiteral("ディスクイメージ %1（%2）が、調べた後に変更・移動・置き換えされました。"
                               "他から変更されなくなってからやり直して下さい")
                    .arg(disk, n.file));
            return s;
        }
        openAs.insert(n.file, QStringLiteral("/dev/fd/%1").arg(fd));
    }
    QJsonObject node = chain.blockdev(readOnly, openAs);
    node.insert(QStringLiteral("node-name"), QStringLiteral("disk"));
    const QString guard = guardProgram();
    if (!QFileInfo(guard).isExecutable()) {
        s.failure = Failure::Other;
        s.why =
            localized(QStringLiteral("%1 is missing: reinstall ZEPHLOGO").arg(guard),
                      QStringLiteral("%1 がありません。ZEPHLOGO をインストールし直して下さい").arg(guard));
        return s;
    }
    const qint64 left = deadline.remainingTime();
    const int startMs = int(left < 0 ? StartMs : std::min<qint64>(left, StartMs));
    const Spawned g =
        spawn({guard, QString::number(::getpid()), disk, temporaryFolder(), QString::number(startMs),
               QStringLiteral("--"), QStringLiteral("qemu-storage-daemon"), QStringLiteral("--blockdev"),
               // The guard puts the mount point where @MOUNTPOINT@ stands: a disk's name must not
               // hold one, so its @ goes as JSON's own escape.
               json(node).replace(u'@', QStringLiteral("\\u0040")), QStringLiteral("--export"),
               json({{QStringLiteral("type"), QStringLiteral("fuse")},
                     {QStringLiteral("id"), QStringLiteral("export")},
                     {QStringLiteral("node-name"), QStringLiteral("disk")},
                     {QStringLiteral("mountpoint"), QStringLiteral("@MOUNTPOINT@")},
                     {QStringLiteral("writable"), !readOnly}})},
              handOver);
    if (g.pid <= 0) {
        s.failure = Failure::Other;
        s.why = localized(QStringLiteral("%1 could not be started").arg(guard),
                          QStringLiteral("%1 を起動出来ませんでした").arg(guard));
        return s;
    }
    // A little beyond the guard's own bound, which it keeps.
    const QByteArray said = readStatus(g.status, QDeadlineTimer(startMs + 2000));
    ::close(g.status);
    if (said.startsWith("ready ")) {
        std::unique_ptr<QemuExport> e(new QemuExport);
        e->guard_ = g.pid;
        e->control_ = g.control;
        e->rawFile_ = QFile::decodeName(said.mid(6, said.indexOf('\n') - 6));
        e->rawFd_ = ::open(QFile::encodeName(e->rawFile_).constData(), O_PATH | O_CLOEXEC);
        struct stat exported {};
        if (e->rawFd_ >= 0 && ::fstat(e->rawFd_, &exported) == 0) {
            e->rawDevice_ = exported.st_dev;
            s.exported = std::move(e);
            return s;
        }
        s.why = localized(QStringLiteral("the export of %1 cannot be reached").arg(disk),
                          QStringLiteral("%1 のエクスポートに届きません").arg(disk));
        s.failure = Failure::Other;
        return s; // e's destructor stops the guard
    }
    ::close(g.control);
    if (!reap(g.pid, StopMs)) {
        ::kill(g.pid, SIGKILL);
        reap(g.pid, 1000);
    }
    const QByteArray words = said.mid(said.indexOf('\n') + 1).trimmed();
    const QString quoted = daemonsWords(words);
    if (said.startsWith("nofolder ")) {
        s.failure = Failure::Other;
        const QString folder = QFile::decodeName(said.mid(9, said.indexOf('\n') - 9));
        s.why = localized(
            QStringLiteral(
                "the disk image %1 cannot be exported: no folder can be made in %2 (%3); check the "
                "temporary folder (TMPDIR)")
                .arg(disk, folder, quoted),
            QStringLiteral(
                "ディスクイメージ %1 をエクスポート出来ません。%2 にフォルダを作れません（%3）。一時フォルダ"
                "（TMPDIR）を確かめて下さい")
                .arg(disk, folder, quoted));
    } else if (said.startsWith("timeout")) {
        s.failure = Failure::Other;
        s.why = localized(
            QStringLiteral(
                "the disk image %1 cannot be opened: qemu-storage-daemon did not export it in time; the "
                "machine may be very busy, or FUSE does not answer")
                .arg(disk),
            QStringLiteral(
                "ディスクイメージ %1 を開けません。qemu-storage-daemon が時間内にエクスポートしませんでし"
                "た。マシンが非常に忙しいか、FUSE が応答しない可能性があります")
                .arg(disk));
    } else if (const DiskHolder holder = lockHolder(chain); holder.kind != DiskHolder::Kind::Nobody) {
        s.failure = Failure::Held;
        s.why = heldMessage(disk, holder);
    } else if (!fuseUsable()) {
        s.failure = Failure::Fuse;
        s.why = localized(
            QStringLiteral("the disk image %1 cannot be opened: FUSE is not usable here (%2); install "
                           "fuse3 and make sure /dev/fuse can be opened by you (ls -l /dev/fuse)")
                .arg(disk, quoted),
            QStringLiteral("ディスクイメージ %1 を開けません。ここでは FUSE が使えません（%2）。fuse3 "
                           "をインストールし、/dev/fuse を開けることを確かめて下さい（ls -l /dev/fuse）")
                .arg(disk, quoted));
    } else {
        s.failure = Failure::Other;
        const QString reason = said.isEmpty() ? localized(QStringLiteral("no answer in time"),
                                                          QStringLiteral("時間内に応答がありません"))
                                              : quoted;
        s.why = localized(
            QStringLiteral("the disk image %1 cannot be opened with QEMU (%2)").arg(disk, reason),
            QStringLiteral("ディスクイメージ %1 を QEMU で開けませんでした（%2）").arg(disk, reason));
    }
    return s;
}

QemuExport::Started QemuExport::start(const DiskChain& chain, QDeadlineTimer deadline)
{
    // QEMU's lock stops only QEMU: VirtualBox, VMware and a disk merely open for writing are
    // seen before the daemon opens anything for writing.
    Started s;
    const DiskHolder holder = writeHolderOf(chain.writtenFiles());
    if (holder.kind != DiskHolder::Kind::Nobody) {
        s.failure = Failure::Held;
        s.why = heldMessage(chain.nodes.first().file, holder);
    } else {
        s = launch(chain, false, deadline);
    }
    if (s.exported || s.failure != Failure::Held)
        return s;
    // Read beside its holder, sharing its lock: what it writes meanwhile may be read half-done,
    // so nothing read is kept past the look (listingKey).
    Started reading = launch(chain, true, deadline);
    if (!reading.exported)
        return s;
    reading.exported->blocked_ = s.why;
    return reading;
}

void QemuExport::stopSoon()
{
    if (rawFd_ >= 0) {
        ::close(rawFd_);
        rawFd_ = -1;
    }
    if (control_ >= 0) {
        // Nothing of ours uses it now: the guard need not wait for tools still writing.
        const char idle = 'q';
        (void)!::send(control_, &idle, 1, MSG_NOSIGNAL);
        ::close(control_);
        control_ = -1;
    }
}

QemuExport::~QemuExport()
{
    stopSoon();
    if (guard_ > 0 && !reap(guard_, StopMs)) {
        // Its daemon gets its own death signal; what is left in the temporary folder goes at
        // the next start.
        ::kill(guard_, SIGKILL);
        reap(guard_, 1000);
    }
}

bool QemuExport::flush() const
{
    const int fd = ::open(QFile::encodeName(rawFile_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool QemuExport::alive() const
{
    // Never waits for the daemon, which may be busy or stopped: its guard ends soon after it,
    // and the kernel says without asking it what the export's file is.
    siginfo_t ended{};
    if (guard_ <= 0 || ::waitid(P_PID, id_t(guard_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
        return false;
    struct statx now {};
    return ::statx(AT_FDCWD, QFile::encodeName(rawFile_).constData(), AT_STATX_DONT_SYNC, STATX_TYPE, &now) ==
               0 &&
           makedev(now.stx_dev_major, now.stx_dev_minor) == rawDevice_;
}
