// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// core: the program's rules on Qt Core alone: the shared state, the settings file, start-up,
// logo paths, the catalogue and the installation. It reaches files only through FileSystem,
// which a host backend supplies (hostfs/ on Linux), and never includes a widget header.

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class CreateResult { Created, Existed, Failed };

// Which disk a drive is, as far as the host tells it.
struct DiskIdentity {
    bool image = false; // a disk image file, else a host folder
    QString path;       // the image file or the folder, as the host names it
    QString serial;     // an image's FAT volume serial ("1234-ABCD"); a folder's host volume, where known
    QString label;      // an image's FAT volume label, without its padding
    QString object;     // the file or folder itself on its host volume: kept by a move within that volume
    bool operator==(const DiskIdentity& other) const
    {
        return image == other.image && path == other.path && serial == other.serial && label == other.label &&
               object == other.object;
    }
};

// A file's DOS attributes, as far as its disk keeps them (a host folder has read-only only).
struct DosAttributes {
    bool readOnly = false;
    bool hidden = false;
    bool system = false;
    bool operator==(const DosAttributes& other) const
    {
        return readOnly == other.readOnly && hidden == other.hidden && system == other.system;
    }
};

// The file operations the program needs, on DOS paths ("C:\WINDOWS\logow.sys") or bare names
// (relative to the working directory). Operations that can fail for a reason worth telling
// the user hand it back through `error` (left empty when there is nothing more to say than
// that it failed).
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens the file for reading and closes it again; any failure counts as missing.
    virtual bool canOpen(const QString& path) const = 0;
    // At most `limit` bytes from the start of the file, when a limit is given.
    virtual std::optional<QByteArray> readFile(const QString& path, qint64 limit = -1) const = 0;
    // Replaces the file whole: afterwards it holds either its old contents or the new ones.
    virtual bool writeFile(const QString& path, const QByteArray& data, QString* error = nullptr) = 0;
    // The same for a file that does not exist yet; one that exists, or appears meanwhile, stays.
    virtual CreateResult writeNewFile(const QString& path, const QByteArray& data,
                                      QString* error = nullptr) = 0;
    // Whole-file copy that creates or replaces the destination, atomically. Fails without
    // touching anything when both name the same file or the destination is read-only.
    virtual bool copyFile(const QString& from, const QString& to, QString* error = nullptr) = 0;
    // The same copy onto a destination that does not exist yet; one that exists, or appears
    // meanwhile, is left as it is.
    virtual CreateResult copyToNewFile(const QString& from, const QString& to, QString* error = nullptr) = 0;
    virtual bool removeFile(const QString& path, QString* error = nullptr) = 0;
    // A directory where none is: Existed when one is there already, Failed when a file is.
    virtual CreateResult makeDirectory(const QString& path, QString* error = nullptr) = 0;
    // Removes a directory that is empty; one that is not stays, and the error says so.
    virtual bool removeDirectory(const QString& path, QString* error = nullptr) = 0;
    // Nothing when the file is missing or its attributes cannot be read.
    virtual std::optional<DosAttributes> attributes(const QString& path) const = 0;
    // The room left on a drive, and the unit files take it in; nothing when it cannot be told.
    struct Space {
        qint64 freeBytes = 0;
        qint64 clusterBytes = 512;
    };
    virtual std::optional<Space> freeSpace(QChar drive) const = 0;
    // Removes the work files that an interrupted run left in the directory.
    virtual void tidyWorkFiles(const QString& dir) = 0;
    // Whether both paths name one existing file.
    virtual bool isSameFile(const QString& a, const QString& b) const = 0;
    // Ordinary files matching a wildcard pattern such as "cntlv*.dat", without regard to
    // case, in the order the file system returns them.
    virtual QStringList listFiles(const QString& pattern) const = 0;

    // The drives there are, upper case in letter order, and a short label for each.
    virtual QList<QChar> driveLetters() const = 0;
    virtual QString driveLabel(QChar letter) const = 0;
    // The drive of the working directory, else the first drive.
    virtual QChar currentDrive() const = 0;
    // A DOS directory spelled as the disk names it ("C:\WINDOWS" for "c:\windows"); nothing
    // when it cannot be listed.
    virtual std::optional<QString> openDirectory(const QString& path) const = 0;
    // What a drive allows now: reading, writing, and why not, in words for the user (the
    // drive is not mapped, its disk image is damaged or in use by a running virtual
    // machine...). Our own work on the drive never counts against it.
    struct DriveState {
        bool readable = false;
        bool writable = false;
        QString why;
        bool held = false;      // another program holds it: a running virtual machine, another ZEPHLOGO
        QString diskImage;      // the disk image file the drive is, if it is one
        QStringList dependants; // disks that build on that disk, which keep it from being written
        QStringList lookedIn;   // where such disks were looked for, host paths; any elsewhere are not seen
        QString device; // what the disk is when it is a block device (a card): size, model, partitions
    };
    virtual DriveState driveState(QChar letter) const = 0;
    // Which disk the drive is; nothing, with why, when that cannot be told.
    virtual std::optional<DiskIdentity> diskIdentity(QChar letter, QString* why = nullptr) const = 0;
    // Whether a host file or folder is there; it is looked at, never opened.
    virtual bool hostPathExists(const QString& hostPath) const = 0;
    // The subdirectories of a DOS directory, by name, sorted without regard to case.
    virtual QStringList subdirectories(const QString& path) const = 0;

    // The system's Windows directory, or empty.
    virtual QString windowsDirectory() const = 0;
    // The directory that holds the program file, as a DOS path where a drive covers it.
    virtual QString programDirectory() const = 0;
};

FileSystem& fileSystem();
void setFileSystem(FileSystem* fs);
