// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>
#include <functional>

// What the logo change dialog asks for, per kind.
struct InstallRequest {
    std::array<bool, 3> change{};
    std::array<bool, 3> backup{};
};

struct InstallFiles {
    std::array<QString, 3> data;
    std::array<QString, 3> installed;
    std::array<QString, 3> backup; // the disk's own backup, where that can be told (core/Backups.h)
};

// The files one installation of the selected catalogue entry reads and writes.
InstallFiles installFiles(const QString& catalogueFile);
// Only the entry's data files, in the program directory: no drive is looked at.
std::array<QString, 3> dataFiles(const QString& catalogueFile);

// How one kind of an installation ended. Failed is the install's own step, BackupFailed the
// backup before it (the logo was then left as it is); Stopped kinds were not begun, or not
// gone on with after their backup, because a stop was requested.
enum class InstallOutcome { NotAsked, Installed, Failed, BackupAppeared, BackupFailed, Stopped };

// Per kind in kind order: backs up the installed logo when asked, then copies the entry's
// data file over it. A kind whose backup or install fails stops there, is reported with the
// reason when there is one to tell, and the run goes on with the next kind. A backup that
// appeared since the request was made is never overwritten: it may hold the only copy of
// the logo installed now, so that kind is reported and left as it is. A drive that can be
// read but not written now (its disk in use by a running virtual machine) fails each of its
// kinds before any backup is taken. Each disk has backups of
// its own (core/Backups.h): another disk's backup of the kind is no reason not to take one. A requested stop
// (core/Interruption.h) is heeded before each file is begun.
std::array<InstallOutcome, 3>
InstallLogos(const QString& catalogueFile, const InstallRequest& request,
             const std::function<void(int kind, const QString& why)>& reportFailure);
