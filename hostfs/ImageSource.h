#pragma once

#include "hostfs/DiskImage.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class QemuExport;
class QObject;

// Turns a mapped disk image file into the raw data its FAT volume lies in. qemu-img probes
// the file, never its name: raw data (and a fixed VHD, PC-98 HDI and NHD disks, which QEMU
// takes as raw) are used directly; other formats are exported through qemu-storage-daemon,
// kept while they are in use and closed after a short idle time, so that an emulator can
// take its disk again. Shared by the copies of one drive map; safe to use from any thread.
class ImageSource {
public:
    struct Resolved {
        ImageLocation location; // in the raw data, which are the export's file when exported
        QString disk;           // the file mapped, canonical, for messages
        std::shared_ptr<QemuExport> exported;
    };

    ImageSource();
    ~ImageSource();

    // Nothing when the file is no disk we can use; `error` says why when a running virtual
    // machine holds it or the export cannot start. The first disk resolved tidies what a
    // killed run left in the temporary folder before this run adds to it.
    std::optional<Resolved> resolve(const QString& imageFile, QString* error = nullptr);

    // How long an unused export stays; a test seam.
    static void setIdleMs(int ms);

private:
    // A killed run's exports' mount points and mtools' configurations, named after the
    // process that made them, once it has gone.
    static void tidyLeftovers();
    // A disk that is no disk is just not ready: what qemu-img says stays unsaid.
    std::optional<QString> format(const QString& canonical);
    void scheduleIdleClose();
    void closeIdle();

    struct Live {
        std::shared_ptr<QemuExport> exported;
        qint64 lastUse = 0; // ms since epoch
    };
    std::mutex mutex_;
    QHash<QString, QString> formats_; // by file identity
    QHash<QString, Live> exports_;    // by canonical path
    std::unique_ptr<QObject> context_;
    std::atomic<bool> closePending_{false};
    std::once_flag tidied_;
};
