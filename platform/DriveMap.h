#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include "platform/ImageDrive.h"

#include <optional>

// Drive letters mapped to host folders through a dosdevices folder: each entry named "x:"
// (a link or a folder) maps drive X. Without that folder, Z: maps to "/".
class DriveMap {
public:
    explicit DriveMap(QString dosdevices);
    // $WINEPREFIX/dosdevices, or ~/.wine/dosdevices when WINEPREFIX is unset.
    static QString defaultDosdevices();

    // Mapped drives in letter order, upper case.
    QList<QChar> letters() const;
    bool isMapped(QChar letter) const;
    // The drive's host folder, canonical; empty when unmapped or the target is unusable.
    QString root(QChar letter) const;
    // The drive is a disk image file rather than a folder.
    bool isImage(QChar letter) const;
    // The FAT volume of an image drive; nothing when the image cannot be used.
    std::optional<ImageLocation> image(QChar letter) const;
    // Mapped and its folder (or its image's volume) can be listed.
    bool isReady(QChar letter) const;
    // The last part of the drive's host folder, for the drive selectors.
    QString label(QChar letter) const;

    // A host path as a DOS path through the drive whose folder is its longest prefix.
    std::optional<QString> dosPath(const QString& hostPath) const;

    // Resolves a DOS path ("C:\WINDOWS\logow.sys", "c:logo.sys"), a host path ("/…") or a bare
    // name (relative to the working directory) to a host path. Names are matched as on FAT
    // (in host paths too, which stand for a program directory that no drive covers):
    // exactly, else the first entry equal without regard to case; ".." stops at the root.
    // Nothing when the drive is not ready, or is an image (which has no host path).
    std::optional<QString> resolve(const QString& path) const;

private:
    QString entryFor(QChar letter) const;

    QString dosdevices_;
};

// Splits off a leading drive letter and colon.
bool hasDriveLetter(const QString& path);
