// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// hostfs: the program's files on a Linux host, on Qt Core alone. The drive map gives each
// drive letter a Volume (a host folder or a FAT volume inside a disk image file);
// HostFileSystem is core's FileSystem over them and only dispatches. Only the two main.cpp
// (app/, cli/) and the tests name it; everything else uses core's FileSystem.

#include "core/FileSystem.h"
#include "hostfs/DriveMap.h"

#include <memory>
#include <optional>

// Why a host folder cannot be a program directory, in the current language: it does not
// exist, is no folder, is a loop of links, or may not be read; nothing when it can.
std::optional<QString> unusableProgramFolder(const QString& hostPath);

class HostFileSystem : public FileSystem {
public:
    HostFileSystem(DriveMap drives, QString programHostDir);
    // ZEPHLOGO_PROGRAM_DIR when a launcher gives it, else the executable's folder.
    static QString defaultProgramHostDir();

    const DriveMap& drives() const { return drives_; }

    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> readFile(const QString& path, qint64 limit = -1) const override;
    bool writeFile(const QString& path, const QByteArray& data, QString* error = nullptr) override;
    CreateResult writeNewFile(const QString& path, const QByteArray& data, QString* error = nullptr) override;
    bool copyFile(const QString& from, const QString& to, QString* error = nullptr) override;
    CreateResult copyToNewFile(const QString& from, const QString& to, QString* error = nullptr) override;
    bool removeFile(const QString& path, QString* error = nullptr) override;
    CreateResult makeDirectory(const QString& path, QString* error = nullptr) override;
    bool removeDirectory(const QString& path, QString* error = nullptr) override;
    std::optional<DosAttributes> attributes(const QString& path) const override;
    std::optional<Space> freeSpace(QChar drive) const override;
    void tidyWorkFiles(const QString& dir) override;
    bool isSameFile(const QString& a, const QString& b) const override;
    QStringList listFiles(const QString& pattern) const override;

    QList<QChar> driveLetters() const override;
    QString driveLabel(QChar letter) const override;
    QChar currentDrive() const override;
    std::optional<QString> openDirectory(const QString& path) const override;
    QStringList subdirectories(const QString& path) const override;
    DriveState driveState(QChar letter) const override;
    std::optional<DiskIdentity> diskIdentity(QChar letter, QString* why = nullptr) const override;
    bool hostPathExists(const QString& hostPath) const override;

    QString windowsDirectory() const override;
    QString programDirectory() const override;

private:
    using Located = DriveMap::Location;
    std::optional<Located> locate(const QString& path) const { return drives_.locate(path); }
    struct Copy {
        Located target;
        QByteArray data;
        Volume::WriteOptions options;
    };
    std::optional<Copy> startCopy(const QString& from, const QString& to, QString* error) const;
    // The same, saying why the drive has no volume when it has none.
    std::optional<Located> locateOrSay(const QString& path, QString* error) const;

    DriveMap drives_;
    QString programHostDir_;
};
