// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Outcome.h"

#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

// Writes a new version of a host file beside it and renames it into place, so that the file
// always holds either its old contents or the new ones. The work file is created exclusively
// (O_EXCL, O_NOFOLLOW) in the destination's folder under a name that carries this process's
// id; nothing else is ever removed. A replaced file keeps its mode, and its owner where the
// process may; a new one takes `newFileMode` when given.
class ReplacingFile {
public:
    explicit ReplacingFile(QString target, std::optional<mode_t> newFileMode = std::nullopt);
    ~ReplacingFile(); // removes the work file unless it was put in place
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Each step says why it failed, where the system's reasons are told (systemReason).
    Outcome<void> open();
    // Whether the folder has room for a work file of that size beside the old file.
    Outcome<void> checkSpace(qint64 bytes);
    Outcome<void> write(const QByteArray& data);
    // The data on the disk, not only in the cache.
    Outcome<void> flush();
    // Renames the work file over the target.
    Outcome<void> commit();
    // Puts the work file in place only while no file of that name exists: false when one did
    // (and was left as it was).
    Outcome<bool> commitNew();
    void cancel();

private:
    QString target_;
    std::optional<mode_t> newFileMode_;
    QString work_;
    int fd_ = -1;
    qint64 expected_ = 0;
};

// Work files of this program's runs that have ended (killed, most likely): removed from the
// host folder, with nothing else touched.
void tidyWorkFiles(const QString& hostFolder);

// Why a file could not be written for want of space, in KB needed and free.
QString noSpaceMessage(qint64 needed, qint64 available);
