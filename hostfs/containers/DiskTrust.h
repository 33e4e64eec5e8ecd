// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Outcome.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/stat.h>

// What a disk file is allowed to be before QEMU opens it for us. A file downloaded from an
// archive site may name other files, devices or network addresses as its base image, its
// data file or its extents; only a chain of regular local files of disk formats, each base
// with its format stated, is taken, and then opened with every driver named.
struct DiskChain {
    struct Node {
        QString file;     // canonical
        QString format;   // as qemu-img names it
        QString identity; // the file's as it was looked at (fileIdentity)
    };
    QList<Node> nodes;            // the disk first, then its bases in order
    QStringList extents;          // the further files of a VMDK, in its own folder
    QStringList extentIdentities; // each extent's as it was looked at, in the same order

    bool raw() const { return nodes.size() == 1 && nodes.first().format == u"raw"; }
    // Every file QEMU reads for it.
    QStringList files() const;
    // The files a write goes to: the disk and the extents (a base's too, since a writer there
    // changes what the disk reads).
    QStringList writtenFiles() const;
    // The file open as `s` is one of it as it was looked at: the same file, whatever its
    // name now.
    bool holds(const struct stat& s) const;
    // QEMU's description of the whole graph: every driver named, bases read-only, the disk
    // itself writable unless `readOnly`, and then every node shared with whoever holds QEMU's
    // lock on it (force-share), never locked by us. A file found in `openAs` is opened by that name
    // instead (/dev/fd/N of a descriptor handed over).
    QJsonObject blockdev(bool readOnly, const QHash<QString, QString>& openAs = {}) const;
};

struct DiskVetting {
    // Held: another program holds a file of it so that it cannot even be checked now.
    enum class Verdict { Accepted, NotADisk, Damaged, Encrypted, Refused, Unsupported, NoAnswer, Held };
    Verdict verdict = Verdict::NotADisk;
    std::optional<DiskChain> chain; // when accepted
    QString why;                    // when not, for the user
    bool withoutQemu = false;       // qemu-img is not installed: taken as raw data
};

// Looks at the disk file (canonical) and its chain with qemu-img, within the deadline; a
// container is also checked for consistency.
DiskVetting vetDisk(const QString& canonical, QDeadlineTimer deadline);

// qemu-img's view of one disk file alone, never of its base, looked at as vetting looks; why
// not, as vetting says it, when it cannot be.
Outcome<QJsonObject, DiskVetting> diskInfo(const QString& file, QDeadlineTimer deadline);

// What a path is when it is not a regular file ("a FIFO", "a device"), for messages; nothing
// when it is one.
std::optional<QString> notARegularFile(const QString& path);
// QEMU reads a name with a colon before any slash as a protocol ("nbd:", "http:").
bool hasProtocol(const QString& name);
