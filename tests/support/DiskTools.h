// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The host's disk tools (sfdisk, mkfs.fat, mtools, qemu-img) as the disk tests and benchmarks
// run them, to make disks and to look into them independently of the program.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <array>

namespace disk {
// Where the one partition of the disks made here starts: sector 2048.
inline constexpr qint64 PartitionStart = 2048 * 512;
// The three logos' places on a Windows 95 volume.
inline const QStringList LogoPaths = {QStringLiteral("/LOGO.SYS"), QStringLiteral("/WINDOWS/LOGOW.SYS"),
                                      QStringLiteral("/WINDOWS/LOGOS.SYS")};

// The environment the tools run in: mtools' geometry check off.
QProcessEnvironment toolEnvironment();
// Runs a tool to its end with `input` on its standard input; false, with its error output as
// a warning, when it fails. `out` gets what it printed.
bool run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
         QByteArray* out = nullptr);
// qemu-img with these arguments ran and succeeded.
bool qemuImg(const QStringList& args);
// mtools' name for the FAT volume at `offset` of an image.
QString at(const QString& image, qint64 offset = PartitionStart);
bool put(const QString& image, const QString& path, const QByteArray& bytes, qint64 offset = PartitionStart);
// A file's bytes; empty when it is not there.
QByteArray get(const QString& image, const QString& path, qint64 offset = PartitionStart);
// A raw disk of `megabytes` with an MBR and one FAT16 partition from sector 2048 holding
// MSDOS.SYS naming C:\WINDOWS and the three logos.
bool makeWindowsDisk(const QString& file, int megabytes, const std::array<QByteArray, 3>& logos,
                     const QStringList& mkfsOptions = {});
// The raw data of a disk in any of QEMU's formats as `qemu-img convert` reads them now, even
// while an export holds it, in a file beside it; empty when that fails.
QString rawOf(const QString& container);
// The process names the file on its command line, or has it open (a descriptor handed over).
bool processHasDisk(const QString& pid, const QString& file);
// Processes of qemu-storage-daemon that name this file or have it open, ours or others'.
int daemonsFor(const QString& file);
// The mounts of exports that this process or one below it made, wherever they are seen;
// with `under`, only those in that folder.
int exportMounts(const QString& under = QString());
// Processes of ours or QEMU's (qemu-storage-daemon, zephlogo-guard) that name this file on
// their command line.
int helpersFor(const QString& file);
} // namespace disk
