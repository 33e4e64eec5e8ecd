#pragma once

#include "core/FileSystem.h"
#include "platform/DriveMap.h"

#include <functional>

// The program's files on a Linux host, through the drive map.
class HostFileSystem : public FileSystem {
public:
    HostFileSystem(DriveMap drives, QString programHostDir);

    const DriveMap& drives() const { return drives_; }
    std::optional<QString> hostPath(const QString& path) const { return drives_.resolve(path); }

    // Why the last write, copy or delete failed, when there is more to say than that it did
    // (an image in use); empty otherwise.
    QString lastError() const { return error_; }

    // The drive of the working directory, else the first mapped drive.
    QChar currentDrive() const;
    // A DOS directory in its canonical spelling ("C:\WINDOWS"); nothing when it cannot be
    // listed.
    std::optional<QString> openDirectory(const QString& path) const;
    // The subdirectories of a DOS directory, by name, sorted without regard to case.
    QStringList subdirectories(const QString& path) const;

    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> readFile(const QString& path) const override;
    bool writeFile(const QString& path, const QByteArray& data) override;
    bool copyFile(const QString& from, const QString& to) override;
    bool removeFile(const QString& path) override;
    bool isSameFile(const QString& a, const QString& b) const override;
    QStringList listFiles(const QString& pattern) const override;
    QString windowsDirectory() const override;
    QString programDirectory() const override;

private:
    struct OnImage {
        ImageVolume volume;
        QString path; // the volume's own
    };
    // The volume and path of a DOS path on an image drive.
    std::optional<OnImage> onImage(const QString& path) const;
    bool isDirectory(const QString& path) const;

    DriveMap drives_;
    QString programHostDir_;
    QString error_;
};

// Test seam: asked before each step of a write (open, read, write, flush, commit — the rename
// into place — and remove); true makes that step fail. Never set in the program.
enum class FileStep { Open, Read, Write, Flush, Commit, Remove };
using FaultInjector = std::function<bool(FileStep step, const QString& hostPath)>;
void setFaultInjector(FaultInjector injector);

// The program's host file system; also installed as fileSystem().
HostFileSystem& host();
void setHost(HostFileSystem* fs);
