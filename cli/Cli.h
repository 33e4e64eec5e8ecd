// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// cli: zephlogo-cli, the windows' rules from the command line. It works on core's shared state
// and FileSystem alone, on Qt Core; main.cpp makes the host file system once the command
// line has named the program directory.

#include "cli/Report.h"
#include "core/FileSystem.h"
#include "core/Installation.h"
#include "core/RotationPlan.h"

#include <QChar>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// A drive that the command line gives for this run: the letter and a disk file or folder.
struct GivenDrive {
    QChar letter;
    QString target; // absolute
};

struct CliHost {
    QString defaultProgramDir; // where the program file is
    // Puts the file system for the program directory (a host path) in place as core's, with
    // the drives given on the command line over those of the drive map.
    std::function<void(const QString& programDir, const QList<GivenDrive>& given)> openFiles;
    // Why a host folder cannot be the program directory, or nothing.
    std::function<std::optional<QString>(const QString& dir)> unusableProgramDir;
    // Standard output was closed when the run began; which streams are terminals.
    bool outputClosed = false;
    bool outputTerminal = false;
    bool errorsTerminal = false;
};

using Kinds = std::array<bool, 3>;

class Cli {
public:
    explicit Cli(CliHost host);

    // The whole run, from the program's arguments (its name first) to the exit status: 0 all
    // asked for was done, 1 something failed or the world is not as needed, 2 a usage error.
    int run(const QStringList& arguments);

private:
    // The commands' work (cli/Commands.cpp) is this class's.
    friend class SetupCommand;
    friend class ListCommand;
    friend class StatusCommand;
    friend class BackupsCommand;
    friend class InstallCommand;
    friend class RandomCommand;
    friend class RestoreCommand;
    friend class RotateCommand;

    int usageError(const QString& why);
    // Reads the settings and the catalogue there, as start-up does; an exit status.
    int openProgramDir(const QString& dir, const QList<GivenDrive>& given, bool settingUp = false,
                       bool readDrives = true);
    int setup(const QStringList& words);
    int list();
    int status();
    int install(const QString& entryText, const Kinds& kinds, bool named, bool noBackup);
    int random(const Kinds& kinds, bool named, bool noBackup, bool excludeCurrent);
    int restore(const Kinds& kinds, bool named, bool unrecorded);
    // Every disk's backups, from wherever they are kept (cli/Backups.cpp).
    int backups();
    // A backup's disk for status and backups: its record, else that it records none.
    QJsonValue diskValue(const std::optional<DiskIdentity>& disk) const;
    QString diskText(const std::optional<DiskIdentity>& disk) const;
    // rotate install|remove|status (cli/Rotate.cpp): a new logo at each boot, put in place by
    // the machine's own DOS.
    static QString setupUsage(const QStringList& words, const Report& r);
    static QString rotateUsage(const QStringList& words, bool only, const Report& r);
    int rotate(const QStringList& words, const Kinds& kinds);
    int rotateInstall(const QStringList& entryWords, const Kinds& kinds);
    int rotateRemove();
    int rotateStatus();
    // rotate install's steps, each telling its outcome.
    bool rotateChoices(const QStringList& entryWords, RotationChoices* choices, int* exit);
    int rotateRefused(const RotationPlan& plan);
    QString roomRefusal(const RotationPlan& plan) const;
    bool rotateBackups(const RotationPlan& plan, QStringList* lines);
    int rotateWriteFailed(const RotationWrite& written);
    void rotateInstalled(const RotationPlan& plan, const RotationWrite& written,
                         const QStringList& backupLines);
    bool rotateRemoveLine(const RotationDisk& state);
    void rotateRemoveFolder(const RotationDisk& disk, int* exit);
    QString notOurFolder(const RotationDisk& state) const;
    // The rotation as status tells it: an object, and lines for people (the first a summary).
    QJsonObject rotationObject(const RotationDisk& state, QStringList* lines) const;
    void rotationEntries(const RotationDisk& state, QJsonArray* entries, QJsonArray* order,
                         QStringList* lines, QString* next) const;
    QString rotationProblemText(const RotationDisk& state) const;
    QStringList rotationWarnings(const RotationDisk& state) const;
    // What `status` says of it, asking the boot drive only when it is ready.
    QJsonObject rotationSummary(bool bootReady, QString* line) const;

    int installEntry(int entry, const Kinds& kinds, bool named, bool noBackup);
    // The line for a kind that failed: which file on which volume, the step, and why.
    QString installFailure(int kind, InstallOutcome outcome, const InstallFiles& files,
                           const QString& reason) const;
    // The exit status, or 128 + the signal that stopped the run, said so.
    int stopped(int exit);
    // 1-based; 0 with the reason reported when the text names no single entry.
    int findEntry(const QString& text);
    // Entries (1-based) whose data file of the kind holds exactly these bytes.
    QList<int> entriesWithContent(int kind, const QByteArray& bytes) const;
    // Why a drive is not ready, for a message; the drive's own words where it has some.
    QString notReady(QChar drive) const;
    QString notReady(QChar drive, const FileSystem::DriveState& state) const;
    // No Windows directory was found, and why where the disk says.
    QString notFoundWindowsDir() const;
    // The drives the kinds' logos live on can be written now; reports why not otherwise.
    // Cards among them are said to be safe to take out once the run ends.
    bool canWrite(const Kinds& kinds, QString* why);
    // After a run that wrote to cards: each is written through and may be taken out.
    void cardsWritten();
    // The same, marking each of the kinds failed with the reason when not.
    bool canWrite(const Kinds& kinds, std::array<QString, 3>* result, std::array<QString, 3>* reason);
    // A kind that is left out: an error when it was asked for by name (false), else a note.
    bool leftOut(const QString& reason, bool named);
    QString kindName(int kind) const;
    QString entryLabel(int entry) const;
    // A file of the program directory (a backup) for the user: its host path, whatever drive
    // covers the directory.
    QString shownProgramFile(const QString& path) const;

    CliHost host_;
    QString programHostDir_;
    QStringList cards_; // devices the run may have written, written through when it ends
    Report report_;
    // Each entry's data file of each kind by its digest, read once in a run: what an
    // installed logo or a backup is compared with.
    mutable std::array<std::optional<QList<QByteArray>>, 3> dataDigests_;
};
