// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LogoPaths.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/files/FaultInjector.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSize>
#include <QTemporaryDir>

#include <memory>

// A world of its own for one test: a prefix with a drive map, drive folders and a program
// directory that is also the working directory. Installs itself as the host file system.
class Fixture {
public:
    Fixture();
    ~Fixture();

    QString root() const { return dir_.path(); }
    QString programDir() const { return root() + QStringLiteral("/prog"); }
    QString dosdevices() const { return root() + QStringLiteral("/prefix/dosdevices"); }
    // Host folder of a drive made with mapDrive.
    QString driveDir(QChar letter) const;

    // Maps the letter to a new folder prefix/drive_<letter>.
    void mapDrive(QChar letter);
    // Maps the letter to any target, which need not exist.
    void mapDriveTo(QChar letter, const QString& target);
    // C: with a WINDOWS folder and MSDOS.SYS naming it; the program directory's three backups
    // recorded as that disk's, as the first backup taken on it records them, unless not asked.
    void makeWindows95(bool recordBackups = true);
    // The program directory's record naming the disk the drive is now, or that of another
    // folder of backups ("prog/disks/1").
    void recordBackupsOf(QChar letter, const QString& folder = QStringLiteral("prog"));

    // Files by host path relative to the fixture's root.
    void write(const QString& relative, const QByteArray& bytes);
    QByteArray read(const QString& relative) const;
    bool exists(const QString& relative) const;
    QString path(const QString& relative) const { return root() + u'/' + relative; }

    HostFileSystem& files() { return *files_; }

private:
    QTemporaryDir dir_;
    QString oldCwd_;
    std::unique_ptr<HostFileSystem> files_;
};

// A real BMP file of one colour.
QByteArray bmp(const QColor& colour, QSize size = QSize(32, 40));
// The colour at the centre of a picture.
QColor centreColour(const QImage& image);

// Records what LoadCurrentLogos asks the main window to show.
class RecordingLogoView : public CurrentLogoView {
public:
    void showCurrentLogo(int kind, const QString& path) override { shown[kind] = path; }
    std::array<QString, 3> shown;
};
