// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostfs/containers/ImageSource.h"
#include "hostfs/files/Volume.h"

#include <QChar>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

// Drive letters mapped to host folders or disk image files through a dosdevices folder: each
// entry named "x:" (a link, a folder or an image file) maps drive X. Without that folder, Z:
// maps to "/".
class DriveMap {
public:
    explicit DriveMap(QString dosdevices);
    // For this run, the drive is this disk file or folder, whatever the map says.
    void give(QChar letter, const QString& target);
    // $WINEPREFIX/dosdevices, or ~/.wine/dosdevices when WINEPREFIX is unset.
    static QString defaultDosdevices();
    // Links into this folder count as files of every folder drive and of the working
    // directory: the package's read-only catalogue, which the user's program directory links
    // to. Its launcher names it in ZEPHLOGO_SHIPPED_DIR, the default.
    void followLinksInto(const QString& shipped) { shipped_ = shipped; }
    static QString defaultShippedFolder();

    // Mapped drives in letter order, upper case.
    QList<QChar> letters() const;
    // The drive's host folder, canonical; empty when unmapped, an image, or the target is
    // unusable.
    QString root(QChar letter) const;
    // The drive's files; nothing when it is unmapped or its target cannot be used. A disk
    // image's volume is kept for the run while the drive names that very file: every
    // operation on one disk through the map takes its turn in that one session.
    std::shared_ptr<Volume> volume(QChar letter) const;
    // Mapped and its folder (or its image's volume) can be listed.
    bool isReady(QChar letter) const;
    // The last part of the drive's host folder or image file, for the drive selectors.
    QString label(QChar letter) const;
    // Why the drive has no volume: it is not mapped, or its target is missing; for the user.
    QString whyNoVolume(QChar letter) const;

    // A host path as a DOS path through the drive whose folder is its longest prefix.
    std::optional<QString> dosPath(const QString& hostPath) const;

    struct Location {
        std::shared_ptr<Volume> volume;
        QString path; // the volume's own
    };
    // The volume a DOS path ("C:\WINDOWS\logow.sys", "c:logo.sys"), a host path ("/…", a
    // program directory no drive covers) or a bare name (the working directory's) lies on.
    // Nothing when its drive is not ready, or for a path rooted without a drive ("\x"), which
    // is what an unknown Windows directory makes of "\logow.sys".
    std::optional<Location> locate(const QString& path) const;

    // Resolves a DOS path ("C:\WINDOWS\logow.sys", "c:logo.sys"), a host path ("/…") or a bare
    // name (relative to the working directory) to a host path. Names are matched as on FAT
    // (in host paths too, which stand for a program directory that no drive covers):
    // exactly, else the first entry equal without regard to case; ".." stops at the root.
    // Nothing when the drive is not ready, or is an image (which has no host path).
    std::optional<QString> resolve(const QString& path) const;

private:
    QString entryFor(QChar letter) const;
    bool hasDosdevices() const;

    QString dosdevices_;
    QHash<QChar, QString> given_;
    QString shipped_;
    std::shared_ptr<ImageSource> images_; // shared by copies: one export per disk
    struct Kept;
    std::shared_ptr<Kept> kept_; // the image volumes, shared by copies
};
