// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Outcome.h"
#include "hostfs/containers/DiskTrust.h"
#include "hostfs/diskfile/DiskImage.h"
#include "hostfs/process/ToolRunner.h"

#include <QDeadlineTimer>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

#include <sys/types.h>

// A disk in one of QEMU's container formats (qcow2 and its overlays, VDI, VMDK, dynamic VHD,
// VHDX) seen as its raw data: qemu-storage-daemon exports the vetted chain as a file over
// FUSE, and the FAT work runs on that file. The daemon runs under zephlogo-guard, which the
// program's death reaches however it comes, and which then takes the export down as soon
// as no tool of ours still writes. Any thread may start or stop one.
class QemuExport {
public:
    enum class Failure { None, Held, Fuse, Other };
    // Why a disk was not exported.
    struct Refusal {
        Failure failure = Failure::None;
        QString why;
    };
    using Started = Outcome<std::unique_ptr<QemuExport>, Refusal>;
    // Exports the disk (`chain`'s first node), within the deadline. When another program has
    // a file of it that we would write open for writing or locked (a running virtual machine,
    // another ZEPHLOGO), the disk is exported read-only if its holder shares reads, and
    // `blocked` says why it cannot be written. Whatever the daemon opened must be the files
    // that were vetted.
    static Started start(const DiskChain& chain, QDeadlineTimer deadline);
    // Stops the export and waits for it, bounded.
    ~QemuExport();
    // Asks the export to stop without waiting; the destructor then waits less.
    void stopSoon();

    // The raw data, readable and (unless blocked) writable; reach it by this path only.
    const QString& rawFile() const { return rawFile_; }
    // The same file open as a path (O_PATH), so that tools can reach it as /dev/fd/N.
    const int& rawPathFd() const { return rawFd_; }
    // The export's lease file, as a path (O_PATH): every tool that reaches the raw data holds
    // a lease on it (ToolRunner::Options::lease), and the guard of a program that is gone waits
    // for them.
    int leaseFd() const { return leaseFd_; }
    bool writable() const { return blocked_.isEmpty(); }
    const QString& blocked() const { return blocked_; }
    // Another program that holds the disk now, or that has opened a file of it for writing
    // since the export started: Nobody when none. Cheap unless some other process opened a
    // file of it since the last look.
    DiskHolder holderSince() const;
    // Everything written so far reaches the image file.
    bool flush() const;
    // Its daemon still serves the raw data: one that was killed, or ended by itself, leaves
    // an empty mount point or none.
    bool alive() const;

    // Where zephlogo-guard is: beside the program, else where the build put it.
    static QString guardProgram();
    // Where exports are made: the temporary folder, or /tmp when TMPDIR names none.
    static QString temporaryFolder();

    struct Watched;

private:
    QemuExport() = default;
    static Started launch(const DiskChain& chain, bool readOnly, QDeadlineTimer deadline, Watched& watched);
    static Started reached(ToolRunner::Child& guard, const QByteArray& said, const DiskChain& chain,
                           bool readOnly, const Watched& watched, const std::vector<int>& handOver);

    ToolRunner::Child guard_;
    int rawFd_ = -1;
    int leaseFd_ = -1;
    QString rawFile_;
    dev_t rawDevice_ = 0; // the export's file system
    QString blocked_;
    pid_t daemon_ = 0;
    QStringList files_; // every file of the chain
    // The files we write, open read-only from before the look for writers on, and who opens
    // them since (inotify); the disk's descriptor also carries our mark.
    std::unique_ptr<Watched> watched_;
    mutable std::mutex looking_;
};
