// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Outcome.h"
#include "hostfs/containers/Dependants.h"
#include "hostfs/containers/DiskTrust.h"
#include "hostfs/diskfile/BlockDevice.h"
#include "hostfs/diskfile/DiskImage.h"
#include "hostfs/files/Volume.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QemuExport;

// Turns a mapped disk image file into the raw data its FAT volume lies in. The file and its
// chain are vetted first (vetDisk); raw data (and a fixed VHD, PC-98 HDI and NHD disks,
// which QEMU takes as raw) are used directly, other formats are exported through
// qemu-storage-daemon, kept while they are in use and closed by a keeper thread of their own
// after a short idle time, so that an emulator can take its disk again. Listings of the
// volume's folders are kept while the disk is provably unchanged. Shared by the copies of
// one drive map; safe to use from any thread, and no call waits for another thread that
// could be waiting for it.
class ImageSource {
public:
    // A hold on one export: while any is held, the export stays; the last one let go starts
    // its idle time. Taken and let go under the source's lock, which must outlive it.
    class Lease {
    public:
        Lease(ImageSource& source, QString disk, quint64 serial);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        ImageSource& source_;
        const QString disk_;
        const quint64 serial_;
    };

    struct Resolved {
        ImageLocation location; // in the raw data, which are the export's file when exported
        QString disk;           // the file mapped, canonical, for messages
        std::shared_ptr<QemuExport> exported;
        std::shared_ptr<const Lease> lease; // on the export, for as long as this is used
        // The raw data open as a path (O_PATH), for tools to reach as /dev/fd/N.
        std::shared_ptr<const int> rawFd;
        QString exportKey;                 // for an export of ours that may be written
        QStringList chainFiles;            // every file the disk is made of, itself first
        QString reachedAs;                 // the name it was mapped by, which may be a link to it
        std::optional<BlockDevice> device; // a block device: a card in a reader, a loop device
    };

    ImageSource();
    ~ImageSource();
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    // Why a disk cannot be used, or written, now, in words for the user; `held` when
    // another program holds it (a running virtual machine, another ZEPHLOGO).
    struct Problem {
        QString why;
        bool held = false;
        QStringList dependants; // disks that build on it, which keep it from ever being written
        QStringList lookedIn;   // where such disks were looked for (Dependants::lookedIn)
    };

    // Why not, when the file is no disk we can use. The first disk resolved tidies what a
    // killed run left in the temporary folder before this run adds to it.
    Outcome<Resolved, Problem> resolve(const QString& imageFile, QDeadlineTimer deadline);

    // A block device that the user named for the run, which is used even when it is not
    // removable.
    void nameDevice(const QString& path);

    // Why nothing may be written to the resolved disk now; empty when it may. Never counts
    // our own export or lock.
    Problem writeBlocker(const Resolved& disk) const;
    // The same, but for what builds on it.
    Problem heldOrReadOnly(const Resolved& disk) const;
    // Why the resolved disk may never be written: other disks build on it (or what does
    // cannot be told); empty when none does.
    static Problem builtOn(const Resolved& disk);

    // What the disk's listings are known under now: its state on disk for raw data, the
    // export itself for an export of ours, which nobody else can write; empty when nothing
    // can be known (a read-only export of a disk that another writes).
    QString listingKey(const Resolved& disk) const;
    // What is known of one folder of the volume: its entries, and their DOS attributes by
    // upper-case name once they have been asked for.
    struct Folder {
        QList<Volume::Entry> entries;
        std::optional<QHash<QString, QString>> attributes;
    };
    // A folder as known from before, while the disk is unchanged; `dir` is the volume's path,
    // compared without regard to case.
    std::optional<Folder> cachedFolder(const Resolved& disk, const QString& dir) const;
    // What was read of a folder after the key was taken.
    void storeFolder(const Resolved& disk, const QString& dir, const Folder& folder, const QString& key);
    // Our own write, under our write lock, changed the folder from the disk as it was under
    // `before` to this, taking at most `spent` bytes of its free space; what else was known
    // still is.
    void wrote(const Resolved& disk, const QString& before, const QString& dir, const Folder& folder,
               qint64 spent = 0);
    // The volume's free bytes as counted under the disk's present key, less what our own
    // writes took since: never more than there are.
    std::optional<qint64> cachedFree(const Resolved& disk) const;
    void storeFree(const Resolved& disk, const QString& key, qint64 bytes);
    // What mtools read of the volume's boot sector (minfo), which no write of ours changes.
    std::optional<QByteArray> cachedBootSector(const Resolved& disk) const;
    void storeBootSector(const Resolved& disk, const QString& key, const QByteArray& info);
    // Nothing is known of the disk's folders any more.
    void forget(const Resolved& disk);

    // How long an unused export stays; a test seam.
    static void setIdleMs(int ms);

private:
    // A killed run's exports' mount points and mtools' configurations, named after the
    // process that made them, once it has gone.
    static void tidyLeftovers();
    DiskVetting vetting(const QString& canonical, QDeadlineTimer deadline);
    void keep();
    // An export taken for one use.
    struct Held {
        std::shared_ptr<QemuExport> exported;
        std::shared_ptr<const Lease> lease;
        quint64 serial = 0;
        QStringList files; // of its chain
    };
    // The steps of resolve: the disk's export taken when there is one (after waiting for
    // another thread that starts it), else the turn to start it, or why not; raw data used
    // as they are; an export started.
    enum class Turn { Taken, Start };
    Outcome<Turn, Problem> takeExport(const QString& canonical, QDeadlineTimer deadline, Held* held);
    static Outcome<Resolved, Problem> resolveRaw(const QString& canonical, const QString& imageFile,
                                                 const DiskVetting& v);
    // A block device: used as it is, when it is a card or named, and nothing has it mounted
    // or claimed.
    Outcome<Resolved, Problem> resolveDevice(const QString& node, const QString& imageFile) const;
    std::optional<Problem> deviceProblem(const std::optional<BlockDevice>& device, const QString& node) const;
    Outcome<Held, Problem> startExport(const QString& canonical, const DiskChain& chain,
                                       QDeadlineTimer deadline);
    // Under the lock: the export of `disk` made as `serial` is held once more.
    std::shared_ptr<const Lease> leaseLocked(const QString& disk, quint64 serial);
    void release(const QString& disk, quint64 serial);

    struct Live {
        std::shared_ptr<QemuExport> exported;
        int leases = 0;
        qint64 lastUse = 0; // ms since epoch, when the last lease was let go
        quint64 serial = 0;
        QStringList files; // of its chain
    };
    struct Vetted {
        DiskVetting vetting;
        QStringList identities; // of every file of the chain, when it was vetted
    };
    struct Failed {
        Problem problem;
        qint64 at = 0;
    };
    struct Listings {
        QString key;
        QHash<QString, Folder> folders;
        std::optional<qint64> free;
        std::optional<QByteArray> bootSector;
    };
    // What `what` makes of the disk's listings while they are still the disk's; nothing
    // when they are not.
    template <typename What>
    auto whileUnchanged(const Resolved& disk, What what) const -> decltype(what(Listings()));
    // `change` made to what is known of the disk under `key`.
    template <typename Change> void storeUnder(const Resolved& disk, const QString& key, Change change);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QHash<QString, Vetted> vetted_;   // by the disk's identity
    QHash<QString, Live> exports_;    // by canonical path
    QHash<QString, Failed> failures_; // exports that could not start, by canonical path
    QHash<QString, Listings> listings_;
    QList<QString> starting_; // exports being started
    QStringList named_;       // devices named for the run
    quint64 serial_ = 0;
    bool stopping_ = false;
    std::thread keeper_;
    std::once_flag tidied_;
};
