#pragma once

#include <QString>

#include <optional>

// Where the FAT volume of a disk image file starts: the active FAT partition of its MBR, else
// the first FAT one; a bare FAT volume (a floppy) at 0. A fixed VHD is raw data and a footer.
struct ImageLocation {
    QString image; // canonical host path
    qint64 offset = 0;
};
std::optional<ImageLocation> locateVolume(const QString& imagePath);

// Another process holds the image open for writing or locked, as a running virtual machine
// does.
bool imageInUseByOthers(const QString& image);
