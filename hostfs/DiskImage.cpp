/*
 * Finds the FAT volume in a disk image as a byte offset and length, and tells whether the image is
 * in use or may be written. locateVolume reads the first sector and treats it either as an MBR,
 * whose partition table leads to the volume, or as the boot sector of a bare volume. Both ways end
 * in volumeAt, which takes the length from the volume's own boot sector and holds it against the
 * room there is. The use and permission checks keep nothing between calls, so their answers hold
 * for the moment of the call.
 */
#include "hostfs/DiskImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int Sector = 512;

// The second six types are the first six with 0x10 added, the hidden forms of the same partitions.
// Extended partitions are not among them, so volumes inside one are not looked for.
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

// May return fewer bytes than asked for at the end of the file, and none when the seek fails, so
// callers must check the size.
QByteArray readAt(QFile& file, qint64 at, qint64 length)
{
    if (!file.seek(at))
        return {};
    return file.read(length);
}

// The volume at `start`, if its boot sector is FAT's and it ends by `end`.
std::optional<ImageLocation> volumeAt(QFile& file, qint64 start, qint64 end)
{
    const std::optional<qint64> length = fatVolumeLength(readAt(file, start, Sector));
    if (!length || start + *length > end)
        return std::nullopt;
    return ImageLocation{file.fileName(), start, *length};
}

std::optional<ImageLocation> fromMbr(QFile& file, const QByteArray& first, qint64 size)
{
    struct Part {
        qint64 start, end;
    };
    std::optional<Part> active, firstFat;
    for (int i = 0; i < 4; ++i) {
        // Four entries of 16 bytes from 446 on end at 510, where the signature starts.
        const char* entry = first.constData() + 446 + 16 * i;
        const quint8 status = quint8(entry[0]);
        const quint8 type = quint8(entry[4]);
        // Widened before multiplying: a start of 8388608 sectors is 4294967296 bytes, more than 32
        // bits hold.
        const qint64 start = qint64(qFromLittleEndian<quint32>(entry + 8)) * Sector;
        const qint64 length = qint64(qFromLittleEndian<quint32>(entry + 12)) * Sector;
        if (!isFatType(type) || (status != 0x00 && status != 0x80) || start == 0 || length == 0)
            continue;
        if (start + length > size)
            return std::nullopt; // a table that points outside the image
        if (status == 0x80 && !active)
            active = Part{start, start + length};
        if (!firstFat)
            firstFat = Part{start, start + length};
    }
    // An active partition wins even when another FAT one stands before it in the table. If the
    // chosen one holds no valid volume, the others are not tried.
    const std::optional<Part> chosen = active ? active : firstFat;
    if (!chosen)
        return std::nullopt;
    return volumeAt(file, chosen->start, chosen->end);
}
} // namespace

std::optional<qint64> fatVolumeLength(const QByteArray& sector)
{
    if (sector.size() < Sector || quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)
        return std::nullopt;
    const quint8 jump = quint8(sector[0]);
    const quint16 bytesPerSector = qFromLittleEndian<quint16>(sector.constData() + 11);
    const quint8 sectorsPerCluster = quint8(sector[13]);
    // An MBR carries the same signature, so these fields must tell the two apart. The cluster size
    // must be a power of two: 8 & 7 is 0 and passes, 6 & 5 is 4 and does not.
    if ((jump != 0xEB && jump != 0xE9) ||
        (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 &&
         bytesPerSector != 4096) ||
        sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0)
        return std::nullopt;
    const quint16 small = qFromLittleEndian<quint16>(sector.constData() + 19);
    const quint32 large = qFromLittleEndian<quint32>(sector.constData() + 32);
    // The 16-bit count is 0 when the volume has too many sectors for it, and the 32-bit one holds.
    // A floppy with 2880 sectors of 512 bytes gives 1474560.
    const qint64 sectors = small != 0 ? small : large;
    if (sectors == 0)
        return std::nullopt;
    return sectors * bytesPerSector;
}

std::optional<ImageLocation> locateVolume(const QString& imagePath)
{
    const QString canonical = QFileInfo(imagePath).canonicalFilePath();
    QFile file(canonical);
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 size = file.size();
    // Without this a volume reaching into the footer would still seem to fit.
    if (size >= Sector && readAt(file, size - Sector, 8) == "conectix")
        size -= Sector; // a fixed VHD: raw data, then its footer
    const QByteArray first = readAt(file, 0, Sector);
    if (first.size() < Sector)
        return std::nullopt;
    if (quint8(first[510]) == 0x55 && quint8(first[511]) == 0xAA && !fatVolumeLength(first))
        return fromMbr(file, first, size);
    return volumeAt(file, 0, size); // a bare volume
}

bool imageInUseByOthers(const QString& image, bool ownLockHeld)
{
    const QString canonical = QFileInfo(image).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC);
    // An image that cannot be opened counts as in use.
    if (fd < 0)
        return true;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // With l_len 0 the probe covers the whole file. The call leaves F_UNLCK only when a write lock
    // could be had, so read locks of others count too.
    bool locked = !ownLockHeld && ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    // Filled anew, since the call before may have overwritten it with the lock it found.
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    locked = locked || (!ownLockHeld && ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK);
    // flock() locks are a kind of their own: only taking one shows another.
    if (!locked) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::flock(fd, LOCK_UN);
        else
            locked = true;
    }
    ::close(fd);
    if (locked)
        return true;

    // Open for writing by another process.
    const QString self = QString::number(::getpid());
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid == self || !pid.at(0).isDigit())
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QStringList entries = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (QFileInfo(fds.filePath(entry)).symLinkTarget() != canonical)
                continue;
            QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid, entry));
            if (!info.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& line : info.readAll().split('\n')) {
                // The flags are octal: 0100002 masked with O_ACCMODE leaves 2, O_RDWR, so the
                // image is open for writing.
                if (line.startsWith("flags:") &&
                    (line.mid(6).trimmed().toUInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
                    return true;
            }
        }
    }
    return false;
}

bool imageWritable(const QString& image)
{
    struct stat info {};
    const QByteArray name = QFile::encodeName(QFileInfo(image).canonicalFilePath());
    return ::stat(name.constData(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
           ::access(name.constData(), W_OK) == 0;
}
