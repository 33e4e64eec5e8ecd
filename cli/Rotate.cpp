// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/Backups.h"
#include "core/Installation.h"
#include "core/Interruption.h"
#include "core/LogoPaths.h"
#include "core/MsDosSys.h"
#include "core/Records.h"
#include "core/Rotation.h"
#include "core/SharedState.h"

#include <QJsonArray>

#include <algorithm>

// What the boot drive holds of a rotation.
struct Cli::RotationState {
    QChar drive;
    bool ready = false;    // the boot drive could be read
    bool folder = false;   // \ZEPHLOGO is a folder there
    bool inTheWay = false; // \ZEPHLOGO is a file
    QStringList files;     // the folder's files
    QStringList foreign;   // files and folders in it that are none of ours
    QStringList names;     // all its files and folders
    std::optional<Rotation> record;
    bool recordBroken = false; // a record file that is none of ours
    std::optional<int> next;
    std::optional<QByteArray> autoexec;
    bool autoexecTooLarge = false;
    AutoexecEdit scan;       // AUTOEXEC.BAT with our line taken out
    bool logoHidden = false; // MSDOS.SYS has Logo=0
    std::optional<FileSystem::Space> space;
    qint64 bootRoom = 0; // what the boots still need, with the rotation's files as they are
    QStringList unfreed; // logos made read-only, hidden or system since, which NEXT.BAT leaves so

    // Ours only by our own record: a folder of that name without one, empty or not, is the
    // user's, whatever its files are called.
    bool ours() const { return folder && record.has_value(); }
};

using namespace cli;

namespace {
QString autoexecPath(QChar drive)
{
    return QString(drive) + QStringLiteral(":\\AUTOEXEC.BAT");
}

qint64 clusters(qint64 bytes, qint64 cluster)
{
    return (bytes + cluster - 1) / cluster * cluster;
}

// The sizes of the logos in place now, -1 where there is none.
std::array<qint64, 3> installedSizes(const FileSystem& fs)
{
    std::array<qint64, 3> sizes{-1, -1, -1};
    for (int kind : LogoKinds) {
        if (const std::optional<QByteArray> bytes = fs.readFile(installedLogoPath(kind), MaxLogoFileSize + 1))
            sizes[kind] = bytes->size();
    }
    return sizes;
}

// The names of a folder, for a message; "it is empty" when there are none.
QString namesOf(QStringList names, const Report& r)
{
    names.sort(Qt::CaseInsensitive);
    if (names.isEmpty())
        return r.say(QStringLiteral("it is empty"), QStringLiteral("空です"));
    constexpr qsizetype shown = 8;
    QString text = r.say(QStringLiteral("it holds "), QStringLiteral("中身: ")) +
                   names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += r.say(QStringLiteral(" and %1 more"), QStringLiteral(" 他 %1 件")).arg(names.size() - shown);
    return text;
}
} // namespace

QString Cli::rotateUsage(const QStringList& words, bool only, const Report& r)
{
    static const QStringList actions = {QStringLiteral("install"), QStringLiteral("remove"),
                                        QStringLiteral("status")};
    if (words.isEmpty() || !actions.contains(words.first()))
        return r.say(QStringLiteral("rotate needs install, remove or status"),
                     QStringLiteral("rotate には install、remove 又は status が必要です"));
    if (words.first() != u"install" && words.size() > 1)
        return r
            .say(QStringLiteral("unexpected \"%1\" after rotate %2"),
                 QStringLiteral("rotate %2 の後の \"%1\" は不要です"))
            .arg(words.at(1), words.first());
    if (words.first() != u"install" && only)
        return r.say(QStringLiteral("--only goes with rotate install"),
                     QStringLiteral("--only は rotate install と共に使います"));
    return {};
}

int Cli::rotate(const QStringList& words, const Kinds& kinds)
{
    const QString action = words.first();
    report_.object().insert(QStringLiteral("action"), action);
    if (action == u"status")
        return rotateStatus();
    if (action == u"remove")
        return rotateRemove();
    return rotateInstall(words.mid(1), kinds);
}

Cli::RotationState Cli::readRotation() const
{
    const FileSystem& fs = fileSystem();
    RotationState state;
    state.drive = shared().BootDrive.at(0).toUpper();
    state.ready = fs.openDirectory(QString(state.drive) + QStringLiteral(":\\")).has_value();
    if (!state.ready)
        return state;
    const QString folder = rotationFolder(state.drive);
    state.folder = fs.openDirectory(folder).has_value();
    state.inTheWay = !state.folder && fs.canOpen(folder);
    if (state.folder) {
        state.files = fs.listFiles(folder + QStringLiteral("\\*"));
        for (const QString& file : state.files) {
            if (!isRotationFileName(file))
                state.foreign.append(file);
        }
        const QStringList folders = fs.subdirectories(folder);
        state.foreign += folders;
        state.names = state.files + folders;
        const QString record = rotationFile(state.drive, RotationRecordName);
        if (const std::optional<QByteArray> bytes = fs.readFile(record, MaxRotationRecordSize + 1)) {
            state.record = readRotationRecord(*bytes);
            state.recordBroken = !state.record;
        }
        if (state.record)
            state.next = rotationNext(state.files, int(rotationPositions(*state.record).size()));
    }
    if (const std::optional<QByteArray> msdos =
            fs.readFile(QString(state.drive) + QStringLiteral(":\\MSDOS.SYS"), MsDosSysLimit))
        state.logoHidden = msDosSysHidesLogo(*msdos);
    if (state.ours()) {
        state.space = fs.freeSpace(state.drive);
        QList<std::array<qint64, 3>> sizes;
        for (qsizetype i = 0; i < state.record->entries.size(); ++i) {
            std::array<qint64, 3> entry{-1, -1, -1};
            for (int kind : LogoKinds) {
                const QString name = rotationFile(state.drive, rotationDataName(int(i + 1), kind));
                if (state.record->entries.at(i).kinds[kind]) {
                    if (const std::optional<QByteArray> bytes = fs.readFile(name, MaxLogoFileSize + 1))
                        entry[kind] = bytes->size();
                }
            }
            sizes.append(entry);
        }
        QList<std::array<qint64, 3>> starts;
        for (int e : rotationPositions(*state.record))
            starts.append(sizes.at(e - 1));
        if (state.space)
            state.bootRoom = bootRoom(starts, installedSizes(fs), state.space->clusterBytes);
        // COPY cannot write over such a logo unless NEXT.BAT takes the attribute off first.
        const QByteArray batch = fs.readFile(rotationFile(state.drive, NextBatchName), 4 * 1024 * 1024)
                                     .value_or(QByteArray())
                                     .toUpper();
        for (int kind : LogoKinds) {
            const bool used = std::any_of(state.record->entries.begin(), state.record->entries.end(),
                                          [kind](const RotationEntry& e) { return e.kinds[kind]; });
            const DosAttributes a = fs.attributes(installedLogoPath(kind)).value_or(DosAttributes{});
            if (!used || a == DosAttributes{})
                continue;
            const QByteArray target = ' ' + installedLogoPath(kind).toUpper().toLatin1() + " > NUL";
            QByteArray freed;
            for (const QByteArray& line : batch.split('\n')) {
                const QByteArray text = line.trimmed();
                if (text.contains("ATTRIB.EXE -") && text.endsWith(target))
                    freed = text.mid(text.indexOf("ATTRIB.EXE -"));
            }
            if ((a.readOnly && !freed.contains("-R")) || (a.hidden && !freed.contains("-H")) ||
                (a.system && !freed.contains("-S")))
                state.unfreed.append(installedLogoPath(kind).toUpper());
        }
    }
    state.autoexec = fs.readFile(autoexecPath(state.drive), MaxAutoexecSize + 1);
    if (state.autoexec) {
        state.autoexecTooLarge = state.autoexec->size() > MaxAutoexecSize;
        state.scan = state.autoexecTooLarge ? AutoexecEdit{AutoexecEdit::NotText, {}, false, 0, {}}
                                            : removeRotationLine(*state.autoexec, state.drive);
    }
    return state;
}

QJsonObject Cli::rotationObject(const RotationState& state, QStringList* lines) const
{
    const Report& r = report_;
    const QString folder = rotationFolder(state.drive);
    const bool line = state.scan.hadLine;
    const bool setUp = state.record && state.files.contains(NextBatchName, Qt::CaseInsensitive) && line;
    QString problem;
    if (!state.ready)
        problem = notReady(state.drive);
    else if (state.scan.verdict == AutoexecEdit::ChangedLine)
        problem =
            r.say(QStringLiteral("line %1 of AUTOEXEC.BAT calls NEXT.BAT but is not the line zephlogo-cli "
                                 "wrote: %2"),
                  QStringLiteral("AUTOEXEC.BAT の %1 行目は NEXT.BAT を呼びますが、zephlogo-cli の書いた"
                                 "行ではありません：%2"))
                .arg(state.scan.changedLine)
                .arg(decodeShiftJis(state.scan.changedText));
    else if (state.folder && !state.record)
        problem = r.say(QStringLiteral("%1 holds no rotation record of zephlogo-cli, so it is not "
                                       "zephlogo-cli's and is left as it is (%2)"),
                        QStringLiteral("%1 に zephlogo-cli のローテーションの記録が無く、zephlogo-cli の"
                                       "ものではないのでそのままにします（%2）"))
                      .arg(folder, namesOf(state.names, r));
    else if (state.record && !line)
        problem = r.say(QStringLiteral("AUTOEXEC.BAT does not call %1\\NEXT.BAT"),
                        QStringLiteral("AUTOEXEC.BAT が %1\\NEXT.BAT を呼んでいません"))
                      .arg(folder);
    else if (state.record && !state.next)
        problem =
            r.say(QStringLiteral("%1 has no single marker NEXT.nnn, so nothing is put in place at boot"),
                  QStringLiteral("%1 に目印 NEXT.nnn が一つだけありません。起動時に何も置き換えられません"))
                .arg(folder);
    else if (!state.record && line)
        problem = r.say(QStringLiteral("AUTOEXEC.BAT calls %1\\NEXT.BAT, which is not there"),
                        QStringLiteral("AUTOEXEC.BAT は %1\\NEXT.BAT を呼びますが、それがありません"))
                      .arg(folder);

    QJsonArray entries;
    QJsonArray order; // the catalogue's number at each start's position
    QStringList entryLines;
    QStringList labels;
    QList<int> numbers;
    QString nextText;
    if (state.record) {
        for (qsizetype i = 0; i < state.record->entries.size(); ++i) {
            const RotationEntry& e = state.record->entries.at(i);
            const int entry = entryOfFile(e.file);
            QStringList names;
            for (int kind : LogoKinds) {
                if (e.kinds[kind])
                    names.append(KindIds[kind]);
            }
            const QString label = entry ? entryLabel(entry)
                                        : e.file + r.say(QStringLiteral(" (not in the catalogue)"),
                                                         QStringLiteral("（カタログに無い）"));
            entries.append(
                QJsonObject{{QStringLiteral("position"), int(i + 1)},
                            {QStringLiteral("file"), e.file},
                            {QStringLiteral("number"), entry ? QJsonValue(entry) : QJsonValue()},
                            {QStringLiteral("title"), entry ? shared().LogoTitles.at(entry - 1) : QString()},
                            {QStringLiteral("kinds"), QJsonArray::fromStringList(names)}});
            entryLines.append(
                QStringLiteral("  %1: %2: %3").arg(i + 1).arg(label, names.join(QStringLiteral(", "))));
            labels.append(label);
            numbers.append(entry);
        }
        const QList<int> positions = rotationPositions(*state.record);
        // NEXT.000 puts the first in place.
        if (state.next)
            nextText = labels.value(positions.value(std::max(*state.next, 1) - 1) - 1);
        for (int e : positions)
            order.append(numbers.value(e - 1) ? QJsonValue(numbers.value(e - 1)) : QJsonValue());
        if (positions.size() > state.record->entries.size())
            entryLines.append(
                r.say(QStringLiteral("  then %1 more shuffles of them: %2 starts before the order "
                                     "comes round"),
                      QStringLiteral("  その後、別の順番で %1 回。%2 回の起動で一巡します"))
                    .arg(positions.size() / state.record->entries.size() - 1)
                    .arg(positions.size()));
    }
    QString summary =
        r.say(QStringLiteral("Rotation at each boot: "), QStringLiteral("起動毎のローテーション: "));
    if (setUp)
        summary += r.say(QStringLiteral("set up in %1, %2 entries"), QStringLiteral("%1 に設定済み、%2 件"))
                       .arg(folder)
                       .arg(state.record->entries.size());
    else
        summary += r.say(QStringLiteral("not set up"), QStringLiteral("未設定"));
    if (!problem.isEmpty())
        summary += QStringLiteral(" (") + problem + u')';
    if (setUp && !nextText.isEmpty())
        summary += r.say(QStringLiteral("; next: "), QStringLiteral("。次: ")) + nextText;
    // What keeps a rotation that is set up from being seen, and what to do.
    QStringList warnings;
    if (state.record && state.logoHidden)
        warnings.append(
            r.say(QStringLiteral("%1:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at "
                                 "all: set Logo=1 in its [Options] section to see them"),
                  QStringLiteral("%1:\\MSDOS.SYS に Logo=0 があり、Windows は起動ロゴを一切表示"
                                 "しません。表示するには [Options] の Logo=1 にして下さい"))
                .arg(state.drive));
    if (state.ours() && state.space && state.space->freeBytes < state.bootRoom)
        warnings.append(
            r.say(QStringLiteral("drive %1: has %2 KB free, but the boots need %3 KB to copy the logos into "
                                 "place, so DOS will print \"Insufficient disk space\" over the start-up "
                                 "logo: free %4 KB on it, or run rotate remove"),
                  QStringLiteral("ドライブ %1: の空きは %2 KB ですが、起動時のロゴの複写に %3 KB 必要です。"
                                 "起動ロゴの上に \"Insufficient disk space\" と表示されます。%4 KB 空けるか、"
                                 "rotate remove を実行して下さい"))
                .arg(QString(state.drive))
                .arg(state.space->freeBytes / 1024)
                .arg((state.bootRoom + 1023) / 1024)
                .arg((state.bootRoom - state.space->freeBytes + 1023) / 1024));
    for (const QString& logo : state.unfreed)
        warnings.append(
            r.say(QStringLiteral(
                      "%1 has been made read-only, hidden or system since rotate install, so DOS "
                      "will print \"Access denied\" over the start-up logo: run rotate install again"),
                  QStringLiteral(
                      "%1 は rotate install の後に読み取り専用、隠し又はシステムになりました。起動ロゴ"
                      "の上に \"Access denied\" と表示されます。もう一度 rotate install を実行して下さい"))
                .arg(logo));
    for (const QString& warning : warnings)
        summary += r.say(QStringLiteral("; warning: "), QStringLiteral("。注意: ")) + warning;
    if (lines) {
        lines->append(summary);
        if (state.record) {
            lines->append(r.say(QStringLiteral("Entries, in their order:"), QStringLiteral("順番:")));
            *lines += entryLines;
        }
    }
    return {{QStringLiteral("set_up"), setUp},
            {QStringLiteral("folder"), folder},
            {QStringLiteral("folder_found"), state.folder},
            {QStringLiteral("autoexec_line"), line},
            {QStringLiteral("entries"), entries},
            {QStringLiteral("order"), order},
            {QStringLiteral("next"), state.next ? QJsonValue(*state.next) : QJsonValue()},
            {QStringLiteral("problem"), problem},
            {QStringLiteral("warnings"), QJsonArray::fromStringList(warnings)}};
}

QJsonObject Cli::rotationSummary(bool bootReady, QString* line) const
{
    RotationState state;
    if (bootReady)
        state = readRotation();
    else
        state.drive = shared().BootDrive.at(0).toUpper();
    QStringList lines;
    const QJsonObject object = rotationObject(state, &lines);
    *line = lines.first();
    return object;
}

int Cli::rotateStatus()
{
    const RotationState state = readRotation();
    QStringList lines;
    report_.object().insert(QStringLiteral("rotation"), rotationObject(state, &lines));
    for (const QString& line : lines)
        report_.line(line);
    return Done;
}

int Cli::rotateInstall(const QStringList& entryWords, const Kinds& kinds)
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    const QChar boot = s.BootDrive.at(0).toUpper();
    const QString nothing =
        r.say(QStringLiteral("; nothing was written"), QStringLiteral("。何も書き込んでいません"));

    // The entries, as named or the whole series, each with the kinds it has of those asked.
    QList<int> chosen;
    for (const QString& word : entryWords) {
        const int entry = findEntry(word);
        if (entry == 0)
            return Usage;
        if (!chosen.contains(entry))
            chosen.append(entry);
    }
    const bool named = !chosen.isEmpty();
    if (!named) {
        for (int entry = 1; entry <= s.LogoCount; ++entry)
            chosen.append(entry);
    }
    struct Chosen {
        int entry;
        std::array<QByteArray, 3> data;
        std::array<bool, 3> has{};
    };
    QList<Chosen> taken;
    Kinds rotated{};
    for (int entry : chosen) {
        const InstallFiles files = installFiles(s.LogoFiles.at(entry - 1));
        Chosen c{entry, {}, {}};
        for (int kind : LogoKinds) {
            if (!kinds[kind])
                continue;
            const std::optional<QByteArray> bytes = fs.readFile(files.data[kind], MaxLogoFileSize + 1);
            if (bytes && bytes->size() <= MaxLogoFileSize) {
                c.data[kind] = *bytes;
                c.has[kind] = true;
                rotated[kind] = true;
            }
        }
        if (c.has != std::array<bool, 3>{}) {
            taken.append(c);
        } else if (named) {
            r.error(r.say(QStringLiteral("entry %1 has none of the logos asked for"),
                          QStringLiteral("%1 番には指定された種類のロゴがありません"))
                        .arg(entry) +
                    nothing);
            return Failed;
        }
    }
    if (taken.isEmpty()) {
        r.error(r.say(QStringLiteral("no entry of the catalogue has any of the logos asked for"),
                      QStringLiteral("指定された種類のロゴを持つロゴがカタログにありません")) +
                nothing);
        return Failed;
    }
    // A shuffled order, the same for a seed.
    QRandomGenerator generator = choosing();
    for (qsizetype i = taken.size() - 1; i > 0; --i)
        std::swap(taken[i], taken[qsizetype(generator.bounded(quint32(i + 1)))]);

    // The boot drive holds the folder and AUTOEXEC.BAT; the Windows directory gets two logos.
    QString unwritable;
    if (!canWrite(Kinds{true, rotated[ShuttingDownLogo], rotated[ShutDownLogo]}, &unwritable))
        return Failed;
    const auto refuse = [&](const QString& why) {
        r.error(why + nothing);
        return Failed;
    };
    const RotationState state = readRotation();
    const QString folder = rotationFolder(boot);
    if (state.inTheWay)
        return refuse(r.say(QStringLiteral("%1 is a file, not a folder of zephlogo-cli"),
                            QStringLiteral("%1 はファイルで、zephlogo-cli のフォルダではありません"))
                          .arg(folder));
    if (state.folder && !state.ours())
        return refuse(
            r.say(QStringLiteral("%1 is there already and holds no rotation record of zephlogo-cli, "
                                 "so it is not zephlogo-cli's (%2): move or rename it, then run "
                                 "rotate install again"),
                  QStringLiteral("%1 は既にあり、zephlogo-cli のローテーションの記録が無いので "
                                 "zephlogo-cli のものではありません（%2）。移動するか名前を変えてから、"
                                 "もう一度 rotate install を実行して下さい"))
                .arg(folder, namesOf(state.names, r)));
    if (!state.foreign.isEmpty())
        return refuse(r.say(QStringLiteral("%1 holds files and folders that are not zephlogo-cli's (%2): "
                                           "move them away, then run rotate install again"),
                            QStringLiteral("%1 に zephlogo-cli のものではないファイルやフォルダがあります"
                                           "（%2）。移動してから、もう一度 rotate install を実行して下さい"))
                          .arg(folder, namesOf(state.foreign, r)));
    if (state.autoexec && (state.autoexecTooLarge || state.scan.verdict == AutoexecEdit::NotText))
        return refuse(r.say(QStringLiteral("%1 is not a plain text batch file"),
                            QStringLiteral("%1 はテキストのバッチファイルではありません"))
                          .arg(autoexecPath(boot)));
    const AutoexecEdit edit = addRotationLine(state.autoexec, boot);
    if (edit.verdict == AutoexecEdit::ChangedLine)
        return refuse(
            r.say(QStringLiteral("line %1 of %2 calls NEXT.BAT but is not the line zephlogo-cli writes "
                                 "(%3): take it out by hand first"),
                  QStringLiteral("%2 の %1 行目は NEXT.BAT を呼びますが、zephlogo-cli の書く行ではありま"
                                 "せん（%3）。先に手で取り除いて下さい"))
                .arg(edit.changedLine)
                .arg(autoexecPath(boot), decodeShiftJis(edit.changedText)));
    if (state.autoexec && fs.attributes(autoexecPath(boot)).value_or(DosAttributes{}).readOnly &&
        !edit.hadLine)
        return refuse(r.say(QStringLiteral("%1 is read-only"), QStringLiteral("%1 は読み取り専用です"))
                          .arg(autoexecPath(boot)));

    Rotation rotation;
    rotation.drive = boot;
    rotation.windowsDir = s.WindowsDir;
    // Made by an earlier install of ours: still ours to delete.
    rotation.autoexecMade = state.record ? state.record->autoexecMade : !state.autoexec.has_value();
    for (const Chosen& c : taken)
        rotation.entries.append({s.LogoFiles.at(c.entry - 1), c.has});
    rotation.order = rotationOrder(int(taken.size()), generator);
    std::array<DosAttributes, 3> kept{};
    for (int kind : LogoKinds) {
        if (rotated[kind])
            kept[kind] = fs.attributes(installedLogoPath(kind)).value_or(DosAttributes{});
    }
    QString why;
    const std::optional<QByteArray> batch = nextBatch(rotation, kept, &why);
    if (!batch)
        return refuse(why);
    const QByteArray record = rotationRecord(rotation);

    // Room for all of it, in whole clusters, before the first byte is written.
    if (const std::optional<FileSystem::Space> space = fs.freeSpace(boot)) {
        const qint64 cluster = std::max<qint64>(space->clusterBytes, 1);
        qint64 needed = clusters(batch->size(), cluster) + clusters(record.size(), cluster);
        qsizetype files = 3; // the record, NEXT.BAT and the marker, which takes no cluster
        QList<std::array<qint64, 3>> sizes;
        for (const Chosen& c : taken) {
            std::array<qint64, 3> entry{-1, -1, -1};
            for (int kind : LogoKinds) {
                if (!c.has[kind])
                    continue;
                needed += clusters(c.data[kind].size(), cluster);
                entry[kind] = c.data[kind].size();
                ++files;
            }
            sizes.append(entry);
        }
        // A new folder's entries, "." and ".." among them, 32 bytes each.
        if (!state.folder)
            needed += clusters((files + 2) * 32, cluster);
        if (!edit.hadLine)
            needed += clusters(edit.bytes.size(), cluster);
        QList<std::array<qint64, 3>> starts;
        for (int e : rotationPositions(rotation))
            starts.append(sizes.at(e - 1));
        const qint64 boots = bootRoom(starts, installedSizes(fs), cluster);
        if (space->freeBytes < needed + boots)
            return refuse(
                r.say(QStringLiteral("drive %1: has too little room for the rotation: it needs %2 KB free, "
                                     "%3 KB for its files and %4 KB for the logos the boots copy into place "
                                     "(%5 KB are free): free %6 KB more"),
                      QStringLiteral("ドライブ %1: の空きが足りません。ローテーションには %2 KB の空き"
                                     "が必要です（ファイルに %3 KB、起動時に複写するロゴに %4 KB。空きは "
                                     "%5 KB）。あと %6 KB 空けて下さい"))
                    .arg(QString(boot))
                    .arg((needed + boots + 1023) / 1024)
                    .arg((needed + 1023) / 1024)
                    .arg((boots + 1023) / 1024)
                    .arg(space->freeBytes / 1024)
                    .arg((needed + boots - space->freeBytes + 1023) / 1024));
    }

    // The backups first, as install takes them: only where none is, never over one.
    QJsonArray backups;
    QStringList backupLines;
    const QString programDir = fs.programDirectory();
    for (int kind : LogoKinds) {
        QJsonValue result;
        const QString installed = installedLogoPath(kind);
        // The disk's own backup, as install takes it.
        const QString own = diskBackups(kind).ownFile;
        QString backup = own;
        if (rotated[kind]) {
            QString text;
            if (!own.isEmpty()) {
                result = QStringLiteral("kept");
                text = r.say(QStringLiteral("the backup there is kept"),
                             QStringLiteral("既存のバックアップはそのまま"));
            } else if (!fs.canOpen(installed)) {
                result = QStringLiteral("none");
                text = r.say(QStringLiteral("there was no logo to back up"),
                             QStringLiteral("バックアップするロゴがありません"));
            } else {
                QString because;
                const std::optional<QString> destination = backupDestination(kind, &because);
                backup = destination.value_or(QString());
                const CreateResult made =
                    destination ? fs.copyToNewFile(installed, *destination, &because) : CreateResult::Failed;
                if (made == CreateResult::Failed) {
                    r.error(
                        r.say(QStringLiteral("the backup of the %1 could not be taken (%2)"),
                              QStringLiteral("%1のバックアップを取れませんでした（%2）"))
                            .arg(kindName(kind), shownProgramFile(backup.isEmpty() ? programDir : backup)) +
                        (because.isEmpty() ? QString() : QStringLiteral(": ") + because) +
                        r.say(QStringLiteral("; the rotation was not set up"),
                              QStringLiteral("。ローテーションは設定していません")));
                    return Failed;
                }
                result = made == CreateResult::Created ? QStringLiteral("taken") : QStringLiteral("kept");
                text = made == CreateResult::Created
                           ? r.say(QStringLiteral("backup taken"), QStringLiteral("バックアップを取りました"))
                           : r.say(QStringLiteral("the backup there is kept"),
                                   QStringLiteral("既存のバックアップはそのまま"));
            }
            backupLines.append(QStringLiteral("  %1: %2").arg(kindName(kind), text));
        }
        backups.append(
            QJsonObject{{QStringLiteral("kind"), KindIds[kind]}, {QStringLiteral("backup"), result}});
    }
    r.object().insert(QStringLiteral("backups"), backups);

    // The folder, then AUTOEXEC.BAT last: a boot calls nothing until all is in place.
    QStringList written;
    bool madeFolder = false;
    const auto fail = [&](const QString& what, const QString& because) {
        // What this run put in a folder of its own goes again.
        for (const QString& file : written)
            fs.removeFile(file);
        if (madeFolder)
            fs.removeDirectory(folder);
        r.error(what + (because.isEmpty() ? QString() : QStringLiteral(": ") + because) +
                (madeFolder ? r.say(QStringLiteral("; what was written is taken back"),
                                    QStringLiteral("。書き込んだものは元に戻しました"))
                            : r.say(QStringLiteral("; run rotate install or rotate remove again"),
                                    QStringLiteral(
                                        "。もう一度 rotate install 又は rotate remove を実行して下さい"))));
        return Failed;
    };
    const QString couldNot =
        r.say(QStringLiteral("%1 could not be written"), QStringLiteral("%1 を書き込めません"));
    QString because;
    const CreateResult made = fs.makeDirectory(folder, &because);
    if (made == CreateResult::Failed)
        return fail(r.say(QStringLiteral("the folder %1 could not be made"),
                          QStringLiteral("フォルダ %1 を作れません"))
                        .arg(folder),
                    because);
    madeFolder = made == CreateResult::Created;
    // A signal stops it before the next file, and what this run wrote is taken back.
    const QString stopping =
        r.say(QStringLiteral("a signal asked to stop"), QStringLiteral("シグナルで中止を求められました"));
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        const QString path = rotationFile(boot, name);
        because = stopRequested() ? stopping : QString();
        if (!because.isEmpty() || !fs.writeFile(path, bytes, &because))
            return false;
        if (madeFolder)
            written.append(path);
        return true;
    };
    QStringList ours = {RotationRecordName, NextBatchName, rotationMarkerName(0)};
    if (!put(RotationRecordName, record))
        return fail(couldNot.arg(rotationFile(boot, RotationRecordName)), because);
    for (qsizetype i = 0; i < taken.size(); ++i) {
        for (int kind : LogoKinds) {
            if (!taken.at(i).has[kind])
                continue;
            const QString name = rotationDataName(int(i + 1), kind);
            ours.append(name);
            if (!put(name, taken.at(i).data[kind]))
                return fail(couldNot.arg(rotationFile(boot, name)), because);
        }
    }
    if (!put(NextBatchName, *batch))
        return fail(couldNot.arg(rotationFile(boot, NextBatchName)), because);
    // What an earlier rotation left that this one has not: its marker, entries past this count.
    for (const QString& file : state.files) {
        if (isRotationFileName(file) && !ours.contains(file, Qt::CaseInsensitive) &&
            !fs.removeFile(rotationFile(boot, file), &because))
            return fail(
                r.say(QStringLiteral("%1 could not be removed"), QStringLiteral("%1 を削除出来ません"))
                    .arg(rotationFile(boot, file)),
                because);
    }
    if (!put(rotationMarkerName(0), QByteArray()))
        return fail(couldNot.arg(rotationFile(boot, rotationMarkerName(0))), because);
    QString autoexecResult = QStringLiteral("kept");
    if (!edit.hadLine) {
        because = stopRequested() ? stopping : QString();
        if (!because.isEmpty() || !fs.writeFile(autoexecPath(boot), edit.bytes, &because))
            return fail(couldNot.arg(autoexecPath(boot)), because);
        autoexecResult = state.autoexec ? QStringLiteral("added") : QStringLiteral("made");
    }
    r.object().insert(QStringLiteral("autoexec"), autoexecResult);

    QStringList lines;
    RotationState now = readRotation();
    // The room was reckoned above for every boot; a volume's figure read back straight after
    // its own writes may lag behind them.
    now.space.reset();
    const QJsonObject after = rotationObject(now, &lines);
    r.object().insert(QStringLiteral("rotation"), after);
    for (const QJsonValue& warning : after.value(QStringLiteral("warnings")).toArray())
        r.note(warning.toString());
    r.line(r.say(QStringLiteral("Rotation at each boot set up in %1, %2 entries in this order:"),
                 QStringLiteral("起動毎のローテーションを %1 に設定しました。%2 件、この順番です:"))
               .arg(folder)
               .arg(taken.size()));
    for (qsizetype i = 2; i < lines.size(); ++i)
        r.line(lines.at(i));
    r.line(autoexecResult == u"kept"
               ? r.say(QStringLiteral("%1 calls it already"), QStringLiteral("%1 は既にこれを呼んでいます"))
                     .arg(autoexecPath(boot))
           : autoexecResult == u"made" ? r.say(QStringLiteral("%1 was made to call it"),
                                               QStringLiteral("%1 を作り、これを呼ぶようにしました"))
                                             .arg(autoexecPath(boot))
                                       : r.say(QStringLiteral("%1 calls it from its first line"),
                                               QStringLiteral("%1 の先頭の行からこれを呼ぶようにしました"))
                                             .arg(autoexecPath(boot)));
    if (!backupLines.isEmpty()) {
        r.line(r.say(QStringLiteral("Backups:"), QStringLiteral("バックアップ:")));
        for (const QString& line : backupLines)
            r.line(line);
    }
    r.line(
        r.say(QStringLiteral("Each start of Windows puts the next entry's logos in place: the start-up logo "
                             "changes from the second start on."),
              QStringLiteral("Windows を起動する度に次のロゴに置き換えます。起動ロゴが変わるのは2回目の起動"
                             "からです。")));
    return Done;
}

int Cli::rotateRemove()
{
    Report& r = report_;
    FileSystem& fs = fileSystem();
    const QChar boot = shared().BootDrive.at(0).toUpper();
    const QString folder = rotationFolder(boot);
    const QString autoexec = autoexecPath(boot);
    const QString nothing =
        r.say(QStringLiteral("; nothing was changed"), QStringLiteral("。何も変更していません"));
    QString unwritable;
    if (!canWrite(Kinds{true, false, false}, &unwritable))
        return Failed;
    const RotationState state = readRotation();
    const bool ourFolder = state.ours();
    const QString notOurs =
        r.say(QStringLiteral("%1 holds no rotation record of zephlogo-cli, so it is not zephlogo-cli's and "
                             "is left as it is (%2)"),
              QStringLiteral("%1 に zephlogo-cli のローテーションの記録が無く、zephlogo-cli のものではない"
                             "ので、そのままにしました（%2）"))
            .arg(folder, namesOf(state.names, r));
    if (!ourFolder && !state.scan.hadLine && state.scan.verdict != AutoexecEdit::ChangedLine) {
        r.object().insert(QStringLiteral("autoexec"), QStringLiteral("untouched"));
        r.object().insert(QStringLiteral("folder"),
                          state.folder ? QStringLiteral("kept") : QStringLiteral("none"));
        if (state.folder)
            r.note(notOurs);
        r.line(r.say(QStringLiteral("Rotation at each boot is not set up: nothing to remove"),
                     QStringLiteral("起動毎のローテーションは設定されていません。取り除くものはありません")));
        return Done;
    }
    if (state.autoexec && (state.autoexecTooLarge || state.scan.verdict == AutoexecEdit::NotText)) {
        r.error(r.say(QStringLiteral("%1 is not a plain text batch file"),
                      QStringLiteral("%1 はテキストのバッチファイルではありません"))
                    .arg(autoexec) +
                nothing);
        return Failed;
    }
    if (state.scan.verdict == AutoexecEdit::ChangedLine) {
        r.error(
            r.say(
                 QStringLiteral("line %1 of %2 calls NEXT.BAT but is not the line zephlogo-cli wrote (%3): "
                                "take it out by hand, then run rotate remove again"),
                 QStringLiteral("%2 の %1 行目は NEXT.BAT を呼びますが、zephlogo-cli の書いた行ではありません"
                                "（%3）。手で取り除いてから、もう一度 rotate remove を実行して下さい"))
                .arg(state.scan.changedLine)
                .arg(autoexec, decodeShiftJis(state.scan.changedText)) +
            nothing);
        return Failed;
    }

    // AUTOEXEC.BAT first: from then on no boot calls into the folder.
    QString autoexecResult = QStringLiteral("untouched");
    QString because;
    if (state.scan.hadLine) {
        const bool ours = state.record && state.record->autoexecMade && state.scan.bytes.isEmpty();
        const bool done =
            ours ? fs.removeFile(autoexec, &because) : fs.writeFile(autoexec, state.scan.bytes, &because);
        if (!done) {
            r.error(r.say(QStringLiteral("%1 could not be written"), QStringLiteral("%1 を書き込めません"))
                        .arg(autoexec) +
                    (because.isEmpty() ? QString() : QStringLiteral(": ") + because) + nothing);
            return Failed;
        }
        autoexecResult = ours ? QStringLiteral("deleted") : QStringLiteral("restored");
        r.line(ours ? r.say(QStringLiteral("%1 deleted: zephlogo-cli had made it"),
                            QStringLiteral("%1 を削除しました（zephlogo-cli が作ったもの）"))
                          .arg(autoexec)
                    : r.say(QStringLiteral("%1: the line of zephlogo-cli taken out"),
                            QStringLiteral("%1: zephlogo-cli の行を取り除きました"))
                          .arg(autoexec));
    }
    r.object().insert(QStringLiteral("autoexec"), autoexecResult);

    QString folderResult = QStringLiteral("none");
    int exit = Done;
    if (state.folder && !ourFolder) {
        folderResult = QStringLiteral("kept");
        r.note(notOurs);
    }
    if (ourFolder) {
        // NEXT.BAT first, the record last.
        QStringList files = state.files;
        files.removeIf([](const QString& f) { return !isRotationFileName(f); });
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
            if (exit == Failed && file.compare(RotationRecordName, Qt::CaseInsensitive) == 0)
                break;
            because.clear();
            if (!fs.removeFile(rotationFile(boot, file), &because)) {
                r.error(
                    r.say(QStringLiteral("%1 could not be removed"), QStringLiteral("%1 を削除出来ません"))
                        .arg(rotationFile(boot, file)) +
                    (because.isEmpty() ? QString() : QStringLiteral(": ") + because));
                exit = Failed;
            }
        }
        fs.tidyWorkFiles(folder);
        because.clear();
        if (exit == Done && state.foreign.isEmpty() && fs.removeDirectory(folder, &because)) {
            folderResult = QStringLiteral("removed");
            r.line(r.say(QStringLiteral("%1 removed"), QStringLiteral("%1 を削除しました")).arg(folder));
        } else {
            folderResult = QStringLiteral("kept");
            QString text = r.say(QStringLiteral("%1 stays"), QStringLiteral("%1 は残りました")).arg(folder) +
                           (!state.foreign.isEmpty()
                                ? r.say(QStringLiteral(": it holds %1, which is not zephlogo-cli's"),
                                        QStringLiteral("：zephlogo-cli のものではない %1 があります"))
                                      .arg(state.foreign.join(QStringLiteral(", ")))
                            : because.isEmpty() ? QString()
                                                : QStringLiteral(": ") + because);
            if (exit == Done && state.foreign.isEmpty()) {
                // Emptied but not removed: the record goes back, so that the folder stays ours
                // for the next remove.
                text += fs.writeFile(rotationFile(boot, RotationRecordName), rotationRecord(*state.record))
                            ? r.say(QStringLiteral("; run rotate remove again"),
                                    QStringLiteral("。もう一度 rotate remove を実行して下さい"))
                            : r.say(QStringLiteral("; it is empty: delete it yourself"),
                                    QStringLiteral("。空ですので、手で削除して下さい"));
            } else if (exit == Failed) {
                text += r.say(QStringLiteral("; run rotate remove again"),
                              QStringLiteral("。もう一度 rotate remove を実行して下さい"));
            }
            if (exit == Done && !state.foreign.isEmpty())
                r.note(text);
            else {
                r.error(text);
                exit = Failed;
            }
        }
    }
    r.object().insert(QStringLiteral("folder"), folderResult);
    r.line(
        r.say(QStringLiteral("The logos stay as they are; zephlogo-cli restore puts the backups back."),
              QStringLiteral("ロゴはそのままです。zephlogo-cli restore でバックアップから回復出来ます。")));
    return exit;
}
