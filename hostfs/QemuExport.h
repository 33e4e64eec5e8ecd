#pragma once

#include <QString>

#include <memory>

class QProcess;

// A disk in one of QEMU's container formats (qcow2 and its overlays, VDI, VMDK, dynamic VHD,
// VHDX) seen as its raw data: qemu-storage-daemon exports it as a file over FUSE, and the FAT
// work runs on that file. Where the system allows it the daemon mounts in a mount namespace
// of its own, so that its mount vanishes with it; the daemon gets SIGTERM when the program
// ends, however it ends, and unmounts.
class QemuExport {
public:
    // Starts the daemon for `image` of `format` (as qemu-img names it) and waits, bounded,
    // until the export is there. When QEMU's lock refuses a writer (a running virtual
    // machine), the disk is exported read-only if its holder shares reads, and `blocked` says
    // why it cannot be written. Nothing when the daemon fails; `error` says why.
    static std::unique_ptr<QemuExport> start(const QString& image, const QString& format, QString* error);
    // Stops the daemon and waits for it.
    ~QemuExport();
    // Stops the daemon without waiting for it, on the application's thread, whose event loop
    // then finishes the job.
    static void stopSoon(std::shared_ptr<QemuExport> e);

    // The raw data, readable and (unless blocked) writable; reach it by this path only.
    const QString& rawFile() const { return rawFile_; }
    bool writable() const { return blocked_.isEmpty(); }
    const QString& blocked() const { return blocked_; }
    // Everything written so far reaches the image file.
    bool flush() const;

private:
    QemuExport() = default;
    static std::unique_ptr<QemuExport> launch(const QString& image, const QString& format, bool readOnly,
                                              QString* error, bool* lockRefused);

    std::unique_ptr<QProcess> daemon_;
    QString dir_;
    QString rawFile_;
    QString blocked_;
};
