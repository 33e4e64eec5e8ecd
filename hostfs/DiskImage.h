#pragma once

#include <QString>

#include <optional>

// Where the FAT volume of a disk image file starts: the active FAT partition of its MBR, else
// the first FAT one; a bare FAT volume (a floppy) at 0. A fixed VHD is raw data and a footer.
// PC-98 disks of emulators (HDI, NHD) carry a header and the PC-98 partition table. The
// volume must fit its partition and the disk, or there is none.
struct ImageLocation {
    QString image; // canonical host path of the raw data
    qint64 offset = 0;
    qint64 length = 0; // the volume's, from its boot sector
};
std::optional<ImageLocation> locateVolume(const QString& imagePath);
// The same on a path used as it is (an export's file, which resolving links would lose).
std::optional<ImageLocation> locateVolumeAt(const QString& path);

// The size a FAT boot sector claims for its volume, in bytes; nothing when it is not one.
// PC-98 volumes need not end in the 55 AA signature.
std::optional<qint64> fatVolumeLength(const QByteArray& bootSector, bool needSignature = true);

// Another process holds the image open for writing or locked (fcntl, OFD or flock), as a
// running virtual machine does. `ownLockHeld`: the caller holds an OFD write lock on it, so
// fcntl locks of others are already ruled out.
bool imageInUseByOthers(const QString& image, bool ownLockHeld = false);
// The file may be written: some write permission bit is set and the system allows it. Root
// passes every permission check, so the bits alone say that a disk is kept read-only.
bool imageWritable(const QString& image);
