// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/diskfile/BlockDevice.h"

#include "core/Language.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
// An attribute that is missing or unreadable comes back as an empty string, so a caller's test
// against "1" is then false and a number read from it is 0. The trim takes off the newline that
// the kernel ends an attribute with; without it no such test would match.
QString sysfs(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(4096)).trimmed() : QString();
}

// Major 8 and minor 17 give "8:17", the form that /sys/dev/block uses for its links and mountinfo
// for its third field, so one string serves for both lookups.
QString numberOf(dev_t number)
{
    return QStringLiteral("%1:%2").arg(major(number)).arg(minor(number));
}

// A mount point as mountinfo writes it: a space, tab, newline or backslash as \ooo.
QString unescaped(const QByteArray& field)
{
    // Gathered as bytes and decoded as UTF-8 only at the end, so a name's multi-byte characters
    // stay whole.
    QByteArray path;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "my\040card" becomes "my card": 040 in octal is 32, a space. A backslash without three
        // octal digits after it is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int c = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                path += char(c);
                i += 3;
                continue;
            }
        }
        path += field[i];
    }
    return QString::fromUtf8(path);
}

// Decimal units: 31914983424 bytes read "31.9 GB", and 4194304 read "4.2 MB".
QString sizeInWords(qint64 bytes)
{
    if (bytes >= qint64(1) << 30)
        return QStringLiteral("%1 GB").arg(double(bytes) / 1e9, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
}
} // namespace

std::optional<BlockDevice> blockDevice(const QString& path)
{
    // Links are followed first, so a /dev/disk/by-id name ends at its real node; a path that does
    // not exist gives an empty string.
    const QString node = QFileInfo(path).canonicalFilePath();
    struct stat s {};
    if (node.isEmpty() || ::stat(QFile::encodeName(node).constData(), &s) != 0 || !S_ISBLK(s.st_mode))
        return std::nullopt;
    BlockDevice d;
    d.node = node;
    // st_rdev is the device that the node stands for; st_dev would be the file system the node
    // lies on.
    d.number = s.st_rdev;
    // /sys/dev/block/8:17 leads to …/block/sdb/sdb1; a partition's folder holds `partition`.
    const QString at = QFileInfo(QStringLiteral("/sys/dev/block/") + numberOf(s.st_rdev)).canonicalFilePath();
    d.name = QFileInfo(at).fileName();
    // Without a sysfs entry the node's own file name serves, and the device then counts as a whole
    // disk.
    if (d.name.isEmpty())
        d.name = QFileInfo(node).fileName();
    const bool partition = !at.isEmpty() && QFileInfo::exists(at + QStringLiteral("/partition"));
    // For …/block/sdb/sdb1 this is …/block/sdb, and the whole disk's name is sdb. The removable
    // flag, the model and the loop file are read there, since a partition's folder lacks them; the
    // read-only flag and the size are the device's own.
    const QString wholeAt = partition ? QFileInfo(at).path() : at;
    d.whole = partition ? QFileInfo(wholeAt).fileName() : d.name;
    d.removable = sysfs(wholeAt + QStringLiteral("/removable")) == u"1";
    d.readOnly = sysfs(at + QStringLiteral("/ro")) == u"1";
    // Simplifying drops the blanks that pad these fields, and the lone space left when both are
    // missing, so that describe() can test for an empty model.
    d.model = (sysfs(wholeAt + QStringLiteral("/device/vendor")) + u' ' +
               sysfs(wholeAt + QStringLiteral("/device/model")))
                  .simplified();
    d.backing = sysfs(wholeAt + QStringLiteral("/loop/backing_file"));
    if (!wholeAt.isEmpty()) {
        // Read from the whole disk's folder even when the path led to a partition, so
        // mountPoints() sees the sister partitions too.
        for (const QString& entry : QDir(wholeAt).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (QFileInfo::exists(wholeAt + u'/' + entry + QStringLiteral("/partition")))
                d.partitions.append(entry);
        }
    }
    d.bytes =
        sysfs(at + QStringLiteral("/size")).toLongLong() * 512; // in 512-byte units, whatever the sector
    return d;
}

bool isBlockDevice(const QString& path)
{
    // stat() follows links, so a link to a device counts; a path that cannot be looked at does
    // not.
    struct stat s {};
    return ::stat(QFile::encodeName(path).constData(), &s) == 0 && S_ISBLK(s.st_mode);
}

bool removableMedia(const BlockDevice& device)
{
    // The whole disk's name is tested, so a partition such as loop0p1 counts as well.
    return device.removable || device.whole.startsWith(u"loop");
}

QStringList mountPoints(const BlockDevice& device)
{
    // The device itself, its disk, and every partition of that disk.
    QStringList numbers{numberOf(device.number)};
    // Partitions have their folders inside the disk's, so each number is read from a path such as
    // /sys/class/block/sdb/sdb1/dev.
    const QString wholeAt = QStringLiteral("/sys/class/block/") + device.whole;
    numbers.append(sysfs(wholeAt + QStringLiteral("/dev")));
    for (const QString& part : device.partitions)
        numbers.append(sysfs(wholeAt + u'/' + part + QStringLiteral("/dev")));
    // These are the mounts of this process's own mount namespace; one made in another namespace
    // need not show here.
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    QStringList found;
    if (!mounts.open(QIODevice::ReadOnly))
        return found;
    // "36 35 8:17 / /media/card rw,… - vfat /dev/sdb1 rw"
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Compared by device number, since the source name further on in the line can be written
        // in other ways. The size check also passes over the empty piece after the last newline.
        if (fields.size() > 4 && numbers.contains(QString::fromLatin1(fields[2])))
            found.append(unescaped(fields[4]));
    }
    return found;
}

// Gives, for example, "/dev/sdb1 (31.9 GB, removable, partition of sdb)"; parts that are not known
// are left out.
QString describe(const BlockDevice& device)
{
    QStringList what{sizeInWords(device.bytes)};
    if (!device.model.isEmpty())
        what.append(device.model);
    if (!device.backing.isEmpty())
        what.append(Message(QStringLiteral("a loop device of %1"), QStringLiteral("%1 のループデバイス"))
                        .arg(device.backing));
    if (!device.whole.startsWith(u"loop"))
        what.append(device.removable
                        ? localized(QStringLiteral("removable"), QStringLiteral("取り外し可能"))
                        : localized(QStringLiteral("not removable"), QStringLiteral("取り外し不可")));
    if (device.name != device.whole)
        what.append(Message(QStringLiteral("partition of %1"), QStringLiteral("%1 のパーティション"))
                        .arg(device.whole));
    else if (!device.partitions.isEmpty())
        what.append(Message(QStringLiteral("partitions the kernel found: %1"),
                            QStringLiteral("カーネルが見付けたパーティション: %1"))
                        .arg(device.partitions.join(u' ')));
    return device.node + QStringLiteral(" (") +
           what.join(localized(QStringLiteral(", "), QStringLiteral("、"))) + u')';
}

qint64 diskBytes(int fd)
{
    struct stat s {};
    if (::fstat(fd, &s) != 0)
        return -1;
    // A block device's st_size is 0, so its size has to be asked of the driver. With the -1 of a
    // failure, locateVolumeAt() finds no volume.
    if (!S_ISBLK(s.st_mode))
        return s.st_size;
    quint64 bytes = 0;
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 ? qint64(bytes) : -1;
}

int openExclusively(const QString& node)
{
    // Without O_CREAT, O_EXCL on a block device makes Linux claim it, and fail with EBUSY if it is
    // claimed already. The claim lasts as long as the descriptor, which the caller must close.
    return ::open(QFile::encodeName(node).constData(), O_RDWR | O_EXCL | O_CLOEXEC);
}

// `error` is the errno of the failed open, which the caller must save before another call changes
// it.
QString deviceRefusal(const BlockDevice& device, int error)
{
    if (error == EACCES || error == EPERM)
        // Yours alone: a device that others may write too is refused, as a disk file is.
        return Message(QStringLiteral("you may not open the device %1: make the card yours while it is in "
                                      "(sudo chown $USER %1; sudo chmod 600 %1), or run zephlogo-cli with "
                                      "sudo"),
                       QStringLiteral("デバイス %1 を開く権限がありません。カードを入れている間だけ自分の物に"
                                      "するか（sudo chown $USER %1; sudo chmod 600 %1）、sudo で "
                                      "zephlogo-cli を実行して下さい"))
            .arg(device.node);
    if (error == EROFS)
        return Message(QStringLiteral("the device %1 is read-only: if it is a card, slide its write-protect "
                                      "switch off and put it in again"),
                       QStringLiteral("デバイス %1 は読み取り専用です。カードなら書き込み禁止スイッチを"
                                      "外して入れ直して下さい"))
            .arg(device.node);
    if (error == EBUSY) {
        // Looked up now, not when the open failed: if no mount is found, the claim is put down to
        // another program.
        const QStringList mounted = mountPoints(device);
        if (!mounted.isEmpty())
            return Message(QStringLiteral("the device %1 is mounted at %2: unmount it first (udisksctl "
                                          "unmount -b %1, or umount %2), or map the drive to that folder "
                                          "instead"),
                           QStringLiteral("デバイス %1 は %2 にマウントされています。先にアンマウントするか"
                                          "（udisksctl unmount -b %1 又は umount %2）、ドライブをその"
                                          "フォルダに結び付けて下さい"))
                .arg(device.node, mounted.join(u' '));
        return Message(QStringLiteral("another program has the device %1 open for itself alone (a "
                                      "partitioning tool, a virtual machine, a RAID or LVM): close it "
                                      "first"),
                       QStringLiteral("他のプログラムがデバイス %1 を占有しています（パーティション"
                                      "ツール、仮想マシン、RAID、LVM など）。先に終了して下さい"))
            .arg(device.node);
    }
    return Message(QStringLiteral("the device %1 cannot be opened (%2)"),
                   QStringLiteral("デバイス %1 を開けません（%2）"))
        .arg(device.node, QString::fromLocal8Bit(std::strerror(error)));
}
