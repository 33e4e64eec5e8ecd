// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QString>

struct stat;

// Equal while a file is the same file of the same size and age.
QString fileIdentity(const struct stat& s);

// Disks that read another disk as their base: a QEMU overlay, a VirtualBox snapshot, a
// VMware delta, a Virtual PC differencing disk. Nothing in a base says that they exist, and
// a base written beneath them leaves each a mix of old and new clusters, so they are looked
// for where emulators keep them: beside the disk and in its Snapshots folder.
struct Dependant {
    enum class Kind { Overlay, VirtualBoxSnapshot, VmwareDelta, DifferencingVhd };
    QString file; // canonical
    Kind kind = Kind::Overlay;
};

struct Dependants {
    QList<Dependant> found;
    // Some disk of the folder could not be looked at in time (or there were too many): what
    // builds on the disk is not known.
    QString unknown;
    // Where they were looked for: the folders whose disks were looked at and VirtualBox's
    // registries that were read, host paths. One kept anywhere else is not seen.
    QStringList lookedIn;
    bool none() const { return found.isEmpty() && unknown.isEmpty(); }
};

// The disks that build on `disk` (canonical), other than the files of its own chain
// (`ownFiles`), within the deadline. Each disk file is looked at once while it is unchanged.
// `reachedAs` is the name the disk was mapped by: when that is a link, the folders of the
// link and of every link it leads through are looked in too, since overlays made through a
// link lie beside it.
Dependants dependantsOf(const QString& disk, const QStringList& ownFiles, QDeadlineTimer deadline,
                        const QString& reachedAs = QString());

// Why `disk` may not be written, for the user: what builds on it and what to do instead;
// empty when nothing does.
QString builtOnMessage(const QString& disk, const Dependants& dependants);

// A VirtualBox differencing image (a snapshot) or a Virtual PC differencing VHD, which QEMU
// reads without its parent; the words for the user, or nothing.
QString differencingDisk(const QString& file);
