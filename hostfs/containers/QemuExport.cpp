// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/containers/QemuExport.h"

#include "core/Language.h"
#include "hostfs/containers/Dependants.h"
#include "hostfs/diskfile/DiskImage.h"
#include "hostfs/diskfile/OpenWatch.h"
#include "hostfs/process/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int StartMs = 10000;
constexpr int StopMs = 5000;

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// What the guard said: "ready PATH" and the end of the line, or everything up to its end of
// file after "failed"; empty when the time ran out.
QByteArray readStatus(ToolRunner::Child& guard, QDeadlineTimer deadline)
{
    const QByteArray got = ToolRunner::listen(guard, deadline, [](const QByteArray& got) {
        return got.startsWith("ready ") && got.contains('\n');
    });
    return guard.result.timedOut && got.startsWith("ready ") ? QByteArray() : got;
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

struct QemuExport::Watched {
    QStringList files;    // the files a write goes to: the disk first, then its extents
    std::vector<int> fds; // each open read-only, in the same order
    // Who opens them from then on; none when that cannot be watched.
    std::unique_ptr<OpenWatch> opened;

    ~Watched()
    {
        opened.reset();
        for (const int fd : fds)
            ::close(fd);
    }

    bool opensSince(pid_t ours, std::vector<OpenWatch::Opens>& opens) const
    {
        if (!opened) {
            opens.assign(fds.size(), {});
            return false;
        }
        return opened->since(ours, opens);
    }
};

namespace {
// Our mark on the disk, for other ZEPHLOGOs, taken (or let go) on our descriptor of it: the
// guard keeps it while the export lasts.
void mark(int fd, bool take)
{
    struct flock m {};
    m.l_type = take ? F_RDLCK : F_UNLCK;
    m.l_whence = SEEK_SET;
    m.l_start = ZephlogoMarkByte;
    m.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &m);
}

QString changedSince(const QString& disk, const QString& file)
{
    return Message(QStringLiteral("the disk file %1 (%2) was changed, moved or replaced since ZEPHLOGO "
                                  "looked at it: try again once nothing else changes it"),
                   QStringLiteral("ディスクイメージ %1（%2）が、調べた後に変更・移動・置き換えされました。"
                                  "他から変更されなくなってからやり直して下さい"))
        .arg(disk, file);
}

// The files we write, opened once and still the ones vetted, and watched for whoever opens
// them from now on. Our own looks then go through these descriptors, and never open them.
std::optional<QString> watch(const DiskChain& chain, QemuExport::Watched& w)
{
    w.files = chain.writtenFiles();
    for (const QString& file : w.files) {
        const int fd =
            ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        struct stat now {};
        if (fd < 0 || ::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || !chain.holds(now)) {
            if (fd >= 0)
                ::close(fd);
            return changedSince(chain.nodes.first().file, file);
        }
        w.fds.push_back(fd);
    }
    w.opened = std::make_unique<OpenWatch>(w.fds);
    if (!w.opened->watching())
        w.opened.reset();
    return std::nullopt;
}

// What the daemon has open: each regular file and device must be a file of the chain as it
// was vetted, since it opens a VMDK's extents by their names, which may lead elsewhere by
// now. Also how often it opened each file we write: descriptors it was handed (`inherited`)
// and copies of one open are not opens of its own.
struct DaemonFiles {
    bool seen = false;
    QString stray;       // the first file of another, by its name
    bool counted = true; // its opens could be told apart
    std::vector<int> opens;
};
// Whether the daemon's descriptor `fd` shares its open file with one of `others`; `counted`
// goes false where the kernel cannot tell.
bool copyOfOneOf(pid_t daemon, long fd, const std::vector<int>& others, bool* counted)
{
    bool copy = false;
    for (const int other : others) {
        const long same = ::syscall(SYS_kcmp, daemon, daemon, KCMP_FILE, fd, other);
        if (same < 0)
            *counted = false;
        copy = copy || same == 0;
    }
    return copy;
}

DaemonFiles daemonFiles(pid_t daemon, const DiskChain& chain, const QemuExport::Watched& w,
                        const std::vector<int>& inherited)
{
    DaemonFiles d;
    d.opens.assign(w.fds.size(), 0);
    std::vector<struct stat> ours(w.fds.size());
    for (size_t i = 0; i < w.fds.size(); ++i)
        ::fstat(w.fds[i], &ours[i]);
    const QByteArray path = "/proc/" + QByteArray::number(daemon) + "/fd";
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = dir >= 0 ? ::fdopendir(dir) : nullptr;
    if (!listing) {
        if (dir >= 0)
            ::close(dir);
        return d;
    }
    std::vector<std::vector<int>> opened(w.fds.size());
    while (dirent* e = ::readdir(listing)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (e->d_name[0] == '.' || *end != '\0')
            continue;
        struct stat s {};
        if (::fstatat(dir, e->d_name, &s, 0) != 0 || !(S_ISREG(s.st_mode) || S_ISBLK(s.st_mode)))
            continue;
        if (!S_ISREG(s.st_mode) || !chain.holds(s)) {
            char target[4096];
            const ssize_t n = ::readlinkat(dir, e->d_name, target, sizeof target);
            d.stray = n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString::fromLatin1(e->d_name);
            break;
        }
        for (size_t i = 0; i < ours.size(); ++i) {
            if (s.st_dev != ours[i].st_dev || s.st_ino != ours[i].st_ino ||
                std::find(inherited.begin(), inherited.end(), int(fd)) != inherited.end())
                continue;
            if (!copyOfOneOf(daemon, fd, opened[i], &d.counted)) {
                opened[i].push_back(int(fd));
                ++d.opens[i];
            }
        }
    }
    ::closedir(listing);
    d.seen = true;
    return d;
}
using Refusal = QemuExport::Refusal;

// The daemon is up, and nothing is written through it yet: it holds only what was vetted, and
// nobody else opened a file we write for writing since we looked for writers.
Refusal checkDaemon(pid_t daemon, const DiskChain& chain, bool readOnly, const QemuExport::Watched& watched,
                    const std::vector<int>& inherited)
{
    const QString disk = chain.nodes.first().file;
    const DaemonFiles held = daemonFiles(daemon, chain, watched, inherited);
    if (!held.seen)
        return {
            QemuExport::Failure::Other,
            Message(QStringLiteral("the disk image %1 cannot be opened: ZEPHLOGO cannot see which files "
                                   "qemu-storage-daemon opened for it (/proc/%2/fd), so it cannot "
                                   "make sure that they are the disk's own"),
                    QStringLiteral("ディスクイメージ %1 を開けません。qemu-storage-daemon が開いたファイル"
                                   "（/proc/%2/fd）を確かめられないので、ディスク自身のファイルか"
                                   "どうか分かりません"))
                .arg(disk)
                .arg(daemon)};
    if (!held.stray.isEmpty())
        return {QemuExport::Failure::Other,
                Message(QStringLiteral("the disk image %1 was not used, and nothing was written: a file of "
                                       "it was changed, moved or replaced since ZEPHLOGO looked at it, so "
                                       "that QEMU opened %2, which is none of the files looked at; try "
                                       "again once nothing else changes the disk's folder"),
                        QStringLiteral("ディスクイメージ %1 は使わず、何も書き込んでいません。調べた後に"
                                       "その一部のファイルが変更・移動・置き換えされ、QEMU が調べていない"
                                       "ファイル %2 を開きました。ディスクのフォルダが他から変更されなく"
                                       "なってからやり直して下さい"))
                    .arg(disk, held.stray)};
    if (readOnly)
        return {};
    std::vector<OpenWatch::Opens> opens;
    const bool known = watched.opensSince(daemon, opens) && held.counted;
    for (qsizetype i = 0; i < watched.files.size(); ++i) {
        const size_t at = size_t(i);
        // Where the system does not say who opened, the daemon's one open of a file is the
        // one that may be seen: another opener's never joins it.
        if (known && !opens[at].other &&
            (opens[at].unnamed == 0 || (opens[at].unnamed == 1 && held.opens[at] == 1)))
            continue;
        // Somebody else opened it in the meantime: whether to write is what only a look at
        // every process can tell.
        if (const DiskHolder h = writerBesides(watched.files[i], daemon); h.kind != DiskHolder::Kind::Nobody)
            return {QemuExport::Failure::Held, heldMessage(disk, h)};
    }
    return {};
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

namespace {
// Each file of the chain opened once, and still the one vetted, into `handOver`, and the names
// the daemon then reaches them by; why not, when one is not. A VMDK names its extents relative
// to its own file, and keeps its names.
std::optional<QString> openChain(const DiskChain& chain, bool readOnly, std::vector<int>& handOver,
                                 QHash<QString, QString>& openAs)
{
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
        if (fd < 0 || ::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || fileIdentity(now) != n.identity)
            return changedSince(chain.nodes.first().file, n.file);
        openAs.insert(n.file, QStringLiteral("/dev/fd/%1").arg(fd));
    }
    return std::nullopt;
}

// The guard with its daemon's command line, handed the chain's descriptors and the marked disk.
ToolRunner::Child startGuard(const QString& guard, const QJsonObject& node, bool readOnly, int startMs,
                             std::vector<int> handOver, int markFd)
{
    handOver.push_back(markFd);
    ToolRunner::ChildOptions options;
    options.handOver = handOver;
    options.deathSignal = SIGUSR1;
    // Nothing the guard is to take in turn may end it before it looks.
    options.blocked = {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD, SIGPIPE};
    return ToolRunner::start({guard, QString::number(::getpid()), QString::number(markFd),
                              QemuExport::temporaryFolder(), QString::number(startMs), QStringLiteral("--"),
                              QStringLiteral("qemu-storage-daemon"), QStringLiteral("--blockdev"),
                              // The guard puts the mount point where @MOUNTPOINT@ stands: a disk's name must
                              // not hold one, so its @ goes as JSON's own escape.
                              json(node).replace(u'@', QStringLiteral("\\u0040")), QStringLiteral("--export"),
                              json({{QStringLiteral("type"), QStringLiteral("fuse")},
                                    {QStringLiteral("id"), QStringLiteral("export")},
                                    {QStringLiteral("node-name"), QStringLiteral("disk")},
                                    {QStringLiteral("mountpoint"), QStringLiteral("@MOUNTPOINT@")},
                                    {QStringLiteral("writable"), !readOnly}})},
                             options);
}

// Why the guard did not export the disk, from what it said.
QemuExport::Started failed(QemuExport::Failure failure, const QString& why)
{
    return QemuExport::Started::failure({failure, why});
}

QemuExport::Started notStarted(const DiskChain& chain, const QByteArray& said)
{
    QemuExport::Failure failure = QemuExport::Failure::Other;
    QString why;
    const QString disk = chain.nodes.first().file;
    const QByteArray words = said.mid(said.indexOf('\n') + 1).trimmed();
    const QString quoted = daemonsWords(words);
    if (said.startsWith("nofolder ")) {
        const QString folder = QFile::decodeName(said.mid(9, said.indexOf('\n') - 9));
        why = Message(QStringLiteral(
                          "the disk image %1 cannot be exported: no folder can be made in %2 (%3); check the "
                          "temporary folder (TMPDIR)"),
                      QStringLiteral("ディスクイメージ %1 をエクスポート出来ません。%2 "
                                     "にフォルダを作れません（%3）。一時フォルダ"
                                     "（TMPDIR）を確かめて下さい"))
                  .arg(disk, folder, quoted);
    } else if (said.startsWith("timeout")) {
        why =
            Message(
                QStringLiteral(
                    "the disk image %1 cannot be opened: qemu-storage-daemon did not export it in time; the "
                    "machine may be very busy, or FUSE does not answer"),
                QStringLiteral(
                    "ディスクイメージ %1 を開けません。qemu-storage-daemon が時間内にエクスポートしませんでし"
                    "た。マシンが非常に忙しいか、FUSE が応答しない可能性があります"))
                .arg(disk);
    } else if (const DiskHolder holder = lockHolder(chain); holder.kind != DiskHolder::Kind::Nobody) {
        failure = QemuExport::Failure::Held;
        why = heldMessage(disk, holder);
    } else if (!fuseUsable()) {
        failure = QemuExport::Failure::Fuse;
        why =
            Message(
                QStringLiteral("the disk image %1 cannot be opened: FUSE is not usable here (%2); install "
                               "fuse3 and make sure /dev/fuse can be opened by you (ls -l /dev/fuse)"),
                QStringLiteral("ディスクイメージ %1 を開けません。ここでは FUSE が使えません（%2）。fuse3 "
                               "をインストールし、/dev/fuse を開けることを確かめて下さい（ls -l /dev/fuse）"))
                .arg(disk, quoted);
    } else {
        const QString reason = said.isEmpty() ? localized(QStringLiteral("no answer in time"),
                                                          QStringLiteral("時間内に応答がありません"))
                                              : quoted;
        why = Message(QStringLiteral("the disk image %1 cannot be opened with QEMU (%2)"),
                      QStringLiteral("ディスクイメージ %1 を QEMU で開けませんでした（%2）"))
                  .arg(disk, reason);
    }
    return failed(failure, why);
}
} // namespace

// The export the guard said is ready, once what its daemon opened is what was vetted.
QemuExport::Started QemuExport::reached(ToolRunner::Child& guard, const QByteArray& said,
                                        const DiskChain& chain, bool readOnly, const Watched& watched,
                                        const std::vector<int>& handOver)
{
    std::unique_ptr<QemuExport> e(new QemuExport);
    e->guard_ = std::exchange(guard, {});
    const QByteArray line = said.mid(6, said.indexOf('\n') - 6);
    e->daemon_ = pid_t(line.left(line.indexOf(' ')).toLong());
    e->rawFile_ = QFile::decodeName(line.mid(line.indexOf(' ') + 1));
    e->files_ = chain.files();
    // e's destructor stops the guard whenever it is not handed on.
    if (const Refusal r = checkDaemon(e->daemon_, chain, readOnly, watched, handOver);
        r.failure != Failure::None)
        return failed(r.failure, r.why);
    e->rawFd_ = ::open(QFile::encodeName(e->rawFile_).constData(), O_PATH | O_CLOEXEC);
    // The lease lies beside the raw data, in the export's own folder.
    const QString lease = QFileInfo(e->rawFile_).path() + QStringLiteral("/lease");
    e->leaseFd_ = ::open(QFile::encodeName(lease).constData(), O_PATH | O_CLOEXEC);
    struct stat exported {};
    if (e->rawFd_ < 0 || e->leaseFd_ < 0 || ::fstat(e->rawFd_, &exported) != 0) {
        const QString disk = chain.nodes.first().file;
        return failed(Failure::Other, Message(QStringLiteral("the export of %1 cannot be reached"),
                                              QStringLiteral("%1 のエクスポートに届きません"))
                                          .arg(disk));
    }
    e->rawDevice_ = exported.st_dev;
    return Started(std::move(e));
}

QemuExport::Started QemuExport::launch(const DiskChain& chain, bool readOnly, QDeadlineTimer deadline,
                                       Watched& watched)
{
    // The daemon reaches each file of the chain only through our descriptor, so that no rename
    // or link made since the vetting leads it elsewhere.
    std::vector<int> handOver;
    const auto closeAll = qScopeGuard([&handOver] {
        for (const int fd : handOver)
            ::close(fd);
    });
    QHash<QString, QString> openAs;
    if (const std::optional<QString> changed = openChain(chain, readOnly, handOver, openAs))
        return failed(Failure::Other, *changed);
    QJsonObject node = chain.blockdev(readOnly, openAs);
    node.insert(QStringLiteral("node-name"), QStringLiteral("disk"));
    const QString guard = guardProgram();
    if (!QFileInfo(guard).isExecutable())
        return failed(Failure::Other,
                      Message(QStringLiteral("%1 is missing: reinstall ZEPHLOGO"),
                              QStringLiteral("%1 がありません。ZEPHLOGO をインストールし直して下さい"))
                          .arg(guard));
    const qint64 left = deadline.remainingTime();
    const int startMs = int(left < 0 ? StartMs : std::min<qint64>(left, StartMs));
    mark(watched.fds.front(), true);
    // Without an export, the mark goes: neither we nor another may take it for one.
    auto unmark = qScopeGuard([&watched] { mark(watched.fds.front(), false); });
    ToolRunner::Child g = startGuard(guard, node, readOnly, startMs, handOver, watched.fds.front());
    if (!g.result.started)
        return failed(Failure::Other, g.result.failure());
    // A little beyond the guard's own bound, which it keeps.
    const QByteArray said = readStatus(g, QDeadlineTimer(startMs + 2000));
    if (said.startsWith("ready ")) {
        Started s = reached(g, said, chain, readOnly, watched, handOver);
        if (s)
            unmark.dismiss();
        return s;
    }
    ToolRunner::stop(g, StopMs);
    unmark.dismiss();
    mark(watched.fds.front(), false);
    return notStarted(chain, said);
}

QemuExport::Started QemuExport::start(const DiskChain& chain, QDeadlineTimer deadline)
{
    auto watched = std::make_unique<Watched>();
    if (const std::optional<QString> changed = watch(chain, *watched))
        return failed(Failure::Other, *changed);
    // QEMU's lock stops only QEMU: VirtualBox, VMware and a disk merely open for writing are
    // seen before the daemon opens anything for writing, and whoever opens a file later is
    // seen by the watch.
    const DiskHolder holder = writeHolderOf(watched->files, watched->fds);
    Started s = holder.kind != DiskHolder::Kind::Nobody
                    ? failed(Failure::Held, heldMessage(chain.nodes.first().file, holder))
                    : launch(chain, false, deadline, *watched);
    if (s) {
        (*s)->watched_ = std::move(watched);
        return s;
    }
    if (s.why().failure != Failure::Held)
        return s;
    // Read beside its holder, sharing its lock: what it writes meanwhile may be read half-done,
    // so nothing read is kept past the look (listingKey).
    Started reading = launch(chain, true, deadline, *watched);
    if (!reading)
        return s;
    (*reading)->blocked_ = s.why().why;
    (*reading)->watched_ = std::move(watched);
    return reading;
}

DiskHolder QemuExport::holderSince() const
{
    if (!watched_)
        return {};
    std::lock_guard<std::mutex> hold(looking_);
    // VMware's lock folder, and flock(), which QEMU's lock does not stop.
    QStringList bases = files_;
    for (const QString& file : watched_->files)
        bases.removeAll(file);
    if (const DiskHolder h = holderBesideOurExport(files_, watched_->fds); h.kind != DiskHolder::Kind::Nobody)
        return h;
    if (const DiskHolder h = holderBesideOurExport(bases); h.kind != DiskHolder::Kind::Nobody)
        return h;
    std::vector<OpenWatch::Opens> opens;
    const bool known = watched_->opensSince(daemon_, opens);
    for (qsizetype i = 0; i < watched_->files.size(); ++i) {
        if (known && opens[size_t(i)].unnamed == 0 && !opens[size_t(i)].other)
            continue;
        if (const DiskHolder h = writerBesides(watched_->files[i], daemon_);
            h.kind != DiskHolder::Kind::Nobody)
            return h;
    }
    return {};
}

void QemuExport::stopSoon()
{
    for (int* fd : {&rawFd_, &leaseFd_})
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    if (guard_.control >= 0) {
        // Nothing of ours uses it now: the guard need not wait for tools still writing.
        const char idle = 'q';
        (void)!::send(guard_.control, &idle, 1, MSG_NOSIGNAL);
        ::close(std::exchange(guard_.control, -1));
    }
}

QemuExport::~QemuExport()
{
    stopSoon();
    // Killed when it outstays that, its daemon gets its own death signal; what is left in the
    // temporary folder goes at the next start.
    ToolRunner::stop(guard_, StopMs);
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
    if (guard_.pid <= 0 || ::waitid(P_PID, id_t(guard_.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0)
        return false;
    struct statx now {};
    return ::statx(AT_FDCWD, QFile::encodeName(rawFile_).constData(), AT_STATX_DONT_SYNC, STATX_TYPE, &now) ==
               0 &&
           makedev(now.stx_dev_major, now.stx_dev_minor) == rawDevice_;
}
