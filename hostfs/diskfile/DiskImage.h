// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

#include <sys/types.h>

// Where the FAT volume of a disk image file starts: the active FAT partition of its MBR, else
// the first FAT one; a bare FAT volume (a floppy) at 0. A fixed VHD is raw data and a footer.
// PC-98 disks of emulators (HDI, NHD) carry a header and the PC-98 partition table. The
// volume must fit its partition and the disk, or there is none.
struct ImageLocation {
    QString image; // canonical host path of the raw data
    qint64 offset = 0;
    qint64 length = 0;         // the volume's, from its boot sector
    qint64 clusterBytes = 512; // what each file takes space in, from its boot sector
};
std::optional<ImageLocation> locateVolume(const QString& imagePath);
// The same on a path used as it is (an export's file, which resolving links would lose).
std::optional<ImageLocation> locateVolumeAt(const QString& path);

// The file's own bytes show raw disk data: a size whole sectors make, and at its start an MBR
// whose partitions lie in the file or a FAT boot sector whose volume does. A base named as
// raw is taken only then, since any readable file can be named as one.
bool showsRawDisk(const QString& file);

// The size a FAT boot sector claims for its volume, in bytes; nothing when it is not one.
// PC-98 volumes need not end in the 55 AA signature.
std::optional<qint64> fatVolumeLength(const QByteArray& bootSector, bool needSignature = true);

// A ZEPHLOGO that holds a disk file locks this byte of it (an OFD read lock): far past
// anything QEMU's own image locks use (bytes 100 to 299), so it never stands in their way,
// and another ZEPHLOGO can tell its own kind from a virtual machine.
inline constexpr qint64 ZephlogoMarkByte = qint64(1) << 62;

// Who holds a disk file so that nothing may be written now.
struct DiskHolder {
    // Unseen: nobody may be told, for another user could write the disk, and neither a lease
    // nor a look at that user's processes answers.
    enum class Kind { Nobody, Zephlogo, VirtualMachine, VmwareLock, Other, Unseen };
    Kind kind = Kind::Nobody;
    QString program; // its name, where it can be seen; for VMware's lock, its folder
};
// Another process holds the image locked (fcntl, OFD or flock) or open for writing, as a
// running virtual machine does; the caller holds no lock on it.
DiskHolder holderOf(const QString& image);
// The same for each file a write of a container disk goes to (canonical, the disk first), and
// VMware's lock folder beside it (`disk.vmdk.lck`), which VMware takes instead of a file lock.
DiskHolder writeHolderOf(const QStringList& written);
// The same for files that this process has open read-only (`openReadOnly`, in the same
// order), so that looking opens none of them again.
DiskHolder writeHolderOf(const QStringList& written, const std::vector<int>& openReadOnly);
// What can still be seen of another holder while an export of ours has the files open and
// locked in QEMU's way: VMware's lock folder, and a flock() lock, which QEMU never takes.
DiskHolder holderBesideOurExport(const QStringList& files);
DiskHolder holderBesideOurExport(const QStringList& files, const std::vector<int>& openReadOnly);
// Another process that has the file (canonical) open for writing, other than `ours`, the
// writer that we started: walks every process's open files, so only for when something may
// have opened it since it was known to be free.
DiskHolder writerBesides(const QString& canonical, pid_t ours);
// Takes the lock of one write of a raw disk: the whole disk for writing, and the mark. -1
// with errno EAGAIN when another holds any part of it, else the error of the open.
int lockForWriting(const QString& image);
// The words for a holder, naming the disk, for messages: "in use by a running virtual
// machine" and so on.
QString heldMessage(const QString& disk, const DiskHolder& holder);
// The file may be written: some write permission bit is set and the system allows it. Root
// passes every permission check, so the bits alone say that a disk is kept read-only.
bool imageWritable(const QString& image);
