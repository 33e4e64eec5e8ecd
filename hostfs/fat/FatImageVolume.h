// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Outcome.h"
#include "hostfs/containers/ImageSource.h"
#include "hostfs/diskfile/DiskImage.h"
#include "hostfs/files/Volume.h"
#include "hostfs/process/ToolRunner.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QStringList>

#include <memory>
#include <mutex>

// A FAT volume inside a disk image file, reached through mtools, so that a virtual machine's
// disk needs no mounting. mtools gets its drive from a configuration of our own held in
// memory, and the disk as a descriptor of ours (/dev/fd/N): no path of the user's ever
// reaches an argument or the configuration's syntax, and nothing is left in the temporary
// folder. FAT spells names as it likes: a path is spelled as given. Every operation runs off
// the application's thread (OffThread) within one time bound, after any other operation on
// the volume, and finds the disk as it is then (ImageSource), which may start a QEMU export
// and holds it until the operation ends; a volume that cannot be found is not ready, and
// says why. The drive map keeps one for each disk file a drive names.
class FatImageVolume : public Volume {
public:
    FatImageVolume(QString imageFile, std::shared_ptr<ImageSource> source);
    ~FatImageVolume() override;

    bool ready() const override;
    State state() const override;
    // The image file's host path and device and inode, and the FAT volume's serial and label
    // from its boot sector, as mtools reads them.
    std::optional<DiskIdentity> identity(QString* why = nullptr) const override;
    Stat stat(const QString& path) const override;
    std::optional<QString> spelled(const QString& path) const override;
    std::optional<QList<Entry>> list(const QString& dir) const override;
    bool canOpen(const QString& path) const override;
    std::optional<QByteArray> read(const QString& path, bool copying = false,
                                   qint64 limit = -1) const override;
    // The data go beside the file under a temporary name that says whose they are, are read
    // back, and then take the file's place in one rename by one mtools run (which finishes
    // even when we are killed); a failure leaves the old file, and a rename cut short is
    // finished by the next write there. A hidden or system file keeps its attributes.
    bool replace(const QString& path, const QByteArray& data, QString* error = nullptr,
                 const WriteOptions& options = {}) override;
    bool remove(const QString& path, QString* error = nullptr) override;
    // mmd and mrd, under the same lock as a write; a folder is removed only when empty.
    CreateResult makeDirectory(const QString& path, QString* error = nullptr) override;
    bool removeDirectory(const QString& path, QString* error = nullptr) override;
    std::optional<DosAttributes> attributes(const QString& path) const override;
    std::optional<FileSystem::Space> space() const override;

    // How long one operation may take in all; a test seam.
    static void setOperationMs(int ms);

private:
    struct Listing {
        bool answered = false; // the tool ran to its end
        std::optional<QList<Entry>> entries;
    };
    class Change;

    // Runs `work` off the application's thread within one operation's time, after any other
    // operation on the volume.
    void operate(const std::function<void()>& work) const;
    void endSession() const;
    // What `work` answers once the volume is found; `otherwise` when it is not.
    template <typename T, typename Work> T whenFound(T otherwise, Work work) const;
    // The same for a change, which needs the volume: without it, says why not.
    template <typename T, typename Work> T changeWhenFound(T otherwise, QString* error, Work work);
    ToolRunner::Result run(const QString& tool, const QStringList& args, int dataFd = -1,
                           qint64 fileSizeLimit = -1) const;
    Listing listNow(const QString& dir) const;
    // Nothing when a tool failed to answer.
    std::optional<Type> typeNow(const QString& path) const;
    std::optional<QString> attributesNow(const QString& path) const;
    // The volume's free bytes, as its FAT counts them; nothing when mtools did not say.
    std::optional<qint64> freeNow() const;
    // The free bytes known for this state of the disk, counted again when unknown or when less
    // than `needed` (the count kept may be behind a write of another program).
    std::optional<qint64> freeFor(qint64 needed) const;
    qint64 clusterBytes() const;
    // The file's bytes, straight from the disk; at most `limit` of them.
    std::optional<QByteArray> copyOut(const QString& path, qint64 limit) const;
    std::optional<QByteArray> readNow(const QString& path, qint64 limit) const;
    bool putNow(const QByteArray& data, const QString& path) const;
    // The file a replacement puts in place: its name as the folder spells it, whether it is
    // there already and with which attributes.
    struct Target {
        QString name;
        QString path;
        bool exists = false;
        QString flags;
    };
    // The steps of a replacement: the folder's entries once what an interrupted write left
    // there is undone; the file replaced; a free name beside it; the data written there, read
    // back and given the file's attributes; the rename that puts them in its place.
    Outcome<QList<Entry>> tidiedFolder(const QString& dir, Change& change);
    Outcome<Target> targetOf(const QString& path, const QList<Entry>& entries) const;
    static QString besideName(const QString& folder, const QList<Entry>& entries, const Target& target);
    Outcome<void> writeBeside(const QString& fresh, const QByteArray& data, const Target& target,
                              qint64 needed);
    Outcome<void> renameOnto(const QString& fresh, const Target& target);
    Outcome<void> replaceNow(const QString& path, const QByteArray& data);
    Outcome<void> removeNow(const QString& path);
    Outcome<CreateResult> makeDirectoryNow(const QString& path);
    Outcome<void> removeDirectoryNow(const QString& path);
    // A name mtools writes as given; says why not otherwise.
    Outcome<void> checkName(const QString& name) const;
    // Undoes what an interrupted write left in the folder: whether it did anything, or why it
    // could not.
    Outcome<bool> tidyNow(const QString& folder, const QList<Entry>& entries);
    // The rename of a replacement cut short (`fresh`, "ZLxxxxxx.NEW NAME") finished, or its
    // data deleted where the file is there.
    Outcome<void> finishReplacement(const QString& folder, const QString& fresh, const QString& name,
                                    const QList<Entry>& entries);
    // What an earlier version's write under `tag` left: the old file put back as its note
    // says, the rest deleted; whether it did anything.
    Outcome<bool> tidyTag(const QString& folder, const QString& tag, const QList<Entry>& entries);
    QString failed(const QString& step, const ToolRunner::Result& r) const;
    QString failed(const QString& step) const;
    // Finds the volume once in each operation; false when there is none, with whyNot_ saying
    // why.
    bool found() const;
    // `lockedFd`: the raw disk as the write lock holds it open.
    Outcome<void> flushNow(int lockedFd) const;

    QString imageFile_;
    std::shared_ptr<ImageSource> source_;
    mutable std::recursive_mutex session_;
    mutable int depth_ = 0; // operations in progress on this thread, one within another
    mutable bool looked_ = false;
    mutable std::optional<ImageSource::Resolved> resolved_;
    mutable ImageSource::Problem whyNot_;
    mutable int config_ = -1; // mtools' configuration, in memory
    mutable QProcessEnvironment env_;
    mutable QDeadlineTimer deadline_;
    mutable ToolRunner::Result lastFailure_;
};
