// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Common.h"

#include "core/Installation.h"
#include "core/LogoPaths.h"
#include "core/Records.h"
#include "core/Rotation.h"
#include "core/RotationPlan.h"
#include "core/SharedState.h"

#include <QJsonArray>

#include <algorithm>

using namespace cli;

namespace {
// The names of a folder, for a message; "it is empty" when there are none.
QString namesOf(QStringList names, const Report& r)
{
    // names is the function's own copy, so sorting it leaves the caller's list in its order.
    names.sort(Qt::CaseInsensitive);
    if (names.isEmpty())
        return r.say(QStringLiteral("it is empty"), QStringLiteral("空です"));
    // A long folder is cut short: of 11 names, eight are listed, followed by "and 3 more".
    constexpr qsizetype shown = 8;
    QString text = r.say(QStringLiteral("it holds "), QStringLiteral("中身: ")) +
                   names.mid(0, shown).join(QStringLiteral(", "));
    if (names.size() > shown)
        text += r.say(QStringLiteral(" and %1 more"), QStringLiteral(" 他 %1 件")).arg(names.size() - shown);
    return text;
}
} // namespace

// Gives back an empty string when the words are usable, else the message for the user. The action
// is checked first, which is what lets the later tests call words.first() on a list known to hold
// one of the three actions. rotate relies on the same thing and does not check again.
QString Cli::rotateUsage(const QStringList& words, bool only, const Report& r)
{
    static const QStringList actions = {QStringLiteral("install"), QStringLiteral("remove"),
                                        QStringLiteral("status")};
    if (words.isEmpty() || !actions.contains(words.first()))
        return r.say(QStringLiteral("rotate needs install, remove or status"),
                     QStringLiteral("rotate には install、remove 又は status が必要です"));
    // Only install takes further words. The message names the first surplus one: "rotate status a
    // b" complains of "a".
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

// Needs words that rotateUsage has accepted: an empty list would fail at first(), and any action
// other than status or remove is taken as install. The action goes into the object before the
// branch, so JSON output has it even when the action fails.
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

// Puts what rotationProblem finds into a sentence; an empty string means there is no problem.
// rotationObject uses the text twice, in brackets in the summary and as "problem" in the object,
// so it has to read well in both places.
QString Cli::rotationProblemText(const RotationDisk& state) const
{
    const Report& r = report_;
    const QString folder = rotationFolder(state.drive);
    // There is no default case, so a compiler can warn when a new problem has no text here.
    switch (rotationProblem(state)) {
    case RotationProblem::None:
        break;
    case RotationProblem::NotReady:
        return notReady(state.drive);
    case RotationProblem::ChangedLine:
        // The text from AUTOEXEC.BAT is filled in last. Batch lines often hold things like %1, and
        // an arg call after it would take those for places to fill.
        return r
            .say(QStringLiteral("line %1 of AUTOEXEC.BAT calls NEXT.BAT but is not the line zephlogo-cli "
                                "wrote: %2"),
                 QStringLiteral("AUTOEXEC.BAT の %1 行目は NEXT.BAT を呼びますが、zephlogo-cli の書いた"
                                "行ではありません：%2"))
            .arg(state.scan.changedLine)
            .arg(decodeShiftJis(state.scan.changedText));
    // Folder and names go into one arg call, which fills both places in a single pass, so a % in a
    // file name is left alone.
    case RotationProblem::NotOurs:
        return r
            .say(QStringLiteral("%1 holds no rotation record of zephlogo-cli, so it is not "
                                "zephlogo-cli's and is left as it is (%2)"),
                 QStringLiteral("%1 に zephlogo-cli のローテーションの記録が無く、zephlogo-cli の"
                                "ものではないのでそのままにします（%2）"))
            .arg(folder, namesOf(state.names, r));
    case RotationProblem::NoLine:
        return r
            .say(QStringLiteral("AUTOEXEC.BAT does not call %1\\NEXT.BAT"),
                 QStringLiteral("AUTOEXEC.BAT が %1\\NEXT.BAT を呼んでいません"))
            .arg(folder);
    case RotationProblem::NoMarker:
        return r
            .say(QStringLiteral("%1 has no single marker NEXT.nnn, so nothing is put in place at boot"),
                 QStringLiteral("%1 に目印 NEXT.nnn が一つだけありません。起動時に何も置き換えられません"))
            .arg(folder);
    case RotationProblem::LineWithoutFolder:
        return r
            .say(QStringLiteral("AUTOEXEC.BAT calls %1\\NEXT.BAT, which is not there"),
                 QStringLiteral("AUTOEXEC.BAT は %1\\NEXT.BAT を呼びますが、それがありません"))
            .arg(folder);
    }
    return {};
}

// What keeps a rotation that is set up from being seen, and what to do.
QStringList Cli::rotationWarnings(const RotationDisk& state) const
{
    const Report& r = report_;
    QStringList warnings;
    // Logo=0 matters only where a rotation is recorded; without a record there are no rotated
    // logos to miss.
    if (state.record && state.logoHidden)
        warnings.append(
            r.say(QStringLiteral("%1:\\MSDOS.SYS has Logo=0, so Windows shows no start-up logo at "
                                 "all: set Logo=1 in its [Options] section to see them"),
                  QStringLiteral("%1:\\MSDOS.SYS に Logo=0 があり、Windows は起動ロゴを一切表示"
                                 "しません。表示するには [Options] の Logo=1 にして下さい"))
                .arg(state.drive));
    // Free space is rounded down, the need and the shortfall up, so that the advice is not too
    // small. With 100000 bytes free and 130000 needed, it says 97 KB free, 127 KB needed, 30 KB to
    // free. space is dereferenced here, so shortOfRoom must be true only where there is a figure;
    // rotateInstalled clears it before it asks for these warnings.
    if (state.shortOfRoom())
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
    // Each such file gives a warning of its own, so the list can be longer than the number of
    // different problems.
    for (const QString& logo : state.unfreed)
        warnings.append(
            r.say(QStringLiteral(
                      "%1 has been made read-only, hidden or system since rotate install, so DOS "
                      "will print \"Access denied\" over the start-up logo: run rotate install again"),
                  QStringLiteral(
                      "%1 は rotate install の後に読み取り専用、隠し又はシステムになりました。起動ロゴ"
                      "の上に \"Access denied\" と表示されます。もう一度 rotate install を実行して下さい"))
                .arg(logo));
    return warnings;
}
// The record's entries as status tells them: the object's, the lines for people, and the
// entry that comes next.
void Cli::rotationEntries(const RotationDisk& state, QJsonArray* entriesOut, QJsonArray* orderOut,
                          QStringList* linesOut, QString* nextOut) const
{
    const Report& r = report_;
    QJsonArray entries;
    QJsonArray order; // the catalogue's number at each start's position
    QStringList entryLines;
    QStringList labels;
    // labels and numbers run parallel to the record's entries, so an index from positions fits
    // both. A number of 0 stands for an entry that is not in the catalogue.
    QList<int> numbers;
    QString nextText;
    if (state.record) {
        for (qsizetype i = 0; i < state.record->entries.size(); ++i) {
            const RotationEntry& e = state.record->entries.at(i);
            // A file the catalogue does not know is still listed, because the boots use the record
            // and not the catalogue: its label is the file name, its "number" is null and its
            // "title" is empty.
            const int entry = entryOfFile(e.file);
            QStringList names;
            for (int kind : LogoKinds) {
                if (e.kinds[kind])
                    names.append(KindIds[kind]);
            }
            const QString label = entry ? entryLabel(entry)
                                        : e.file + r.say(QStringLiteral(" (not in the catalogue)"),
                                                         QStringLiteral("（カタログに無い）"));
            // Positions and catalogue numbers count from 1, list indexes from 0, hence the + 1
            // here and the entry - 1 for the title.
            entries.append(
                QJsonObject{{QStringLiteral("position"), int(i + 1)},
                            {QStringLiteral("file"), e.file},
                            {QStringLiteral("number"), entry ? QJsonValue(entry) : QJsonValue()},
                            {QStringLiteral("title"), entry ? shared().LogoTitles.at(entry - 1) : QString()},
                            {QStringLiteral("kinds"), QJsonArray::fromStringList(names)}});
            // Label and kinds are filled in together, so a % within a title is not taken for a
            // place to fill.
            entryLines.append(
                QStringLiteral("  %1: %2: %3").arg(i + 1).arg(label, names.join(QStringLiteral(", "))));
            labels.append(label);
            numbers.append(entry);
        }
        // Holds, for each start, the position of an entry in the record, counted from 1. With
        // positions 2, 1, 3, a marker of 3 looks up the third start and gives the third entry's
        // label; markers 0 and 1 both give the second entry's. value() yields 0 for a marker
        // beyond the list, then an empty label, and rotationObject leaves "next" out of the
        // summary.
        const QList<int> positions = rotationPositions(*state.record);
        // NEXT.000 puts the first in place.
        if (state.next)
            nextText = labels.value(positions.value(std::max(*state.next, 1) - 1) - 1);
        // Turns positions in the record into catalogue numbers, with null for a file outside the
        // catalogue. Numbers 5 and 0 with positions 2, 1 give null, 5.
        for (int e : positions)
            order.append(numbers.value(e - 1) ? QJsonValue(numbers.value(e - 1)) : QJsonValue());
        // More positions than entries means that the order holds several shuffles one after
        // another. With 3 entries and 12 positions this says 3 more shuffles (12 / 3 - 1) and 12
        // starts in all.
        if (positions.size() > state.record->entries.size())
            entryLines.append(
                r.say(QStringLiteral("  then %1 more shuffles of them: %2 starts before the order "
                                     "comes round"),
                      QStringLiteral("  その後、別の順番で %1 回。%2 回の起動で一巡します"))
                    .arg(positions.size() / state.record->entries.size() - 1)
                    .arg(positions.size()));
    }
    *entriesOut = entries;
    *orderOut = order;
    *linesOut = entryLines;
    *nextOut = nextText;
}

// Makes the object for JSON and, where lines is not null, the same facts for people. The order of
// those lines is relied on elsewhere: the summary is first, then, if there is a record, a heading
// and the entries. rotationSummary takes the first line and rotateInstalled skips the first two,
// so a line added or moved here means changing both.
QJsonObject Cli::rotationObject(const RotationDisk& state, QStringList* lines) const
{
    const Report& r = report_;
    const QString folder = rotationFolder(state.drive);
    const bool line = state.scan.hadLine;
    const bool setUp = state.setUp();
    const QString problem = rotationProblemText(state);
    QJsonArray entries;
    QJsonArray order;
    QStringList entryLines;
    QString nextText;
    rotationEntries(state, &entries, &order, &entryLines, &nextText);
    QString summary =
        r.say(QStringLiteral("Rotation at each boot: "), QStringLiteral("起動毎のローテーション: "));
    // The record is dereferenced here, so setUp() may be true only for a state that has one.
    if (setUp)
        summary += r.say(QStringLiteral("set up in %1, %2 entries"), QStringLiteral("%1 に設定済み、%2 件"))
                       .arg(folder)
                       .arg(state.record->entries.size());
    else
        summary += r.say(QStringLiteral("not set up"), QStringLiteral("未設定"));
    // Not tied to setUp: a rotation that is not set up can have a problem to tell as well.
    if (!problem.isEmpty())
        summary += QStringLiteral(" (") + problem + u')';
    if (setUp && !nextText.isEmpty())
        summary += r.say(QStringLiteral("; next: "), QStringLiteral("。次: ")) + nextText;
    // Fetched once for both uses: joined to the summary line here, and as a list in the object
    // below.
    const QStringList warnings = rotationWarnings(state);
    for (const QString& warning : warnings)
        summary += r.say(QStringLiteral("; warning: "), QStringLiteral("。注意: ")) + warning;
    // The entries depend on the record alone, so they are listed even when the rotation counts as
    // not set up, for instance because its line is missing.
    if (lines) {
        lines->append(summary);
        if (state.record) {
            lines->append(r.say(QStringLiteral("Entries, in their order:"), QStringLiteral("順番:")));
            *lines += entryLines;
        }
    }
    // "next" is the marker's number as read, or null without one. A marker of 0 stays 0 here,
    // although the summary names the entry of the first start for it.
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

// Gives the whole object but just the summary line. When the boot drive is not ready the disk is
// not read: the state carries the drive letter and otherwise its defaults. line must not be null,
// and lines.first() is sure to exist because rotationObject puts the summary in first.
QJsonObject Cli::rotationSummary(bool bootReady, QString* line) const
{
    RotationDisk state;
    if (bootReady)
        state = readRotationDisk(fileSystem(), shared().BootDrive.at(0).toUpper());
    else
        state.drive = shared().BootDrive.at(0).toUpper();
    QStringList lines;
    const QJsonObject object = rotationObject(state, &lines);
    *line = lines.first();
    return object;
}

// Returns Done whatever it finds. A rotation that is broken or not set up is told in the text and
// in the object, not by the exit status.
int Cli::rotateStatus()
{
    const RotationDisk state = readRotationDisk(fileSystem(), shared().BootDrive.at(0).toUpper());
    QStringList lines;
    report_.object().insert(QStringLiteral("rotation"), rotationObject(state, &lines));
    for (const QString& line : lines)
        report_.line(line);
    return Done;
}

// The steps run from harmless to lasting: the words are resolved, the entries chosen, write access
// checked and the plan made, and only then are backups taken and the rotation written. Every
// refusal before the backups tells the user that nothing was written, so a step that writes must
// not be moved above them. Backups come before writeRotation because the boots will later replace
// the logos they preserve.
int Cli::rotateInstall(const QStringList& entryWords, const Kinds& kinds)
{
    QList<int> named;
    for (const QString& word : entryWords) {
        const int entry = findEntry(word);
        if (entry == 0)
            return Usage;
        // A repeated entry is dropped and the first mention keeps its place: 5 2 5 becomes 5, 2.
        if (!named.contains(entry))
            named.append(entry);
    }
    // A shuffled order, the same for a seed.
    QRandomGenerator generator = choosing();
    // The same generator is handed to planRotation further down, so both the choice of entries and
    // the plan come from the one seed.
    const RotationChoices choices = chooseRotationEntries(fileSystem(), named, kinds, generator);
    const QString nothing =
        report_.say(QStringLiteral("; nothing was written"), QStringLiteral("。何も書き込んでいません"));
    // Holds the number of an entry that has none of the kinds asked for, or 0. One such entry
    // fails the whole command instead of being skipped.
    if (choices.lacking) {
        report_.error(report_
                          .say(QStringLiteral("entry %1 has none of the logos asked for"),
                               QStringLiteral("%1 番には指定された種類のロゴがありません"))
                          .arg(choices.lacking) +
                      nothing);
        return Failed;
    }
    // A rotation with no entries is refused here, before a plan is made from it.
    if (choices.taken.isEmpty()) {
        report_.error(report_.say(QStringLiteral("no entry of the catalogue has any of the logos asked for"),
                                  QStringLiteral("指定された種類のロゴを持つロゴがカタログにありません")) +
                      nothing);
        return Failed;
    }
    // The boot drive holds the folder and AUTOEXEC.BAT; the Windows directory gets two logos.
    QString unwritable;
    // The first kind is asked for in any case, even if the start-up logo is not rotated, because
    // the folder and AUTOEXEC.BAT are written on that drive. The other two count only if their
    // logos take part.
    if (!canWrite(Kinds{true, choices.rotated[ShuttingDownLogo], choices.rotated[ShutDownLogo]}, &unwritable))
        return Failed;
    const RotationPlan plan = planRotation(fileSystem(), shared().BootDrive.at(0).toUpper(),
                                           shared().WindowsDir, choices, generator);
    // plan.disk is the state the plan was made from, so rotateRefused can explain the refusal
    // without reading the disk again.
    if (plan.refusal != RotationPlan::Ready)
        return rotateRefused(plan);
    QStringList backupLines;
    // rotateBackups has told its own error by the time it returns false, so nothing is added here.
    if (!rotateBackups(plan, &backupLines))
        return Failed;
    const RotationWrite written = writeRotation(fileSystem(), plan);
    if (written.failed != RotationWrite::Written)
        return rotateWriteFailed(written);
    rotateInstalled(plan, written, backupLines);
    return Done;
}

// Each refusal sets why, and the common end adds that nothing was written and returns Failed.
// Ready is there to complete the switch; rotateInstall does not come here with it.
int Cli::rotateRefused(const RotationPlan& plan)
{
    const Report& r = report_;
    const RotationDisk& state = plan.disk;
    const QString folder = rotationFolder(state.drive);
    const QString autoexec = autoexecPath(state.drive);
    QString why;
    switch (plan.refusal) {
    case RotationPlan::Ready:
        return Done;
    case RotationPlan::InTheWay:
        why = r.say(QStringLiteral("%1 is a file, not a folder of zephlogo-cli"),
                    QStringLiteral("%1 はファイルで、zephlogo-cli のフォルダではありません"))
                  .arg(folder);
        break;
    // Without a record nothing in the folder can be told apart, so all its names are shown.
    // Foreign, below, lists only the names that do not belong.
    case RotationPlan::NotOurs:
        why = r.say(QStringLiteral("%1 is there already and holds no rotation record of zephlogo-cli, "
                                   "so it is not zephlogo-cli's (%2): move or rename it, then run "
                                   "rotate install again"),
                    QStringLiteral("%1 は既にあり、zephlogo-cli のローテーションの記録が無いので "
                                   "zephlogo-cli のものではありません（%2）。移動するか名前を変えてから、"
                                   "もう一度 rotate install を実行して下さい"))
                  .arg(folder, namesOf(state.names, r));
        break;
    case RotationPlan::Foreign:
        why = r.say(QStringLiteral("%1 holds files and folders that are not zephlogo-cli's (%2): "
                                   "move them away, then run rotate install again"),
                    QStringLiteral("%1 に zephlogo-cli のものではないファイルやフォルダがあります"
                                   "（%2）。移動してから、もう一度 rotate install を実行して下さい"))
                  .arg(folder, namesOf(state.foreign, r));
        break;
    case RotationPlan::NotText:
        why = r.say(QStringLiteral("%1 is not a plain text batch file"),
                    QStringLiteral("%1 はテキストのバッチファイルではありません"))
                  .arg(autoexec);
        break;
    // The line comes from plan.edit, the edit that was refused. The places are numbered, not taken
    // in order, so the Japanese text can put the file before the line number while both share the
    // same arg calls.
    case RotationPlan::ChangedLine:
        why = r.say(QStringLiteral("line %1 of %2 calls NEXT.BAT but is not the line zephlogo-cli writes "
                                   "(%3): take it out by hand first"),
                    QStringLiteral("%2 の %1 行目は NEXT.BAT を呼びますが、zephlogo-cli の書く行ではありま"
                                   "せん（%3）。先に手で取り除いて下さい"))
                  .arg(plan.edit.changedLine)
                  .arg(autoexec, decodeShiftJis(plan.edit.changedText));
        break;
    case RotationPlan::ReadOnlyAutoexec:
        why = r.say(QStringLiteral("%1 is read-only"), QStringLiteral("%1 は読み取り専用です")).arg(autoexec);
        break;
    case RotationPlan::NoBatch:
        // The plan brings this reason ready made, so it is used as it stands.
        why = plan.why;
        break;
    case RotationPlan::NoRoom:
        why = roomRefusal(plan);
        break;
    }
    report_.error(why +
                  r.say(QStringLiteral("; nothing was written"), QStringLiteral("。何も書き込んでいません")));
    return Failed;
}

// Sizes needed are rounded up to whole KB and free space down. With 3000 bytes for files, 5000 for
// the boots and 4096 free, it says 8 KB needed, 3 and 5 KB for the parts, 4 KB free and 4 KB more.
// The parts are rounded each on its own, so they can add up to more than the total: 1100 and 1100
// bytes show as 2 and 2 KB, but 3 KB together.
QString Cli::roomRefusal(const RotationPlan& plan) const
{
    const qint64 needed = plan.filesRoom;
    const qint64 boots = plan.bootsRoom;
    return report_
        .say(QStringLiteral("drive %1: has too little room for the rotation: it needs %2 KB free, "
                            "%3 KB for its files and %4 KB for the logos the boots copy into place "
                            "(%5 KB are free): free %6 KB more"),
             QStringLiteral("ドライブ %1: の空きが足りません。ローテーションには %2 KB の空き"
                            "が必要です（ファイルに %3 KB、起動時に複写するロゴに %4 KB。空きは "
                            "%5 KB）。あと %6 KB 空けて下さい"))
        .arg(QString(plan.disk.drive))
        .arg((needed + boots + 1023) / 1024)
        .arg((needed + 1023) / 1024)
        .arg((boots + 1023) / 1024)
        .arg(plan.freeBytes / 1024)
        .arg((needed + boots - plan.freeBytes + 1023) / 1024);
}

// The backups first, as install takes them: only where none is, never over one.
bool Cli::rotateBackups(const RotationPlan& plan, QStringList* lines)
{
    Report& r = report_;
    QJsonArray backups;
    // Stops at the first backup that fails. Those taken for earlier kinds are not undone here, and
    // "backups" is not put into the object in that case.
    for (int kind : LogoKinds) {
        const RotationBackup b = takeRotationBackup(fileSystem(), kind, plan.rotated[kind]);
        // Stays null for a kind that is not rotated: the object then has "backup": null for it,
        // and no line is added.
        QJsonValue result;
        QString text;
        switch (b.result) {
        case RotationBackup::NotRotated:
            break;
        // Both results mean that an existing backup was left alone, so the user is told the same
        // for each.
        case RotationBackup::Kept:
        case RotationBackup::KeptThere:
            result = QStringLiteral("kept");
            text = r.say(QStringLiteral("the backup there is kept"),
                         QStringLiteral("既存のバックアップはそのまま"));
            break;
        case RotationBackup::NoLogo:
            result = QStringLiteral("none");
            text = r.say(QStringLiteral("there was no logo to back up"),
                         QStringLiteral("バックアップするロゴがありません"));
            break;
        case RotationBackup::Taken:
            result = QStringLiteral("taken");
            text = r.say(QStringLiteral("backup taken"), QStringLiteral("バックアップを取りました"));
            break;
        case RotationBackup::Failed:
            // Names the backup file or, when no file name came back, the program directory. The
            // system's reason is added only if there is one, so that the message does not end in a
            // bare colon.
            r.error(
                r.say(QStringLiteral("the backup of the %1 could not be taken (%2)"),
                      QStringLiteral("%1のバックアップを取れませんでした（%2）"))
                    .arg(kindName(kind),
                         shownProgramFile(b.backup.isEmpty() ? fileSystem().programDirectory() : b.backup)) +
                (b.because.isEmpty() ? QString() : QStringLiteral(": ") + b.because) +
                r.say(QStringLiteral("; the rotation was not set up"),
                      QStringLiteral("。ローテーションは設定していません")));
            return false;
        }
        if (b.result != RotationBackup::NotRotated)
            lines->append(QStringLiteral("  %1: %2").arg(kindName(kind), text));
        backups.append(
            QJsonObject{{QStringLiteral("kind"), KindIds[kind]}, {QStringLiteral("backup"), result}});
    }
    r.object().insert(QStringLiteral("backups"), backups);
    return true;
}

// Builds the message from what failed, why, and what state the disk is left in. Returns Failed in
// every case.
int Cli::rotateWriteFailed(const RotationWrite& written)
{
    Report& r = report_;
    // A stop by signal is given as the reason in place of whatever text the write left behind.
    const QString because = written.stopped ? r.say(QStringLiteral("a signal asked to stop"),
                                                    QStringLiteral("シグナルで中止を求められました"))
                                            : written.because;
    QString what;
    if (written.failed == RotationWrite::MakeFolder)
        what = r.say(QStringLiteral("the folder %1 could not be made"),
                     QStringLiteral("フォルダ %1 を作れません"))
                   .arg(written.path);
    else if (written.failed == RotationWrite::RemoveFile)
        what = r.say(QStringLiteral("%1 could not be removed"), QStringLiteral("%1 を削除出来ません"))
                   .arg(written.path);
    else
        what = r.say(QStringLiteral("%1 could not be written"), QStringLiteral("%1 を書き込めません"))
                   .arg(written.path);
    // tookBack decides the advice. If the changes were undone there is nothing more to do;
    // otherwise the rotation may be half written, and running install or remove again is what puts
    // it in order.
    r.error(what + (because.isEmpty() ? QString() : QStringLiteral(": ") + because) +
            (written.tookBack
                 ? r.say(QStringLiteral("; what was written is taken back"),
                         QStringLiteral("。書き込んだものは元に戻しました"))
                 : r.say(QStringLiteral("; run rotate install or rotate remove again"),
                         QStringLiteral("。もう一度 rotate install 又は rotate remove を実行して下さい"))));
    return Failed;
}

void Cli::rotateInstalled(const RotationPlan& plan, const RotationWrite& written,
                          const QStringList& backupLines)
{
    Report& r = report_;
    const QChar boot = plan.disk.drive;
    r.object().insert(QStringLiteral("autoexec"), written.autoexec);
    QStringList lines;
    // Read afresh from the disk, so that the report shows what is there now and not what the plan
    // intended.
    RotationDisk now = readRotationDisk(fileSystem(), boot);
    // The room was reckoned above for every boot; a volume's figure read back straight after
    // its own writes may lag behind them.
    now.space.reset();
    const QJsonObject after = rotationObject(now, &lines);
    r.object().insert(QStringLiteral("rotation"), after);
    // The warnings are in the object already. As notes they also reach standard error, unless
    // --quiet is on, and they do so even with --json, when r.line prints nothing.
    for (const QJsonValue& warning : after.value(QStringLiteral("warnings")).toArray())
        r.note(warning.toString());
    r.line(r.say(QStringLiteral("Rotation at each boot set up in %1, %2 entries in this order:"),
                 QStringLiteral("起動毎のローテーションを %1 に設定しました。%2 件、この順番です:"))
               .arg(rotationFolder(boot))
               .arg(plan.taken.size()));
    // Skips the summary and the heading that rotationObject puts first, as the line printed above
    // replaces both. If no record was read back there is just the summary, and the loop does not
    // run.
    for (qsizetype i = 2; i < lines.size(); ++i)
        r.line(lines.at(i));
    // Any word other than "kept" and "made" is told as a line added at the top of an existing
    // file, so a new result in writeRotation needs a branch of its own here.
    r.line(written.autoexec == u"kept"
               ? r.say(QStringLiteral("%1 calls it already"), QStringLiteral("%1 は既にこれを呼んでいます"))
                     .arg(autoexecPath(boot))
           : written.autoexec == u"made" ? r.say(QStringLiteral("%1 was made to call it"),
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
}

// Every check that can refuse comes before the first change, which is why those messages can say
// that nothing was changed. After that the line in AUTOEXEC.BAT goes first and the folder second.
int Cli::rotateRemove()
{
    Report& r = report_;
    const QChar boot = shared().BootDrive.at(0).toUpper();
    const QString autoexec = autoexecPath(boot);
    const QString nothing =
        r.say(QStringLiteral("; nothing was changed"), QStringLiteral("。何も変更していません"));
    QString unwritable;
    // Only the first kind is asked for: removing touches AUTOEXEC.BAT and the folder, both on the
    // boot drive, and leaves the logos alone.
    if (!canWrite(Kinds{true, false, false}, &unwritable))
        return Failed;
    const RotationDisk state = readRotationDisk(fileSystem(), boot);
    // Nothing to remove takes all three: no folder of ours, no line of ours and no altered line.
    // An altered line must not end here, since it may still call into the folder; it is refused
    // further down. A folder that is not ours gets a note and stays, and the result is still Done.
    if (!state.ours() && !state.scan.hadLine && state.scan.verdict != AutoexecEdit::ChangedLine) {
        r.object().insert(QStringLiteral("autoexec"), QStringLiteral("untouched"));
        r.object().insert(QStringLiteral("folder"),
                          state.folder ? QStringLiteral("kept") : QStringLiteral("none"));
        if (state.folder)
            r.note(notOurFolder(state));
        r.line(r.say(QStringLiteral("Rotation at each boot is not set up: nothing to remove"),
                     QStringLiteral("起動毎のローテーションは設定されていません。取り除くものはありません")));
        return Done;
    }
    if (state.autoexecUnreadable()) {
        r.error(r.say(QStringLiteral("%1 is not a plain text batch file"),
                      QStringLiteral("%1 はテキストのバッチファイルではありません"))
                    .arg(autoexec) +
                nothing);
        return Failed;
    }
    // An altered line may hold the user's own changes, so it is not taken out for them. The folder
    // stays too, since deleting it would leave that line calling a batch file that is gone.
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
    if (!rotateRemoveLine(state))
        return Failed;
    // The folder step can only change this to Failed. The closing line about the logos is printed
    // either way, because by then the rotation is no longer called at boot.
    int exit = Done;
    rotateRemoveFolder(state, &exit);
    r.line(
        r.say(QStringLiteral("The logos stay as they are; zephlogo-cli restore puts the backups back."),
              QStringLiteral("ロゴはそのままです。zephlogo-cli restore でバックアップから回復出来ます。")));
    return exit;
}

// Our line out of AUTOEXEC.BAT, or the file deleted where we made it.
bool Cli::rotateRemoveLine(const RotationDisk& state)
{
    Report& r = report_;
    const QString autoexec = autoexecPath(state.drive);
    const QString nothing =
        r.say(QStringLiteral("; nothing was changed"), QStringLiteral("。何も変更していません"));
    const RotationAutoexecUndo undone = undoRotationAutoexec(fileSystem(), state);
    // On failure the caller returns at once and leaves the folder untouched, so the line that is
    // still in AUTOEXEC.BAT keeps something to call.
    if (undone.failed) {
        r.error(r.say(QStringLiteral("%1 could not be written"), QStringLiteral("%1 を書き込めません"))
                    .arg(autoexec) +
                (undone.because.isEmpty() ? QString() : QStringLiteral(": ") + undone.because) + nothing);
        return false;
    }
    // Only these two results have a line for people; any other goes into the object without one.
    if (undone.result == u"deleted")
        r.line(r.say(QStringLiteral("%1 deleted: zephlogo-cli had made it"),
                     QStringLiteral("%1 を削除しました（zephlogo-cli が作ったもの）"))
                   .arg(autoexec));
    else if (undone.result == u"restored")
        r.line(r.say(QStringLiteral("%1: the line of zephlogo-cli taken out"),
                     QStringLiteral("%1: zephlogo-cli の行を取り除きました"))
                   .arg(autoexec));
    r.object().insert(QStringLiteral("autoexec"), undone.result);
    return true;
}

// Shared by both ways in which remove can meet a folder without a record: with nothing else to
// remove, and after our line has been taken out. Both tell it as a note and leave the exit status
// as it was.
QString Cli::notOurFolder(const RotationDisk& state) const
{
    return report_
        .say(QStringLiteral("%1 holds no rotation record of zephlogo-cli, so it is not zephlogo-cli's and "
                            "is left as it is (%2)"),
             QStringLiteral("%1 に zephlogo-cli のローテーションの記録が無く、zephlogo-cli のものではない"
                            "ので、そのままにしました（%2）"))
        .arg(rotationFolder(state.drive), namesOf(state.names, report_));
}

// Expects *exit to be Done on entry and changes it only to Failed. It ends in one of three ways,
// each with its word in the object's "folder": not ours, so "kept" or "none"; "removed"; or ours
// but still there, so "kept" with an explanation.
void Cli::rotateRemoveFolder(const RotationDisk& state, int* exit)
{
    Report& r = report_;
    const QString folder = rotationFolder(state.drive);
    // Reached when AUTOEXEC.BAT had our line but the folder has no record. The line is gone by
    // now; the folder's contents cannot be shown to be ours, so they stay.
    if (!state.ours()) {
        if (state.folder)
            r.note(notOurFolder(state));
        r.object().insert(QStringLiteral("folder"),
                          state.folder ? QStringLiteral("kept") : QStringLiteral("none"));
        return;
    }
    const RotationFolderUndo undone = removeRotationFolder(fileSystem(), state);
    // Each file that would not go gets its own error, so the user sees them all and not just the
    // first.
    for (const auto& [file, because] : undone.unremoved)
        r.error(r.say(QStringLiteral("%1 could not be removed"), QStringLiteral("%1 を削除出来ません"))
                    .arg(file) +
                (because.isEmpty() ? QString() : QStringLiteral(": ") + because));
    if (!undone.unremoved.isEmpty())
        *exit = Failed;
    if (undone.removed) {
        r.object().insert(QStringLiteral("folder"), QStringLiteral("removed"));
        r.line(r.say(QStringLiteral("%1 removed"), QStringLiteral("%1 を削除しました")).arg(folder));
        return;
    }
    r.object().insert(QStringLiteral("folder"), QStringLiteral("kept"));
    // True when all our files went and nothing foreign was there, so that only the folder itself
    // would not go. It reads *exit as a sign that no file failed, which holds because the caller
    // passes in Done.
    const bool emptied = *exit == Done && state.foreign.isEmpty();
    // Foreign files are given as the cause before anything else. If files of ours failed, their
    // errors are already told and no cause is repeated; the system's reason is added only where
    // the emptied folder itself stayed.
    QString text =
        r.say(QStringLiteral("%1 stays"), QStringLiteral("%1 は残りました")).arg(folder) +
        (!state.foreign.isEmpty() ? r.say(QStringLiteral(": it holds %1, which is not zephlogo-cli's"),
                                          QStringLiteral("：zephlogo-cli のものではない %1 があります"))
                                        .arg(state.foreign.join(QStringLiteral(", ")))
         : !emptied || undone.because.isEmpty() ? QString()
                                                : QStringLiteral(": ") + undone.because);
    // A further remove works only if the folder still counts as ours. With the record put back it
    // does, so the user is told to run it again; without the record it would be passed over as
    // someone else's, so the user has to delete it by hand.
    if (emptied)
        text += undone.recordBack ? r.say(QStringLiteral("; run rotate remove again"),
                                          QStringLiteral("。もう一度 rotate remove を実行して下さい"))
                                  : r.say(QStringLiteral("; it is empty: delete it yourself"),
                                          QStringLiteral("。空ですので、手で削除して下さい"));
    else if (*exit == Failed)
        text += r.say(QStringLiteral("; run rotate remove again"),
                      QStringLiteral("。もう一度 rotate remove を実行して下さい"));
    // A folder kept only for its foreign files is no failure: with one stray NOTES.TXT the user
    // gets a note, which --quiet hides, and the status stays Done. In every other case something
    // of ours is left behind, so it is an error and the status becomes Failed.
    if (*exit == Done && !state.foreign.isEmpty())
        r.note(text);
    else {
        r.error(text);
        *exit = Failed;
    }
}
