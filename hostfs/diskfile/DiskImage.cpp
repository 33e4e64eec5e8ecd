// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/diskfile/DiskImage.h"

#include "core/Language.h"
#include "hostfs/diskfile/BlockDevice.h"
#include "hostfs/diskfile/OpenWatch.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
constexpr int Sector = 512;

bool isFatType(quint8 type)
{
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
    case 0x11:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
        return true;
    default:
        return false;
    }
}

QByteArray readAt(QFile& file, qint64 at, qint64 length)
{
    if (!file.seek(at))
        return {};
    return file.read(length);
}

// The volume at `start`, if its boot sector is FAT's and it ends by `end`.
std::optional<ImageLocation> volumeAt(QFile& file, qint64 start, qint64 end, bool signed_ = true)
{
    const QByteArray boot = readAt(file, start, Sector);
    const std::optional<qint64> length = fatVolumeLength(boot, signed_);
    if (!length || start + *length > end)
        return std::nullopt;
    const qint64 cluster = qint64(qFromLittleEndian<quint16>(boot.constData() + 11)) * quint8(boot[13]);
    return ImageLocation{file.fileName(), start, *length, cluster};
}

// One of the four entries of an MBR's partition table, in bytes.
struct MbrEntry {
    quint8 status, type;
    qint64 start, length;
};

MbrEntry mbrEntry(const QByteArray& first, int i)
{
    const char* entry = first.constData() + 446 + 16 * i;
    return {quint8(entry[0]), quint8(entry[4]), qint64(qFromLittleEndian<quint32>(entry + 8)) * Sector,
            qint64(qFromLittleEndian<quint32>(entry + 12)) * Sector};
}

std::optional<ImageLocation> fromMbr(QFile& file, const QByteArray& first, qint64 size)
{
    struct Part {
        qint64 start, end;
    };
    std::optional<Part> active, firstFat;
    for (int i = 0; i < 4; ++i) {
        const auto [status, type, start, length] = mbrEntry(first, i);
        if (!isFatType(type) || (status != 0x00 && status != 0x80) || start == 0 || length == 0)
            continue;
        if (start + length > size)
            return std::nullopt; // a table that points outside the image
        if (status == 0x80 && !active)
            active = Part{start, start + length};
        if (!firstFat)
            firstFat = Part{start, start + length};
    }
    const std::optional<Part> chosen = active ? active : firstFat;
    if (!chosen)
        return std::nullopt;
    return volumeAt(file, chosen->start, chosen->end);
}
// A PC-98 disk inside an emulator's container: where its data start, how long they are, and
// its geometry, which the partition table counts in.
struct Pc98Disk {
    qint64 start = 0, length = 0;
    qint64 sectorSize = 0, sectorsPerTrack = 0, heads = 0, cylinders = 0;
};

// Neko Project's HDI: eight little-endian words (reserved 0, type, header size, data size,
// sector size, sectors per track, heads, cylinders); T98-Next's NHD: its signature, a
// comment, then at 0x110 the header size, cylinders, heads, sectors and sector size. A header
// that does not agree with itself or with the file is no disk.
std::optional<Pc98Disk> pc98Disk(QFile& file, qint64 size, bool* looksLikeOne)
{
    const QByteArray header = readAt(file, 0, 0x120);
    if (header.size() < 0x120)
        return std::nullopt;
    const char* h = header.constData();
    Pc98Disk d;
    if (header.startsWith(QByteArray("T98HDDIMAGE.R0\0", 15))) {
        *looksLikeOne = true;
        d.start = qFromLittleEndian<quint32>(h + 0x110);
        d.cylinders = qFromLittleEndian<quint32>(h + 0x114);
        d.heads = qFromLittleEndian<quint16>(h + 0x118);
        d.sectorsPerTrack = qFromLittleEndian<quint16>(h + 0x11A);
        d.sectorSize = qFromLittleEndian<quint16>(h + 0x11C);
        d.length = d.cylinders * d.heads * d.sectorsPerTrack * d.sectorSize;
        if (d.start < 0x120)
            return std::nullopt;
    } else {
        quint32 w[8];
        for (int i = 0; i < 8; ++i)
            w[i] = qFromLittleEndian<quint32>(h + 4 * i);
        const bool sectorSized = w[4] == 256 || w[4] == 512 || w[4] == 1024 || w[4] == 2048;
        if (w[0] != 0 || !sectorSized || w[2] < 32 || w[2] % 256 != 0 || w[5] == 0 || w[6] == 0 || w[7] == 0)
            return std::nullopt;
        *looksLikeOne = true;
        d.start = w[2];
        d.length = w[3];
        d.sectorSize = w[4];
        d.sectorsPerTrack = w[5];
        d.heads = w[6];
        d.cylinders = w[7];
        if (d.length != d.cylinders * d.heads * d.sectorsPerTrack * d.sectorSize)
            return std::nullopt;
    }
    if (d.length <= 0 || d.sectorSize < Sector || d.start + d.length > size)
        return std::nullopt;
    return d;
}

// The PC-98 partition table, the disk's second sector: 16 entries of 32 bytes (mid: bit 7
// bootable; sid: bit 7 active, then the system; two unused bytes; the IPL's sector, head and
// cylinder; the start's; the end's; a name). Sectors count from 0, and a partition runs to
// the end of its last cylinder. The first FAT volume among the active entries, else among the
// rest, in table order.
std::optional<ImageLocation> fromPc98Table(QFile& file, const Pc98Disk& d)
{
    const QByteArray table = readAt(file, d.start + d.sectorSize, 16 * 32);
    if (table.size() < 16 * 32)
        return std::nullopt;
    const qint64 cylinderBytes = d.heads * d.sectorsPerTrack * d.sectorSize;
    struct Part {
        qint64 start, end;
        bool active;
    };
    QList<Part> parts;
    for (int i = 0; i < 16; ++i) {
        const char* e = table.constData() + 32 * i;
        const quint8 mid = quint8(e[0]), sid = quint8(e[1]);
        if (mid == 0 && sid == 0)
            continue;
        const qint64 sector = quint8(e[8]), head = quint8(e[9]);
        const qint64 cylinder = qFromLittleEndian<quint16>(e + 10);
        const qint64 endCylinder = qFromLittleEndian<quint16>(e + 14);
        if (sector >= d.sectorsPerTrack || head >= d.heads)
            return std::nullopt;
        const qint64 start = ((cylinder * d.heads + head) * d.sectorsPerTrack + sector) * d.sectorSize;
        const qint64 end = (endCylinder + 1) * cylinderBytes;
        if (end > d.length || start >= end)
            return std::nullopt; // a table that points outside the disk
        if (start < 2 * d.sectorSize)
            continue;
        parts.append({start, end, (sid & 0x80) != 0});
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.active && !b.active; });
    for (const Part& p : parts) {
        if (std::optional<ImageLocation> found = volumeAt(file, d.start + p.start, d.start + p.end, false))
            return found;
    }
    return std::nullopt;
}

// A PC-98 disk as it is on the card, with no emulator's header to give its geometry: the
// geometry is found by the disk's own bytes, as the one under which the partition table
// leads to a FAT volume whose boot sector says that it starts there, or claims that geometry
// too. IDE cards and disks on a PC-98 show these geometries.
std::optional<ImageLocation> fromBarePc98(QFile& file, qint64 size)
{
    static constexpr std::pair<int, int> geometries[] = {{8, 17},   {16, 63}, {8, 32}, {16, 17}, {15, 63},
                                                         {16, 255}, {8, 63},  {4, 17}, {255, 63}};
    for (const auto& [heads, sectors] : geometries) {
        const qint64 cylinders = size / (qint64(heads) * sectors * Sector);
        if (cylinders == 0)
            continue;
        const Pc98Disk d{0, size, Sector, sectors, heads, cylinders};
        const std::optional<ImageLocation> found = fromPc98Table(file, d);
        if (!found)
            continue;
        const QByteArray boot = readAt(file, found->offset, Sector);
        const quint16 bpbSectors = qFromLittleEndian<quint16>(boot.constData() + 24);
        const quint16 bpbHeads = qFromLittleEndian<quint16>(boot.constData() + 26);
        const quint32 hidden = qFromLittleEndian<quint32>(boot.constData() + 28);
        if (qint64(hidden) * Sector == found->offset || (bpbSectors == sectors && bpbHeads == heads))
            return found;
    }
    return std::nullopt;
}
} // namespace

std::optional<qint64> fatVolumeLength(const QByteArray& sector, bool needSignature)
{
    if (sector.size() < Sector ||
        (needSignature && (quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)))
        return std::nullopt;
    const quint8 jump = quint8(sector[0]);
    const quint16 bytesPerSector = qFromLittleEndian<quint16>(sector.constData() + 11);
    const quint8 sectorsPerCluster = quint8(sector[13]);
    if ((jump != 0xEB && jump != 0xE9) ||
        (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
         bytesPerSector != 4096) ||
        sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0)
        return std::nullopt;
    const quint16 small = qFromLittleEndian<quint16>(sector.constData() + 19);
    const quint32 large = qFromLittleEndian<quint32>(sector.constData() + 32);
    const qint64 sectors = small != 0 ? small : large;
    if (sectors == 0)
        return std::nullopt;
    return sectors * bytesPerSector;
}

bool showsRawDisk(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = f.size();
    const QByteArray first = f.read(Sector);
    if (size < 2 * Sector || size % Sector != 0 || first.size() < Sector)
        return false;
    if (const std::optional<qint64> length = fatVolumeLength(first))
        return *length <= size;
    if (quint8(first[510]) != 0x55 || quint8(first[511]) != 0xAA)
        return false;
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const auto [status, type, start, length] = mbrEntry(first, i);
        if (type == 0)
            continue;
        // A protective GPT entry may claim more than a disk cut to size keeps.
        if ((status != 0x00 && status != 0x80) || start == 0 || length == 0 ||
            (type != 0xEE && start + length > size))
            return false;
        any = true;
    }
    return any;
}

std::optional<ImageLocation> locateVolume(const QString& imagePath)
{
    const QString canonical = QFileInfo(imagePath).canonicalFilePath();
    if (canonical.isEmpty() || !(QFileInfo(canonical).isFile() || isBlockDevice(canonical)))
        return std::nullopt;
    return locateVolumeAt(canonical);
}

std::optional<ImageLocation> locateVolumeAt(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 size = diskBytes(file.handle());
    bool pc98 = false;
    if (const std::optional<Pc98Disk> disk = pc98Disk(file, size, &pc98))
        return fromPc98Table(file, *disk);
    if (pc98)
        return std::nullopt; // a PC-98 header that does not agree with itself or the file
    if (size >= Sector && readAt(file, size - Sector, 8) == "conectix")
        size -= Sector; // a fixed VHD: raw data, then its footer
    const QByteArray first = readAt(file, 0, Sector);
    if (first.size() < Sector)
        return std::nullopt;
    const bool mbr = quint8(first[510]) == 0x55 && quint8(first[511]) == 0xAA && !fatVolumeLength(first);
    if (std::optional<ImageLocation> found = mbr ? fromMbr(file, first, size) : volumeAt(file, 0, size))
        return found; // an MBR's partition, or a bare volume
    return fromBarePc98(file, size);
}

namespace {
QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

QString commandOf(qint64 pid)
{
    return QString::fromUtf8(readProc(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed());
}

qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

bool isZephlogo(const QString& command)
{
    return command == u"zephlogo" || command == u"zephlogo-cli" || command == u"zephlogo-guard";
}

// What kind of program a process is, by its name: an emulator, one of us (or a tool one of
// us runs), or another.
DiskHolder holderKind(qint64 pid)
{
    static const QStringList emulators = {QStringLiteral("86Box"),        QStringLiteral("VirtualBoxVM"),
                                          QStringLiteral("VBoxHeadless"), QStringLiteral("dosbox-x"),
                                          QStringLiteral("dosbox"),       QStringLiteral("pcem"),
                                          QStringLiteral("bochs"),        QStringLiteral("vmware-vmx")};
    const QString command = commandOf(pid);
    DiskHolder h{DiskHolder::Kind::Other, command};
    if (command.startsWith(u"qemu-system") || command.startsWith(u"qemu-storage") ||
        emulators.contains(command))
        h.kind = DiskHolder::Kind::VirtualMachine;
    else if (isZephlogo(command) || (command.startsWith(u'm') && isZephlogo(commandOf(parentOf(pid)))))
        h.kind = DiskHolder::Kind::Zephlogo;
    return h;
}

// Whether any process has the file open for writing, as the kernel knows at once: it refuses a
// read lease exactly then. Only the file's owner (or CAP_LEASE) may take one; for the rest
// the answer is unknown.
enum class Writers { None, Some, Unknown };
Writers writersOf(int readOnlyFd)
{
    // A writer that opens it in the moment the lease is held breaks it with a signal: one
    // that does nothing, where SIGIO would end the program.
    if (::fcntl(readOnlyFd, F_SETSIG, SIGURG) != 0)
        return Writers::Unknown;
    if (::fcntl(readOnlyFd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(readOnlyFd, F_SETLEASE, F_UNLCK);
        return Writers::None;
    }
    return errno == EAGAIN ? Writers::Some : Writers::Unknown;
}

// The process that holds a flock() or classic lock on the file, from the kernel's list of
// locks; 0 when none can be named (an OFD lock has no process).
qint64 lockerOf(const struct stat& s)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 1234 fd:00:5678 0 EOF"
    const QByteArray wanted = QByteArray::number(qulonglong(major(s.st_dev)), 16).rightJustified(2, '0') +
                              ':' +
                              QByteArray::number(qulonglong(minor(s.st_dev)), 16).rightJustified(2, '0') +
                              ':' + QByteArray::number(qulonglong(s.st_ino));
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        qsizetype at = fields.indexOf(wanted);
        if (at < 1 || fields.contains("->"))
            continue; // none, or a waiter's line
        const qint64 pid = fields[at - 1].toLongLong();
        if (pid > 0)
            return pid;
    }
    return 0;
}

bool markHeld(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = ZephlogoMarkByte;
    probe.l_len = 1;
    // Exactly the mark, not some lock over the whole file that covers it too.
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
           probe.l_start == ZephlogoMarkByte && probe.l_len == 1;
}

// The process `pid`, whose open files `d` lists, as the holder of the file `wanted`: when it has
// it open for writing, or, for a lock held by somebody not named (`found`), when it can be told
// apart.
std::optional<DiskHolder> holderAmong(long pid, DIR* d, const QByteArray& wanted, const DiskHolder& found)
{
    std::optional<DiskHolder> seen;
    while (dirent* f = ::readdir(d)) {
        char target[4096];
        const ssize_t n = ::readlinkat(::dirfd(d), f->d_name, target, sizeof target);
        if (n != wanted.size() || std::memcmp(target, wanted.constData(), size_t(n)) != 0)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(QString::fromLatin1(f->d_name)));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (!line.startsWith("flags:"))
                continue;
            const uint flags = line.mid(6).trimmed().toUInt(nullptr, 8);
            const bool writing = (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY;
            const DiskHolder h = holderKind(pid);
            // A locked disk is named by whoever of its users can be told apart.
            if (writing || (found.kind == DiskHolder::Kind::Other && found.program.isEmpty() &&
                            h.kind != DiskHolder::Kind::Other))
                seen = h;
        }
        if (seen)
            return seen;
    }
    return seen;
}

// Another process that has the file open for writing, or, for a lock held by somebody not
// named (`found`), whoever of its users can be told apart; walks every process's open files.
// `unseen` counts the processes whose files could not be looked at.
std::optional<DiskHolder> walkFor(const QString& canonical, const DiskHolder& found, pid_t except,
                                  int* unseen = nullptr)
{
    const QByteArray wanted = QFile::encodeName(canonical);
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return std::nullopt;
    std::optional<DiskHolder> seen;
    while (dirent* p = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(p->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self || (except > 0 && pid == except))
            continue;
        const int fds = ::openat(::dirfd(proc), (QByteArray(p->d_name) + "/fd").constData(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fds < 0 && errno == EACCES && unseen)
            ++*unseen;
        DIR* d = fds >= 0 ? ::fdopendir(fds) : nullptr;
        if (!d) {
            if (fds >= 0)
                ::close(fds);
            continue;
        }
        seen = holderAmong(pid, d, wanted, found);
        ::closedir(d);
        if (seen)
            break;
    }
    ::closedir(proc);
    return seen;
}

// Files that a walk found nobody writing, each with a watch placed before that walk began.
struct Walked {
    std::shared_ptr<OpenWatch> watch;
    QDeadlineTimer until;
};
std::mutex walkedMutex;
QHash<QString, Walked> walked;

// The last walk of the file found nobody writing it, a moment ago, and no other process has
// opened it since (a tool of ours is another process too).
bool nobodyWroteSince(const QString& canonical)
{
    std::lock_guard<std::mutex> hold(walkedMutex);
    const auto known = walked.constFind(canonical);
    if (known == walked.constEnd())
        return false;
    std::vector<OpenWatch::Opens> opens;
    if (!known->until.hasExpired() && known->watch->since(0, opens) && opens.front().unnamed == 0 &&
        !opens.front().other)
        return true;
    walked.erase(known);
    return false;
}

// Some other user may open the file for writing: it is not ours, or its group or everyone may
// write it. (Root may write anything; its processes are seen where we are root.)
bool othersMayWrite(int fd)
{
    struct stat s {};
    return ::fstat(fd, &s) != 0 || s.st_uid != ::geteuid() || (s.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whoever holds a lock on the file open read-only as `fd`: our mark, QEMU's or another
// program's byte locks, a lock over the whole file, a flock().
DiskHolder lockHolderOn(int fd)
{
    DiskHolder found;
    if (markHeld(fd))
        found.kind = DiskHolder::Kind::Zephlogo;
    if (found.kind == DiskHolder::Kind::Nobody) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            // QEMU locks single bytes from 100 on, one for each permission.
            const bool qemu = probe.l_len == 1 && probe.l_start >= 100 && probe.l_start < 300;
            found = {qemu ? DiskHolder::Kind::VirtualMachine : DiskHolder::Kind::Other, QString()};
        }
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (found.kind == DiskHolder::Kind::Nobody && ::fcntl(fd, F_GETLK, &probe) == 0 &&
            probe.l_type != F_UNLCK)
            found =
                probe.l_pid > 0 ? holderKind(probe.l_pid) : DiskHolder{DiskHolder::Kind::Other, QString()};
    }
    // flock() locks are a kind of their own: only taking one shows another.
    if (found.kind == DiskHolder::Kind::Nobody) {
        struct stat s {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else if (const qint64 pid = ::fstat(fd, &s) == 0 ? lockerOf(s) : 0; pid > 0)
            found = holderKind(pid);
        else
            found = {DiskHolder::Kind::Other, QString()};
    }
    return found;
}

// holderOf on the file open read-only as `fd`.
DiskHolder holderOn(int fd, const QString& canonical)
{
    const DiskHolder found = lockHolderOn(fd);
    const Writers writers = writersOf(fd);
    if (found.kind == DiskHolder::Kind::Zephlogo || found.kind == DiskHolder::Kind::VirtualMachine)
        return found;
    if (found.kind == DiskHolder::Kind::Nobody && writers == Writers::None)
        return found;

    // Open for writing by another process, or who the lock's holder is where it can be seen.
    // Where no lease answers, a walk that found nobody holds for a moment, but only while no
    // other process has opened the file since it began.
    const bool remembered = found.kind == DiskHolder::Kind::Nobody && writers == Writers::Unknown;
    if (remembered && nobodyWroteSince(canonical))
        return found;
    auto watch = remembered ? std::make_shared<OpenWatch>(std::vector<int>{fd}) : nullptr;
    int unseen = 0;
    if (const std::optional<DiskHolder> seen = walkFor(canonical, found, 0, &unseen))
        return *seen;
    // A writer the walk cannot see: another user's, or in another PID namespace.
    if (found.kind == DiskHolder::Kind::Nobody && writers == Writers::Some)
        return {DiskHolder::Kind::Other, QString()};
    if (remembered && unseen > 0 && othersMayWrite(fd))
        return {DiskHolder::Kind::Unseen, QString()};
    if (remembered && watch->watching()) {
        std::lock_guard<std::mutex> hold(walkedMutex);
        if (walked.size() > 64)
            walked.clear();
        walked.insert(canonical, {std::move(watch), QDeadlineTimer(1000)});
    }
    return found;
}

std::optional<DiskHolder> vmwareLock(const QStringList& written)
{
    for (const QString& file : written) {
        const QString lock = file + QStringLiteral(".lck");
        if (QFileInfo(lock).isDir())
            return DiskHolder{DiskHolder::Kind::VmwareLock, lock};
    }
    return std::nullopt;
}

DiskHolder flockHolder(int fd)
{
    struct stat s {};
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return {};
    }
    if (const qint64 pid = ::fstat(fd, &s) == 0 ? lockerOf(s) : 0; pid > 0)
        return holderKind(pid);
    return {DiskHolder::Kind::Other, QString()};
}
} // namespace

DiskHolder holderOf(const QString& image)
{
    const QString canonical = QFileInfo(image).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {DiskHolder::Kind::Other, QString()};
    const DiskHolder found = holderOn(fd, canonical);
    ::close(fd);
    return found;
}

DiskHolder writeHolderOf(const QStringList& written)
{
    if (const std::optional<DiskHolder> lock = vmwareLock(written))
        return *lock;
    for (const QString& file : written) {
        if (DiskHolder h = holderOf(file); h.kind != DiskHolder::Kind::Nobody)
            return h;
    }
    return {};
}

DiskHolder writeHolderOf(const QStringList& written, const std::vector<int>& openReadOnly)
{
    if (const std::optional<DiskHolder> lock = vmwareLock(written))
        return *lock;
    for (qsizetype i = 0; i < written.size() && i < qsizetype(openReadOnly.size()); ++i) {
        if (DiskHolder h = holderOn(openReadOnly[size_t(i)], written[i]); h.kind != DiskHolder::Kind::Nobody)
            return h;
    }
    return {};
}

DiskHolder holderBesideOurExport(const QStringList& files)
{
    if (const std::optional<DiskHolder> lock = vmwareLock(files))
        return *lock;
    for (const QString& file : files) {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const DiskHolder found = flockHolder(fd);
        ::close(fd);
        if (found.kind != DiskHolder::Kind::Nobody)
            return found;
    }
    return {};
}

DiskHolder holderBesideOurExport(const QStringList& files, const std::vector<int>& openReadOnly)
{
    if (const std::optional<DiskHolder> lock = vmwareLock(files))
        return *lock;
    for (const int fd : openReadOnly) {
        if (const DiskHolder found = flockHolder(fd); found.kind != DiskHolder::Kind::Nobody)
            return found;
    }
    return {};
}

DiskHolder writerBesides(const QString& canonical, pid_t ours)
{
    return walkFor(canonical, {}, ours).value_or(DiskHolder{});
}

int lockForWriting(const QString& image)
{
    const QString canonical = QFileInfo(image).canonicalFilePath();
    const QByteArray name = QFile::encodeName(canonical);
    // Looked at before our own descriptor for writing is open, which the kernel's answer
    // would count; whoever opens the file from then on is seen by the watch.
    const int probe = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return -1;
    const auto closeProbe = qScopeGuard([probe] { ::close(probe); });
    const OpenWatch watch({probe});
    if (holderOn(probe, canonical).kind != DiskHolder::Kind::Nobody) {
        errno = EAGAIN;
        return -1;
    }
    // A device is held for itself alone, so that nothing mounts it during the write.
    const int fd =
        isBlockDevice(canonical) ? openExclusively(canonical) : ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_len = ZephlogoMarkByte;
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = ZephlogoMarkByte;
    mark.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &whole) != 0 || ::fcntl(fd, F_OFD_SETLK, &mark) != 0) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    // Somebody else opened it since the look: only a look at every process tells a writer.
    std::vector<OpenWatch::Opens> opens;
    const bool known = watch.since(0, opens);
    if ((!known || opens.front().unnamed > 0 || opens.front().other) &&
        writerBesides(canonical, 0).kind != DiskHolder::Kind::Nobody) {
        ::close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

QString heldMessage(const QString& disk, const DiskHolder& holder)
{
    switch (holder.kind) {
    case DiskHolder::Kind::VirtualMachine:
        return Message(
                   QStringLiteral("the disk image %1 is in use by a running virtual machine: stop the "
                                  "machine first"),
                   QStringLiteral("ディスクイメージ %1 は実行中の仮想マシンが使用中です。先に仮想マシンを終了"
                                  "して下さい"))
            .arg(disk);
    case DiskHolder::Kind::Zephlogo:
        return Message(QStringLiteral("the disk image %1 is in use by another ZEPHLOGO: try again when "
                                      "it has finished"),
                       QStringLiteral("ディスクイメージ %1 は別のZEPHLOGOが使用中です。終わってからやり直して"
                                      "下さい"))
            .arg(disk);
    case DiskHolder::Kind::VmwareLock:
        return Message(
                   QStringLiteral("the disk image %1 is in use by VMware (its lock folder %2 is there): shut "
                                  "the virtual machine down first; if no VMware machine runs, it was left by "
                                  "one that crashed: delete that folder"),
                   QStringLiteral(
                       "ディスクイメージ %1 は VMware が使用中です（ロックフォルダ %2 があります）。先に"
                       "仮想マシンを終了して下さい。VMware の仮想マシンが動いていなければ、異常終了の"
                       "残りなので、そのフォルダを削除して下さい"))
            .arg(disk, holder.program);
    case DiskHolder::Kind::Unseen:
        return Message(QStringLiteral(
                           "ZEPHLOGO cannot tell whether another program has the disk image %1 open: "
                           "another user may write it, and their programs cannot be looked at from "
                           "here; nothing was written. Make the disk yours (chown) and writable by you "
                           "alone (chmod 600), or run ZEPHLOGO as the user who owns it"),
                       QStringLiteral(
                           "ディスクイメージ %1 を他のプログラムが開いているか分かりません。他のユーザー"
                           "が書き込める上、そのプログラムをここからは調べられません。何も書き込んで"
                           "いません。ディスクを自分の物にして（chown）自分だけが書き込めるようにするか"
                           "（chmod 600）、ディスクの持ち主のユーザーで ZEPHLOGO を実行して下さい"))
            .arg(disk);
    case DiskHolder::Kind::Other:
    case DiskHolder::Kind::Nobody:
        break;
    }
    const QString who = holder.program.isEmpty() ? localized(QStringLiteral("a virtual machine?"),
                                                             QStringLiteral("仮想マシンなど"))
                                                 : holder.program;
    return Message(
               QStringLiteral("the disk image %1 is in use by another program (%2): close it first"),
               QStringLiteral("ディスクイメージ %1 は他のプログラム（%2）が使用中です。先に終了して下さい"))
        .arg(disk, who);
}

bool imageWritable(const QString& image)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(QFileInfo(image).canonicalFilePath());
    return ::stat(name.constData(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::access(name.constData(), W_OK) == 0;
}
