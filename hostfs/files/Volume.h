// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/FileSystem.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The files of one drive. Paths are the volume's own, "/" separated and rooted
// ("/WINDOWS/LOGOW.SYS", "/" the root); names match as on FAT: exactly, else without regard
// to case. DOS's attributes are each volume's own business: a read-only file is neither
// replaced nor removed, a hidden or system one keeps its attributes. A failing operation says
// why through `error` when there is more to say than that.
class Volume {
public:
    enum class Type { Missing, File, Directory, Other };

    struct Entry {
        QString name;
        Type type = Type::File;
        bool hidden = false; // a host file whose name starts with a dot
    };

    struct Stat {
        Type type = Type::Missing;
        int mode = -1; // host permission bits, where the volume has them
        // Equal for two paths that name one file; empty when there is none.
        QString identity;
    };

    struct WriteOptions {
        // The permissions of a file that did not exist before (a copy takes its source's).
        std::optional<unsigned> newFileMode;
    };

    virtual ~Volume() = default;

    // The host file a path stands for, where the volume is a host folder.
    virtual std::optional<QString> hostPath(const QString& path) const
    {
        Q_UNUSED(path);
        return std::nullopt;
    }
    // The root can be listed.
    virtual bool ready() const = 0;
    virtual Stat stat(const QString& path) const = 0;
    // The path spelled as the volume names it; nothing when it does not exist.
    virtual std::optional<QString> spelled(const QString& path) const = 0;
    // Nothing when the directory cannot be listed.
    virtual std::optional<QList<Entry>> list(const QString& dir) const = 0;
    // Opens the file for reading and closes it again.
    virtual bool canOpen(const QString& path) const = 0;
    // At most `limit` bytes from the start when a limit is given. `copying`: the read is the
    // first half of a copy, a step of a write as the fault seam sees it.
    virtual std::optional<QByteArray> read(const QString& path, bool copying = false,
                                           qint64 limit = -1) const = 0;
    // Puts the data in place of the file, or as a new one, so that it never holds half of
    // them; a read-only file is not replaced.
    virtual bool replace(const QString& path, const QByteArray& data, QString* error = nullptr,
                         const WriteOptions& options = {}) = 0;
    // Writes the file only where none exists, however the check and the write interleave with
    // others'; a file found there is left as it is.
    virtual CreateResult create(const QString& path, const QByteArray& data, QString* error = nullptr,
                                const WriteOptions& options = {})
    {
        if (stat(path).type != Type::Missing)
            return CreateResult::Existed;
        return replace(path, data, error, options) ? CreateResult::Created : CreateResult::Failed;
    }
    virtual bool remove(const QString& path, QString* error = nullptr) = 0;
    // A folder where none is (Existed when one is); removing one only when it is empty.
    virtual CreateResult makeDirectory(const QString& path, QString* error = nullptr) = 0;
    virtual bool removeDirectory(const QString& path, QString* error = nullptr) = 0;
    // A file's DOS attributes; nothing when it is missing or they cannot be read.
    virtual std::optional<DosAttributes> attributes(const QString& path) const = 0;
    // The volume's free space and cluster size; nothing when it cannot be told.
    virtual std::optional<FileSystem::Space> space() const = 0;
    // What the drive allows now, and why not, for the user.
    struct State {
        bool readable = false;
        bool writable = false;
        QString why;
        bool held = false;      // another program holds it: a running virtual machine, another ZEPHLOGO
        QString disk;           // the disk image file, when the volume is one
        QStringList dependants; // disks that build on it, which keep it from being written
        QStringList lookedIn;   // where such disks were looked for, host paths
        QString device;         // what the disk is when it is a block device: size, model, partitions
    };
    virtual State state() const
    {
        const bool listable = ready();
        return {listable, listable, {}, false, {}, {}, {}, {}};
    }
    // Which disk this is; nothing, with why, when that cannot be told.
    virtual std::optional<DiskIdentity> identity(QString* why = nullptr) const = 0;
    // Removes what an interrupted run of the program left in the directory, nothing else.
    virtual void tidy(const QString& dir) { Q_UNUSED(dir); }
};
