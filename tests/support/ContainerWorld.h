// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The container tests' worlds: a small raw Windows 95 disk with logos of their own, the same
// disk in QEMU's formats, and the data files a catalogue entry installs.

#include "support/Fixture.h"

#include <QByteArray>
#include <QString>

namespace containers {
QByteArray oldLogo(int k);
QByteArray newLogo(int k);
// A 16 MB raw disk: an MBR and a FAT16 partition holding a small Windows 95 tree with the old
// logos; the file's name, or empty when it could not be made.
QString makeRaw(const QString& file);
// fsck.fat -n on the partition of a raw disk, copied out of it.
bool fsckClean(const QString& raw);
// The container made from a fresh raw disk in `dir`, named as no format; `overlay`: a qcow2
// overlay on a qcow2 base (its file in `base`).
QString makeContainer(const QString& dir, const QString& format, bool overlay, QString* base = nullptr);
// A test's table of QEMU's formats as emulators keep their disks: the columns "format" (as
// qemu-img names it) and "overlay" (a qcow2 overlay on a qcow2 base), a row each.
void addFormatRows();
// Entry 1's data files, the new logos, in the world's program directory.
void writeData(Fixture& world);
} // namespace containers
