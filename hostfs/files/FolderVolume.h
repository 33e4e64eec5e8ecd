// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "hostfs/files/Volume.h"

#include <functional>

// A drive that is a host folder (a mounted partition, a copy of a Windows tree, a Wine
// drive). DOS's read-only attribute is the lack of write permission, which holds for root too.
// A file that is a link leading out of the folder does not exist here, as a DOS program
// would not see it, unless it leads into `shipped`: the package's read-only catalogue, which
// each user's program directory links to. A folder that is a link keeps its own name.
class FolderVolume : public Volume {
public:
    explicit FolderVolume(QString root, QString shipped = {});

    // Names matched as on FAT, a missing part kept as given (a file about to be created).
    std::optional<QString> hostPath(const QString& path) const override { return under(path); }
    static QString hostPathUnder(const QString& root, const QString& path);
    // The same walk over any folder tree: `lookup` finds the entry of a folder that a DOS name
    // stands for.
    using Lookup = std::function<std::optional<QString>(const QString& folder, const QString& name)>;
    static QString hostPathUnder(const QString& root, const QString& path, const Lookup& lookup);

    bool ready() const override;
    // The folder's host path, its host volume's id and the folder's own device and inode.
    std::optional<DiskIdentity> identity(QString* why = nullptr) const override;
    Stat stat(const QString& path) const override;
    std::optional<QString> spelled(const QString& path) const override;
    std::optional<QList<Entry>> list(const QString& dir) const override;
    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> read(const QString& path, bool copying = false,
                                   qint64 limit = -1) const override;
    bool replace(const QString& path, const QByteArray& data, QString* error = nullptr,
                 const WriteOptions& options = {}) override;
    CreateResult create(const QString& path, const QByteArray& data, QString* error = nullptr,
                        const WriteOptions& options = {}) override;
    bool remove(const QString& path, QString* error = nullptr) override;
    CreateResult makeDirectory(const QString& path, QString* error = nullptr) override;
    bool removeDirectory(const QString& path, QString* error = nullptr) override;
    // Read-only where the file cannot be written; a host folder keeps no hidden or system bit.
    std::optional<DosAttributes> attributes(const QString& path) const override;
    std::optional<FileSystem::Space> space() const override;
    void tidy(const QString& dir) override;

private:
    QString under(const QString& path) const { return hostPathUnder(root_, path); }
    // The host path of a file, unless it is a link that leaves the folder for elsewhere than
    // the shipped catalogue.
    std::optional<QString> filePath(const QString& path) const;
    // A link that stays in the folder or leads into the shipped catalogue.
    bool followed(const QString& link) const;
    bool write(const QString& path, const QByteArray& data, QString* error, const WriteOptions& options,
               bool onlyNew, bool* existed);

    QString root_;
    QString shipped_;
};
