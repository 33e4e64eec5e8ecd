#include "hostfs/DiskImage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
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

// A FAT boot sector: a jump, a sane sector size and cluster size, and the signature.
bool isFatBootSector(const QByteArray& sector)
{
    if (sector.size() < Sector || quint8(sector[510]) != 0x55 || quint8(sector[511]) != 0xAA)
        return false;
    const quint8 jump = quint8(sector[0]);
    const quint16 bytesPerSector = qFromLittleEndian<quint16>(sector.constData() + 11);
    const quint8 sectorsPerCluster = quint8(sector[13]);
    return (jump == 0xEB || jump == 0xE9) &&
           (bytesPerSector == 512 || bytesPerSector == 1024 || bytesPerSector == 2048 ||
            bytesPerSector == 4096) &&
           sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

QByteArray readAt(QFile& file, qint64 at, qint64 length)
{
    if (!file.seek(at))
        return {};
    return file.read(length);
}
} // namespace

std::optional<ImageLocation> locateVolume(const QString& imagePath)
{
    const QString canonical = QFileInfo(imagePath).canonicalFilePath();
    QFile file(canonical);
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 size = file.size();
    if (size >= Sector && readAt(file, size - Sector, 8) == "conectix")
        size -= Sector; // a fixed VHD: raw data, then its footer
    const QByteArray first = readAt(file, 0, Sector);
    if (first.size() < Sector)
        return std::nullopt;

    std::optional<qint64> chosen;
    if (quint8(first[510]) == 0x55 && quint8(first[511]) == 0xAA) {
        std::optional<qint64> firstFat;
        for (int i = 0; i < 4; ++i) {
            const char* entry = first.constData() + 446 + 16 * i;
            const quint8 status = quint8(entry[0]);
            const quint8 type = quint8(entry[4]);
            const qint64 start = qint64(qFromLittleEndian<quint32>(entry + 8)) * Sector;
            const qint64 length = qint64(qFromLittleEndian<quint32>(entry + 12)) * Sector;
            if (!isFatType(type) || (status != 0x00 && status != 0x80) || start == 0 || length == 0)
                continue;
            if (start + length > size)
                return std::nullopt; // a table that points outside the image
            if (status == 0x80 && !chosen)
                chosen = start;
            if (!firstFat)
                firstFat = start;
        }
        if (!chosen)
            chosen = firstFat;
    }
    if (!chosen && isFatBootSector(first))
        chosen = 0; // a bare volume
    if (!chosen || !isFatBootSector(readAt(file, *chosen, Sector)))
        return std::nullopt;
    return ImageLocation{canonical, *chosen};
}

bool imageInUseByOthers(const QString& image)
{
    const QString canonical = QFileInfo(image).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    locked = locked || (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK);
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
                if (line.startsWith("flags:") &&
                    (line.mid(6).trimmed().toUInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
                    return true;
            }
        }
    }
    return false;
}
