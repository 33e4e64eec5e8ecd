// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RotationPlan.h"

#include "core/Backups.h"
#include "core/Installation.h"
#include "core/Interruption.h"
#include "core/LogoPaths.h"
#include "core/MsDosSys.h"
#include "core/SharedState.h"

#include <algorithm>

namespace {
// Adding cluster - 1 before the integer division rounds up to whole clusters: with 4096-byte
// clusters 1 byte takes 4096, 4096 stays 4096, 4097 takes 8192, and 0 stays 0. The cluster must be
// above zero, as it is the divisor.
qint64 clusters(qint64 bytes, qint64 cluster)
{
    return (bytes + cluster - 1) / cluster * cluster;
}

// The sizes of the logos in place now, -1 where there is none.
std::array<qint64, 3> installedSizes(const FileSystem& fs)
{
    // Indexed by kind. -1 keeps a missing logo apart from one of zero bytes, which is the form
    // bootRoom expects.
    std::array<qint64, 3> sizes{-1, -1, -1};
    for (int kind : LogoKinds) {
        if (const std::optional<QByteArray> bytes = fs.readFile(installedLogoPath(kind), MaxLogoFileSize + 1))
            sizes[kind] = bytes->size();
    }
    return sizes;
}

bool usesKind(const Rotation& rotation, int kind)
{
    return std::any_of(rotation.entries.begin(), rotation.entries.end(),
                       [kind](const RotationEntry& e) { return e.kinds[kind]; });
}

// Per start, the sizes of each kind's copy (-1: the entry has none).
QList<std::array<qint64, 3>> startSizes(const Rotation& rotation, const QList<std::array<qint64, 3>>& entries)
{
    // One row per start, not per entry. The positions hold 1-based entry numbers, hence e - 1:
    // three entries with the order 1, 2, 3, 2, 1, 3 give six rows, the fourth again with the sizes
    // of entry 2.
    QList<std::array<qint64, 3>> starts;
    for (int e : rotationPositions(rotation))
        starts.append(entries.at(e - 1));
    return starts;
}

// Sorts what lies in the folder into names of ours and foreign ones, then reads the record and,
// through it, the marker.
void readFolder(const FileSystem& fs, RotationDisk* disk)
{
    const QString folder = rotationFolder(disk->drive);
    disk->files = fs.listFiles(folder + QStringLiteral("\\*"));
    for (const QString& file : disk->files) {
        if (!isRotationFileName(file))
            disk->foreign.append(file);
    }
    const QStringList folders = fs.subdirectories(folder);
    // A subdirectory is foreign whatever its name, even one that would pass isRotationFileName as
    // a file.
    disk->foreign += folders;
    disk->names = disk->files + folders;
    const QString record = rotationFile(disk->drive, RotationRecordName);
    if (const std::optional<QByteArray> bytes = fs.readFile(record, MaxRotationRecordSize + 1)) {
        // A record that is there but does not parse leaves disk->record empty and sets
        // recordBroken, which tells it from a folder with no readable record file.
        disk->record = readRotationRecord(*bytes);
        disk->recordBroken = !disk->record;
    }
    // The marker counts positions, not entries, so it can only be judged once the record is read:
    // three entries with an order of six make NEXT.005 valid, while NEXT.007 would be past the
    // count.
    if (disk->record)
        disk->next = rotationNext(disk->files, int(rotationPositions(*disk->record).size()));
}

// What the boots still need, with the rotation's copies as they are on the disk.
void readBootRoom(const FileSystem& fs, RotationDisk* disk)
{
    // Uses disk->record unchecked, so it may run only when there is one; readRotationDisk calls it
    // under ours().
    disk->space = fs.freeSpace(disk->drive);
    QList<std::array<qint64, 3>> sizes;
    for (qsizetype i = 0; i < disk->record->entries.size(); ++i) {
        std::array<qint64, 3> entry{-1, -1, -1};
        for (int kind : LogoKinds) {
            // The record says which kinds an entry has, the disk how large the copies are. A copy
            // that cannot be read keeps -1 and so counts as a kind the entry lacks.
            const QString name = rotationFile(disk->drive, rotationDataName(int(i + 1), kind));
            if (disk->record->entries.at(i).kinds[kind]) {
                if (const std::optional<QByteArray> bytes = fs.readFile(name, MaxLogoFileSize + 1))
                    entry[kind] = bytes->size();
            }
        }
        sizes.append(entry);
    }
    // Without the space there is no cluster size to reckon with, and bootRoom keeps its initial
    // value.
    if (disk->space)
        disk->bootRoom =
            bootRoom(startSizes(*disk->record, sizes), installedSizes(fs), disk->space->clusterBytes);
}

// COPY cannot write over such a logo unless NEXT.BAT takes the attribute off first.
void readUnfreed(const FileSystem& fs, RotationDisk* disk)
{
    // Upper case on both sides makes the search below blind to case. A NEXT.BAT that cannot be
    // read counts as empty, so each logo the rotation uses that is read-only, hidden or system is
    // then listed as unfreed.
    const QByteArray batch = fs.readFile(rotationFile(disk->drive, NextBatchName), 4 * 1024 * 1024)
                                 .value_or(QByteArray())
                                 .toUpper();
    for (int kind : LogoKinds) {
        const DosAttributes a = fs.attributes(installedLogoPath(kind)).value_or(DosAttributes{});
        if (!usesKind(*disk->record, kind) || a == DosAttributes{})
            continue;
        // The leading space makes the whole path match as an argument of its own, and the tail is
        // the redirection that ends the line.
        const QByteArray target = ' ' + installedLogoPath(kind).toUpper().toLatin1() + " > NUL";
        QByteArray freed;
        for (const QByteArray& line : batch.split('\n')) {
            // Splitting at the line feed leaves the carriage return on the line; trimming drops
            // it, or endsWith would not match.
            const QByteArray text = line.trimmed();
            // Only the text from "ATTRIB.EXE -" on is kept, so that a "-R" in the directory before
            // it is not taken for a switch. A line that gives attributes back with "+" does not
            // match. With several matches the last one counts.
            if (text.contains("ATTRIB.EXE -") && text.endsWith(target))
                freed = text.mid(text.indexOf("ATTRIB.EXE -"));
        }
        // Each attribute that is set needs its own switch: a logo both read-only and hidden, with
        // only -R in the batch, is still listed.
        if ((a.readOnly && !freed.contains("-R")) || (a.hidden && !freed.contains("-H")) ||
            (a.system && !freed.contains("-S")))
            disk->unfreed.append(installedLogoPath(kind).toUpper());
    }
}
} // namespace

QString autoexecPath(QChar drive)
{
    return QString(drive) + QStringLiteral(":\\AUTOEXEC.BAT");
}

// Only reads. The folder comes first, since ours() and the two steps under it build on what
// readFolder found. AUTOEXEC.BAT is read whether or not there is a folder, so that a line left
// behind without one is noticed too.
RotationDisk readRotationDisk(const FileSystem& fs, QChar drive)
{
    RotationDisk disk;
    disk.drive = drive;
    disk.ready = fs.openDirectory(QString(drive) + QStringLiteral(":\\")).has_value();
    if (!disk.ready)
        return disk;
    const QString folder = rotationFolder(drive);
    disk.folder = fs.openDirectory(folder).has_value();
    // The name exists but does not open as a directory, so something else, such as a file, holds
    // it.
    disk.inTheWay = !disk.folder && fs.canOpen(folder);
    if (disk.folder)
        readFolder(fs, &disk);
    if (const std::optional<QByteArray> msdos =
            fs.readFile(QString(drive) + QStringLiteral(":\\MSDOS.SYS"), MsDosSysLimit))
        disk.logoHidden = msDosSysHidesLogo(*msdos);
    if (disk.ours()) {
        readBootRoom(fs, &disk);
        readUnfreed(fs, &disk);
    }
    // The read limit is one byte above the accepted size, so that a file of 262145 bytes can be
    // told from one of 262144, which is still scanned.
    disk.autoexec = fs.readFile(autoexecPath(drive), MaxAutoexecSize + 1);
    if (disk.autoexec) {
        disk.autoexecTooLarge = disk.autoexec->size() > MaxAutoexecSize;
        // The scan serves twice: it says whether our line is there, and its bytes are the file
        // without it, which undoRotationAutoexec writes back. A file that is too large gets
        // hadLine false, so the undo leaves it alone.
        disk.scan = disk.autoexecTooLarge ? AutoexecEdit{AutoexecEdit::NotText, {}, false, 0, {}}
                                          : removeRotationLine(*disk.autoexec, drive);
    }
    return disk;
}

// The first match wins, so the order of the checks decides what is reported when several apply.
RotationProblem rotationProblem(const RotationDisk& disk)
{
    const bool line = disk.scan.hadLine;
    if (!disk.ready)
        return RotationProblem::NotReady;
    // Ahead of the checks on the folder and the line, so that a changed line is reported as such
    // and not as a missing one.
    if (disk.scan.verdict == AutoexecEdit::ChangedLine)
        return RotationProblem::ChangedLine;
    if (disk.folder && !disk.record)
        return RotationProblem::NotOurs;
    if (disk.record && !line)
        return RotationProblem::NoLine;
    if (disk.record && !disk.next)
        return RotationProblem::NoMarker;
    // A folder without a record has already returned NotOurs, so here there is no folder at all
    // and the line calls a batch file that is gone.
    if (!disk.record && line)
        return RotationProblem::LineWithoutFolder;
    return RotationProblem::None;
}

// Entry numbers are 1-based, and an empty `named` means the whole catalogue. The two cases differ
// for an entry that has none of the wanted kinds: a named one ends the choice, one from the whole
// catalogue is passed over.
RotationChoices chooseRotationEntries(const FileSystem& fs, const QList<int>& named,
                                      const std::array<bool, 3>& kinds, QRandomGenerator& generator)
{
    const SharedState& s = shared();
    QList<int> chosen = named;
    if (chosen.isEmpty()) {
        for (int entry = 1; entry <= s.LogoCount; ++entry)
            chosen.append(entry);
    }
    RotationChoices choices;
    for (int entry : chosen) {
        const InstallFiles files = installFiles(s.LogoFiles.at(entry - 1));
        RotationChoice c{entry, {}, {}};
        for (int kind : LogoKinds) {
            if (!kinds[kind])
                continue;
            const std::optional<QByteArray> bytes = fs.readFile(files.data[kind], MaxLogoFileSize + 1);
            // A file above the limit is treated like one that is not there: the entry lacks that
            // kind.
            if (bytes && bytes->size() <= MaxLogoFileSize) {
                c.data[kind] = *bytes;
                c.has[kind] = true;
                choices.rotated[kind] = true;
            }
        }
        if (c.has != std::array<bool, 3>{}) {
            choices.taken.append(c);
        } else if (!named.isEmpty()) {
            // Leaves before the shuffle, with `taken` holding only the entries before this one, so
            // a caller has to look at `lacking` before using the rest.
            choices.lacking = entry;
            return choices;
        }
    }
    // A Fisher-Yates shuffle: bounded(i + 1) gives 0 to i, so an entry may also stay where it is.
    // With four entries i runs 3, 2, 1; with none or one the loop does not run. It matters because
    // rotationOrder begins with the entries in their given order, so the first round is random
    // only through this.
    for (qsizetype i = choices.taken.size() - 1; i > 0; --i)
        std::swap(choices.taken[i], choices.taken[qsizetype(generator.bounded(quint32(i + 1)))]);
    return choices;
}

namespace {
// Why \ZEPHLOGO or AUTOEXEC.BAT cannot take the rotation; Ready when they can.
RotationPlan::Refusal refusalOf(const FileSystem& fs, const RotationPlan& plan)
{
    const RotationDisk& disk = plan.disk;
    if (disk.inTheWay)
        return RotationPlan::InTheWay;
    if (disk.folder && !disk.ours())
        return RotationPlan::NotOurs;
    if (!disk.foreign.isEmpty())
        return RotationPlan::Foreign;
    if (disk.autoexecUnreadable())
        return RotationPlan::NotText;
    if (plan.edit.verdict == AutoexecEdit::ChangedLine)
        return RotationPlan::ChangedLine;
    // Read-only stands in the way only when the line has to be added; when it is there already,
    // writeRotation does not write AUTOEXEC.BAT.
    if (disk.autoexec && fs.attributes(autoexecPath(disk.drive)).value_or(DosAttributes{}).readOnly &&
        !plan.edit.hadLine)
        return RotationPlan::ReadOnlyAutoexec;
    return RotationPlan::Ready;
}

// Room for all of it, in whole clusters, before the first byte is written.
void reckonRoom(const FileSystem& fs, RotationPlan* plan)
{
    // When the free space cannot be read, the plan is not refused for it: the refusal stays Ready
    // and the room fields stay as they were.
    const std::optional<FileSystem::Space> space = fs.freeSpace(plan->disk.drive);
    if (!space)
        return;
    // At least 1, because clusters() divides by it.
    const qint64 cluster = std::max<qint64>(space->clusterBytes, 1);
    // Every file is counted in full, also when an earlier rotation's file of the same name will be
    // replaced.
    qint64 needed = clusters(plan->batch.size(), cluster) + clusters(plan->record.size(), cluster);
    qsizetype files = 3; // the record, NEXT.BAT and the marker, which takes no cluster
    QList<std::array<qint64, 3>> sizes;
    for (const RotationChoice& c : plan->taken) {
        std::array<qint64, 3> entry{-1, -1, -1};
        for (int kind : LogoKinds) {
            if (!c.has[kind])
                continue;
            needed += clusters(c.data[kind].size(), cluster);
            entry[kind] = c.data[kind].size();
            // Counted for the folder's own size below: 20 logos make 23 files, with "." and ".."
            // 25 entries or 800 bytes, which is two clusters of 512.
            ++files;
        }
        sizes.append(entry);
    }
    // A new folder's entries, "." and ".." among them, 32 bytes each.
    if (!plan->disk.folder)
        needed += clusters((files + 2) * 32, cluster);
    if (!plan->edit.hadLine)
        needed += clusters(plan->edit.bytes.size(), cluster);
    plan->filesRoom = needed;
    plan->bootsRoom = bootRoom(startSizes(plan->rotation, sizes), installedSizes(fs), cluster);
    plan->freeBytes = space->freeBytes;
    // The copies stay in the folder while the boots put logos in place, so both amounts must fit
    // together. Exactly enough passes.
    if (space->freeBytes < needed + plan->bootsRoom)
        plan->refusal = RotationPlan::NoRoom;
}
} // namespace

// Works out all bytes in memory and writes nothing, so a refusal leaves the disk as it was. After
// a refusal by refusalOf the rotation, batch and record are not filled in; `why` is handed only to
// nextBatch.
RotationPlan planRotation(const FileSystem& fs, QChar drive, const QString& windowsDir,
                          const RotationChoices& choices, QRandomGenerator& generator)
{
    RotationPlan plan;
    plan.disk = readRotationDisk(fs, drive);
    plan.taken = choices.taken;
    plan.rotated = choices.rotated;
    plan.edit = addRotationLine(plan.disk.autoexec, drive);
    plan.refusal = refusalOf(fs, plan);
    if (plan.refusal != RotationPlan::Ready)
        return plan;

    Rotation& rotation = plan.rotation;
    rotation.drive = drive;
    rotation.windowsDir = windowsDir;
    // Made by an earlier install of ours: still ours to delete.
    rotation.autoexecMade =
        plan.disk.record ? plan.disk.record->autoexecMade : !plan.disk.autoexec.has_value();
    for (const RotationChoice& c : plan.taken)
        rotation.entries.append({shared().LogoFiles.at(c.entry - 1), c.has});
    // Built over the shuffled `taken`, whose indexes plus one are also the entry numbers in the
    // record and in the names of the copies.
    rotation.order = rotationOrder(int(plan.taken.size()), generator);
    std::array<DosAttributes, 3> kept{};
    for (int kind : LogoKinds) {
        // A logo that is not there yet counts as having no attributes, so there is nothing to free
        // or give back.
        if (plan.rotated[kind])
            kept[kind] = fs.attributes(installedLogoPath(kind)).value_or(DosAttributes{});
    }
    const std::optional<QByteArray> batch = nextBatch(rotation, kept, &plan.why);
    if (!batch) {
        plan.refusal = RotationPlan::NoBatch;
        return plan;
    }
    plan.batch = *batch;
    plan.record = rotationRecord(rotation);
    // Last, because it needs the sizes of the batch and the record. It may still turn the refusal
    // into NoRoom.
    reckonRoom(fs, &plan);
    return plan;
}

// Sees that the logo a rotation will replace has a backup first. A backup that exists is kept and
// never taken anew; for a kind that is not rotated only its path is reported.
RotationBackup takeRotationBackup(FileSystem& fs, int kind, bool rotated)
{
    RotationBackup b;
    const QString installed = installedLogoPath(kind);
    // The disk's own backup, as install takes it.
    const QString own = diskBackups(kind).ownFile;
    b.backup = own;
    if (!rotated)
        return b;
    if (!own.isEmpty()) {
        b.result = RotationBackup::Kept;
        return b;
    }
    if (!fs.canOpen(installed)) {
        b.result = RotationBackup::NoLogo;
        return b;
    }
    const std::optional<QString> destination = backupDestination(kind, &b.because);
    b.backup = destination.value_or(QString());
    // No destination counts as a failed copy, with the reason from backupDestination. The copy
    // goes only to a new file, and an outcome that is neither Failed nor Created is reported as
    // KeptThere.
    const CreateResult made =
        destination ? fs.copyToNewFile(installed, *destination, &b.because) : CreateResult::Failed;
    b.result = made == CreateResult::Failed    ? RotationBackup::Failed
               : made == CreateResult::Created ? RotationBackup::Taken
                                               : RotationBackup::KeptThere;
    return b;
}

namespace {
// One run's writes into the folder, taken back when a step fails in a folder it made.
class FolderWriter {
public:
    // The outcome is held by reference: a failing step fills it in, so writeRotation can simply
    // return it.
    FolderWriter(FileSystem& fs, QChar drive, RotationWrite* outcome) : fs_(fs), drive_(drive), out_(*outcome)
    {
    }

    // Has to come before any write, since madeFolder_ decides what is tracked and taken back. A
    // folder that was there already is no failure, but then nothing is removed after a later one.
    bool makeFolder()
    {
        const CreateResult made = fs_.makeDirectory(rotationFolder(drive_), &because_);
        if (made == CreateResult::Failed)
            return fail(RotationWrite::MakeFolder, rotationFolder(drive_));
        madeFolder_ = made == CreateResult::Created;
        return true;
    }
    // A signal stops it before the next file.
    bool write(const QString& path, const QByteArray& bytes, bool inFolder = true)
    {
        out_.stopped = stopRequested() != 0;
        because_.clear();
        // A stop is handled as a failure at this path; fail() then leaves the reason empty.
        if (out_.stopped || !fs_.writeFile(path, bytes, &because_))
            return fail(RotationWrite::WriteFile, path);
        // Only files in a folder this run made are remembered. AUTOEXEC.BAT is passed with
        // inFolder false, so that fail() can never delete it.
        if (madeFolder_ && inFolder)
            written_.append(path);
        return true;
    }
    bool remove(const QString& path)
    {
        if (!fs_.removeFile(path, &because_))
            return fail(RotationWrite::RemoveFile, path);
        return true;
    }

private:
    // Always returns false, so that a step can return its result directly. The files go before the
    // folder that holds them.
    bool fail(RotationWrite::Step step, const QString& path)
    {
        // What this run put in a folder of its own goes again.
        for (const QString& file : written_)
            fs_.removeFile(file);
        if (madeFolder_)
            fs_.removeDirectory(rotationFolder(drive_));
        out_.failed = step;
        out_.path = path;
        out_.because = out_.stopped ? QString() : because_;
        out_.tookBack = madeFolder_;
        return false;
    }

    FileSystem& fs_;
    QChar drive_;
    RotationWrite& out_;
    QStringList written_;
    bool madeFolder_ = false;
    QString because_;
};
} // namespace

// Expects a plan that was not refused and does not check it. The order matters: the record goes
// first, so that a run cut short leaves a folder known as ours, and the line in AUTOEXEC.BAT last,
// so that it is not added before NEXT.BAT and the logos are there.
RotationWrite writeRotation(FileSystem& fs, const RotationPlan& plan)
{
    RotationWrite out;
    const QChar drive = plan.disk.drive;
    FolderWriter folder(fs, drive, &out);
    if (!folder.makeFolder() || !folder.write(rotationFile(drive, RotationRecordName), plan.record))
        return out;
    QStringList ours = {RotationRecordName, NextBatchName, rotationMarkerName(0)};
    for (qsizetype i = 0; i < plan.taken.size(); ++i) {
        for (int kind : LogoKinds) {
            if (!plan.taken.at(i).has[kind])
                continue;
            // Numbered by place in `taken`, not by catalogue number: the third entry taken gets
            // 003, as in the record.
            const QString name = rotationDataName(int(i + 1), kind);
            ours.append(name);
            if (!folder.write(rotationFile(drive, name), plan.taken.at(i).data[kind]))
                return out;
        }
    }
    if (!folder.write(rotationFile(drive, NextBatchName), plan.batch))
        return out;
    // What an earlier rotation left that this one has not: its marker, entries past this count.
    for (const QString& file : plan.disk.files) {
        // The listing is from before this run's writes. A leftover NEXT.004 has to go, because
        // rotationNext gives nothing when there are two markers; going from five entries to three
        // also removes the copies numbered 004 and 005.
        if (isRotationFileName(file) && !ours.contains(file, Qt::CaseInsensitive) &&
            !folder.remove(rotationFile(drive, file)))
            return out;
    }
    // Empty, as its name alone carries the position. Written after the old markers are gone, it
    // starts the new rotation from the beginning.
    if (!folder.write(rotationFile(drive, rotationMarkerName(0)), QByteArray()))
        return out;
    // Set only once the folder is complete, so a failure before this leaves the field as it was.
    out.autoexec = QStringLiteral("kept");
    if (!plan.edit.hadLine) {
        if (!folder.write(autoexecPath(drive), plan.edit.bytes, false))
            return out;
        out.autoexec = plan.disk.autoexec ? QStringLiteral("added") : QStringLiteral("made");
    }
    return out;
}

// Without our line nothing is written, and the result stays empty with `failed` at its initial
// value.
RotationAutoexecUndo undoRotationAutoexec(FileSystem& fs, const RotationDisk& disk)
{
    RotationAutoexecUndo undo;
    if (!disk.scan.hadLine)
        return undo;
    const QString autoexec = autoexecPath(disk.drive);
    // The file is deleted only when the install made it and nothing but our line was in it. Once
    // anything else has been added, it is written back without the line instead.
    const bool ours = disk.record && disk.record->autoexecMade && disk.scan.bytes.isEmpty();
    const bool done = ours ? fs.removeFile(autoexec, &undo.because)
                           : fs.writeFile(autoexec, disk.scan.bytes, &undo.because);
    undo.failed = !done;
    if (done)
        undo.result = ours ? QStringLiteral("deleted") : QStringLiteral("restored");
    return undo;
}

// Needs disk.record, which is used to write the record back at the end. Only names of ours are
// deleted; foreign files and subdirectories stay, and the folder with them.
RotationFolderUndo removeRotationFolder(FileSystem& fs, const RotationDisk& disk)
{
    RotationFolderUndo undo;
    // NEXT.BAT first, the record last.
    QStringList files = disk.files;
    files.removeIf([](const QString& f) { return !isRotationFileName(f); });
    // A listing of ROTATION.JSN, LOGO001.SYS, NEXT.000, NEXT.BAT becomes NEXT.BAT, LOGO001.SYS,
    // NEXT.000, ROTATION.JSN. With the batch file gone first, no boot runs it on a half-emptied
    // folder.
    std::stable_sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        const auto rank = [](const QString& f) {
            return f.compare(NextBatchName, Qt::CaseInsensitive) == 0        ? 0
                   : f.compare(RotationRecordName, Qt::CaseInsensitive) == 0 ? 2
                                                                             : 1;
        };
        return rank(a) < rank(b);
    });
    for (const QString& file : files) {
        // The record stays while anything else does: without it the folder is no longer
        // ours, and the next remove would leave the rest.
        if (!undo.unremoved.isEmpty() && file.compare(RotationRecordName, Qt::CaseInsensitive) == 0)
            break;
        QString because;
        // A file that cannot be removed is noted and the loop goes on, so that the others still
        // go.
        if (!fs.removeFile(rotationFile(disk.drive, file), &because))
            undo.unremoved.append({rotationFile(disk.drive, file), because});
    }
    const QString folder = rotationFolder(disk.drive);
    fs.tidyWorkFiles(folder);
    const bool emptied = undo.unremoved.isEmpty() && disk.foreign.isEmpty();
    // The removal is tried only when nothing of ours is left and nothing foreign was found;
    // otherwise `because` gets no text from here and `removed` is false.
    undo.removed = emptied && fs.removeDirectory(folder, &undo.because);
    // Emptied but not removed: the record goes back, so that the folder stays ours for the
    // next remove.
    if (emptied && !undo.removed)
        undo.recordBack =
            fs.writeFile(rotationFile(disk.drive, RotationRecordName), rotationRecord(*disk.record));
    return undo;
}
