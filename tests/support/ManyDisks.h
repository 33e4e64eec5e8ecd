// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Worlds of many Windows 95 disks, each with logos of its own: host folders, raw images and
// qcow2 containers, made with the disk tools.

#include "support/DiskTools.h"
#include "support/Fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace manydisks {
// Disk i's own logos, which no other disk and no catalogue entry has.
inline QByteArray original(int disk, int kind)
{
    return bmp(QColor(70 + 40 * disk, 20 + 30 * kind, 200 - 20 * disk));
}

// A Windows 95 disk of its own: a folder, a raw image or a qcow2; empty when a tool failed.
inline QString makeOne(Fixture& w, const QString& type, int i)
{
    const std::array<QByteArray, 3> logos = {original(i, 0), original(i, 1), original(i, 2)};
    const QString base = w.path(u"vms/disk"_qs + QString::number(i));
    if (type == u"folder") {
        w.write(u"vms/disk%1/MSDOS.SYS"_qs.arg(i), "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
        for (int k = 0; k < 3; ++k)
            w.write(u"vms/disk%1"_qs.arg(i) + disk::LogoPaths[k], logos[k]);
        return base;
    }
    QDir().mkpath(w.path(u"vms"_qs));
    if (!disk::makeWindowsDisk(base + u".img"_qs, 32, logos))
        return {};
    if (type == u"raw")
        return base + u".img"_qs;
    if (!disk::qemuImg({u"convert"_qs, u"-O"_qs, u"qcow2"_qs, base + u".img"_qs, base + u".qcow2"_qs}))
        return {};
    QFile::remove(base + u".img"_qs);
    return base + u".qcow2"_qs;
}

inline QByteArray logoOn(const QString& type, const QString& disk, int kind)
{
    if (type == u"folder") {
        QFile f(disk + disk::LogoPaths[kind]);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    const QString raw = type == u"qcow2" ? disk::rawOf(disk) : disk;
    const QByteArray bytes = disk::get(raw, disk::LogoPaths[kind]);
    if (raw != disk)
        QFile::remove(raw);
    return bytes;
}

} // namespace manydisks
