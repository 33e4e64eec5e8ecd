// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// A disk as a block device: a card in a reader, a USB stick, a loop device of an image.
// What sysfs says of it, whether anything has it mounted or claimed, and its exclusive open
// for a write, which keeps anything from mounting it meanwhile.
struct BlockDevice {
    QString node;     // the device file, canonical (/dev/sdb, /dev/loop0)
    QString name;     // its name in sysfs (sdb, loop0, sdb1)
    QString whole;    // the whole disk's name (sdb for sdb1)
    dev_t number = 0; // its device number
    qint64 bytes = 0; // its size
    bool removable = false;
    bool readOnly = false;  // the kernel's flag: a card's write-protect switch, a loop device made so
    QString model;          // the vendor and model sysfs gives, where it gives them
    QString backing;        // a loop device's file
    QStringList partitions; // the whole disk's, as the kernel found them
};

// The device the path leads to; nothing when it is no block device.
std::optional<BlockDevice> blockDevice(const QString& path);
bool isBlockDevice(const QString& path);
// A user may take it for a card without naming it: the kernel calls it removable, or it is a
// loop device, which a user attaches to a file as a card is put in.
bool removableMedia(const BlockDevice& device);
// Where the device, any partition of its disk or the whole disk is mounted; empty when
// nothing is.
QStringList mountPoints(const BlockDevice& device);
// What the device is, in a few words for the user: its size, model and partitions.
QString describe(const BlockDevice& device);
// The size of an open disk, a device or a file.
qint64 diskBytes(int fd);
// The device opened for reading and writing, exclusively: nothing can mount it or claim it
// while this is open. -1 with errno (EBUSY when mounted or claimed by another).
int openExclusively(const QString& node);
// Why the device cannot be opened now, in words that say how to get on: mounted (where),
// claimed by another program, or not accessible to this user (and how to get access).
QString deviceRefusal(const BlockDevice& device, int error);
