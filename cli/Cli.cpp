// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Common.h"

#include "core/Catalogue.h"
#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/Interruption.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "core/StartUp.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <optional>

using namespace cli;

namespace {
// Turns a command line into the run of one command and its exit status, in text or JSON and in
// English or Japanese. run() parses the options, checks them against the command's own, opens the
// program directory, runs the command and reports written cards and any stop signal last. Usage
// errors are returned before the program directory is opened, so they touch no settings or drives.
// Commands call back into the helpers here to find an entry, match bytes to the catalogue and
// check the drives before writing; these rely on the shared state that openProgramDir() fills.
QString usageText(const Report& r)
{
    return r.say(
        QStringLiteral(
            "Usage: zephlogo-cli COMMAND [OPTIONS]\n"
            "\n"
            "Commands:\n"
            "  setup dosv | pc98 [DRIVE]  the first run: the kind of PC and, for a PC-98, its boot\n"
            "                             drive (A: when none is named); writes cntl.ini\n"
            "  list                       the catalogue: number, title, data files\n"
            "  status                     boot drive, Windows directory, installed logos and "
            "backups\n"
            "  install ENTRY              install a catalogue entry (its number, title or file)\n"
            "      [--only KINDS] [--no-backup]\n"
            "  random                     install an entry chosen at random\n"
            "      [--exclude-current] [--only KINDS] [--no-backup]\n"
            "  restore [KIND...]          put the disk's backups back\n"
            "      [--unrecorded]         also a backup that records no disk (made before\n"
            "                             backups were kept per disk)\n"
            "  backups                    every disk's backups in the program directory\n"
            "  rotate install [ENTRY...]  a new logo at each boot, put in place by the machine's\n"
            "      [--only KINDS]         own DOS (all entries when none is named)\n"
            "  rotate remove              take the rotation out again\n"
            "  rotate status              whether it is set up, its entries, which comes next\n"
            "\n"
            "KINDS: startup, shutting-down, shutdown (comma-separated)\n"
            "\n"
            "Options:\n"
            "  --program-dir DIR          the program directory (default: $ZEPHLOGO_PROGRAM_DIR,\n"
            "                             else the folder zephlogo-cli is in)\n"
            "  --disk FILE                for this run, drive C: is this disk file (or folder)\n"
            "  --drive LETTER             with --disk: that drive instead of C:\n"
            "  --json                     one JSON object on standard output\n"
            "  --quiet                    errors only\n"
            "  --help, --version\n"
            "\n"
            "Exit status: 0 done, 1 something failed, 2 usage error, 128 + N stopped by signal N."),
        QStringLiteral(
            "使い方: zephlogo-cli コマンド [オプション]\n"
            "\n"
            "コマンド:\n"
            "  setup dosv | pc98 [DRIVE]  初回の設定: パソコンの種類と、PC-98 では起動ドライブ\n"
            "                             （指定が無ければ A:）。cntl.ini に書き込む\n"
            "  list                       カタログの一覧（番号、タイトル、データファイル）\n"
            "  status                     起動ドライブ、Windowsディレクトリ、組み込まれているロゴ"
            "とバックアップ\n"
            "  install ENTRY              カタログのロゴを組み込む（番号、タイトル又はファイル名）\n"
            "      [--only 種類] [--no-backup]\n"
            "  random                     無作為に選んだロゴを組み込む\n"
            "      [--exclude-current] [--only 種類] [--no-backup]\n"
            "  restore [種類...]          ディスクのバックアップから回復する\n"
            "      [--unrecorded]         どのディスクのものか記録の無いバックアップも（ディスク毎に\n"
            "                             バックアップを取る前に取ったもの）\n"
            "  backups                    プログラムディレクトリにある全ディスクのバックアップ\n"
            "  rotate install [ENTRY...]  起動毎に次のロゴに置き換える（パソコン自身の DOS が行う。\n"
            "      [--only 種類]          ロゴの指定が無ければ全て）\n"
            "  rotate remove              ローテーションを取り除く\n"
            "  rotate status              設定の有無、ロゴの順番、次のロゴ\n"
            "\n"
            "種類: startup（起動）, shutting-down（終了処理中）, shutdown（終了）、カンマ区切り\n"
            "\n"
            "オプション:\n"
            "  --program-dir DIR          プログラムディレクトリ（既定: プログラムのある場所）\n"
            "  --disk FILE                この実行ではドライブ C: "
            "をこのディスクイメージ（又はフォルダ）にする\n"
            "  --drive LETTER             --disk と共に: C: の代わりにそのドライブ\n"
            "  --json                     標準出力にJSONオブジェクトを一つ出す\n"
            "  --quiet                    エラーのみ表示する\n"
            "  --help, --version\n"
            "\n"
            "終了コード: 0 完了、1 失敗あり、2 使い方の誤り、128 + N シグナル N で中止"));
}
} // namespace

// The report learns about its outputs first. The file layer's language is then taken from the
// report, so that a reason it returns can be put inside a message here without mixing languages.
Cli::Cli(CliHost host) : host_(std::move(host))
{
    report_.setOutputClosed(host_.outputClosed);
    report_.setTerminals(host_.outputTerminal, host_.errorsTerminal);
    // The file layer's reasons in the language of the rest, the system's among them.
    setMessageLanguage(report_.japanese() ? Language::Japanese : Language::English);
    setSystemReasonsTold(true);
}

// Translates a path as the file layer writes it into one on the host. With program directory
// C:\LOGO opened from /home/logo, c:\logo\OLD\A.DAT is shown as /home/logo/OLD/A.DAT. Before a
// program directory is opened, or when it is already a host path, shown() handles the path
// instead.
QString Cli::shownProgramFile(const QString& path) const
{
    const QString programDir = fileSystem().programDirectory();
    if (programHostDir_.isEmpty() || programDir.startsWith(u'/'))
        return shown(path);
    const QString dir = programDir.endsWith(u'\\') ? programDir : programDir + u'\\';
    if (path.compare(programDir, Qt::CaseInsensitive) == 0)
        return programHostDir_;
    if (!path.startsWith(dir, Qt::CaseInsensitive))
        return shown(path);
    return programHostDir_ + u'/' + path.mid(dir.size()).replace(u'\\', u'/');
}

// The kind is the index into both lists, so their order must follow the kind numbers, 0 to 2; at()
// does not accept others.
QString Cli::kindName(int kind) const
{
    static const std::array<QString, 3> english = {QStringLiteral("start-up logo"),
                                                   QStringLiteral("shutting-down logo"),
                                                   QStringLiteral("shutdown logo")};
    static const std::array<QString, 3> japanese = {
        QStringLiteral("起動ロゴ"), QStringLiteral("終了処理中ロゴ"), QStringLiteral("終了ロゴ")};
    return report_.say(english.at(kind), japanese.at(kind));
}

// Entries count from 1 and the lists from 0, so entry 1 reads index 0. The caller must pass an
// entry that exists. Title and file go into one arg() call because a title containing %3 would
// otherwise have the file name put into it.
QString Cli::entryLabel(int entry) const
{
    const QString& title = shared().LogoTitles.at(entry - 1);
    return QStringLiteral("%1 「%2」 (%3)")
        .arg(entry)
        .arg(title.isEmpty() ? report_.say(QStringLiteral("no title"), QStringLiteral("タイトル無し"))
                             : title,
             shared().LogoFiles.at(entry - 1));
}

// Finishes the report as well as recording the error, so callers return its result straight away
// and must not call finish() again.
int Cli::usageError(const QString& why)
{
    report_.error(why + report_.say(QStringLiteral(" (zephlogo-cli --help shows the usage)"),
                                    QStringLiteral("（使い方は zephlogo-cli --help）")));
    return report_.finish(Usage);
}

int Cli::run(const QStringList& arguments)
{
    Report& r = report_;
    // The key is there from the start as null, so a usage error found before the command is known
    // still gives JSON with a command member. The name replaces it once it has been recognised.
    r.object().insert(QStringLiteral("command"), QJsonValue());

    QCommandLineParser parser;
    const QCommandLineOption programDir(QStringLiteral("program-dir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption disk(QStringLiteral("disk"), QString(), QStringLiteral("file"));
    const QCommandLineOption drive(QStringLiteral("drive"), QString(), QStringLiteral("letter"));
    parser.addOptions({programDir, json, quiet, help, version, disk, drive});
    // Every command's own options are known, so that one given to another command is named as such.
    QStringList commandOptions;
    // Collects the options that take a value, as they are typed, so that a failed parse can name
    // the one whose value is missing. Command options that take a value are added below.
    QStringList withValues{QStringLiteral("--program-dir"), QStringLiteral("--disk"),
                           QStringLiteral("--drive")};
    for (const std::unique_ptr<Command>& c : commands()) {
        for (const QCommandLineOption& option : c->options()) {
            // Several commands share an option such as --only. The parser refuses a name it
            // already has, so the first definition is the one registered.
            if (commandOptions.contains(option.names().first()))
                continue;
            commandOptions.append(option.names().first());
            parser.addOption(option);
            if (!option.valueName().isEmpty())
                withValues.append(QStringLiteral("--") + option.names().first());
        }
    }

    if (!parser.parse(arguments)) {
        // After a failed parse the raw words are searched for --json, so that the error still
        // comes out in the form the caller asked for.
        r.setJson(arguments.contains(QStringLiteral("--json")));
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // The parser gives names without dashes. A single letter gets one dash and a longer
            // name two: x becomes -x, and colour becomes --colour.
            const QString name =
                (unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + unknown.first();
            return usageError(
                r.say(QStringLiteral("unknown option %1"), QStringLiteral("不明なオプション %1 です"))
                    .arg(name));
        }
        // A value can be missing only at the end of the line, since otherwise the next word is
        // taken as the value. Comparing the last word is therefore enough: "install 3 --only"
        // gives "--only needs a value".
        for (const QString& name : withValues) {
            if (arguments.last() == name)
                return usageError(
                    r.say(QStringLiteral("%1 needs a value"), QStringLiteral("%1 には値が必要です"))
                        .arg(name));
        }
        return usageError(parser.errorText());
    }
    r.setJson(parser.isSet(json));
    r.setQuiet(parser.isSet(quiet));

    // Help and version are answered before a command is looked for or a directory opened, so they
    // work without an installed program or a settings file.
    if (parser.isSet(help) || parser.positionalArguments() == QStringList{QStringLiteral("help")}) {
        if (!r.json())
            r.raw((usageText(r) + u'\n').toUtf8());
        return r.finish(Done);
    }
    if (parser.isSet(version)) {
        r.line(QStringLiteral("zephlogo-cli ") + QStringLiteral(ZEPHLOGO_VERSION));
        r.object().insert(QStringLiteral("version"), QStringLiteral(ZEPHLOGO_VERSION));
        return r.finish(Done);
    }

    Asked asked;
    asked.options = &parser;
    asked.words = parser.positionalArguments();
    if (asked.words.isEmpty())
        return usageError(r.say(QStringLiteral("no command given"), QStringLiteral("コマンドがありません")));
    // Takes the command's name off the list, so that asked.words holds just its operands from here
    // on.
    const QString name = asked.words.takeFirst();
    const Command* command = commandNamed(name);
    if (!command)
        return usageError(
            r.say(QStringLiteral("unknown command %1"), QStringLiteral("不明なコマンド %1 です"))
                .arg(quoted(name)));
    r.object().insert(QStringLiteral("command"), name);

    // Only the command's own options go with it.
    QStringList own;
    for (const QCommandLineOption& option : command->options())
        own.append(option.names().first());
    // The parser knows the options of all commands together and accepts any of them, so a
    // misplaced one has to be caught here: "list --only startup" parses, but is refused if list
    // does not declare --only.
    for (const QString& option : commandOptions) {
        if (parser.isSet(option) && !own.contains(option))
            return usageError(
                r.say(QStringLiteral("--%1 does not go with %2"), QStringLiteral("--%1 は %2 には使えません"))
                    .arg(option, name));
    }

    // The kinds asked for by name, else all three.
    const QStringList kindWords = command->kindWords(asked);
    // Each word sets a flag, so naming a kind twice changes nothing and the order of the words is
    // lost. Spaces around a word are dropped, which allows "startup, shutdown" as one quoted
    // value.
    for (const QString& word : kindWords) {
        const std::optional<int> kind = kindOf(word.trimmed());
        if (!kind)
            return usageError(
                r.say(QStringLiteral("unknown kind %1 (kinds: startup, shutting-down, shutdown)"),
                      QStringLiteral("不明な種類 %1 です（種類: startup, shutting-down, shutdown）"))
                    .arg(quoted(word)));
        asked.kinds[*kind] = true;
    }
    // Remembered apart from the flags: naming all three kinds and naming none set the same flags,
    // but named tells a command whether the user asked for them.
    asked.named = !kindWords.isEmpty();
    if (!asked.named)
        asked.kinds = {true, true, true};
    // Runs once the kinds are settled, so the command can judge its words and kinds together. An
    // empty text means that it accepts them.
    if (const QString why = command->usage(asked, r); !why.isEmpty())
        return usageError(why);

    // A drive given for this run, named from where the command was given.
    QList<GivenDrive> given;
    if (parser.isSet(drive) && !parser.isSet(disk))
        return usageError(
            r.say(QStringLiteral("--drive goes with --disk: --drive A --disk FILE"),
                  QStringLiteral("--drive は --disk と共に使います: --drive A --disk ファイル")));
    if (parser.values(disk).size() > 1 || parser.values(drive).size() > 1)
        return usageError(r.say(QStringLiteral("--disk and --drive can be given once each"),
                                QStringLiteral("--disk と --drive は一度ずつしか指定出来ません")));
    if (parser.isSet(disk)) {
        const QString letter = parser.isSet(drive) ? parser.value(drive).trimmed() : QStringLiteral("C");
        // isLetter() also accepts letters beyond ASCII, such as é (U+00E9), so the upper limit is
        // needed to keep to A to Z. Lower case is accepted here and raised below.
        if (letter.size() != 1 || !letter.at(0).isLetter() || letter.at(0).unicode() > 0x7F)
            return usageError(r.say(QStringLiteral("--drive takes a drive letter, A to Z"),
                                    QStringLiteral("--drive にはドライブ文字（A から Z）を指定して下さい")));
        // The path is made absolute now because openProgramDir() changes the working directory; a
        // relative path resolved after that would point into the program directory.
        const QFileInfo target(parser.value(disk));
        if (!target.exists())
            return usageError(r.say(QStringLiteral("the disk %1 given with --disk does not exist"),
                                    QStringLiteral("--disk で指定したディスク %1 がありません"))
                                  .arg(parser.value(disk)));
        given.append({letter.at(0).toUpper(), target.absoluteFilePath()});
    }

    const int opened =
        openProgramDir(parser.isSet(programDir) ? parser.value(programDir) : host_.defaultProgramDir, given,
                       command->writesSettings(), command->readsDrives());
    if (opened != Done)
        return r.finish(opened);
    // A signal that came while the directory was being opened keeps the command from starting.
    // Done is just a placeholder then, as stopped() turns it into the signal's status.
    const int exit = stopRequested() == 0 ? command->run(*this, asked) : Done;
    cardsWritten();
    return r.finish(stopped(exit));
}

// Tells the user which cards canWrite() noted during the run. It must come after the command has
// returned, since the message says that the card may be taken out.
void Cli::cardsWritten()
{
    if (cards_.isEmpty())
        return;
    // Every change was flushed to the device before it counted as done, and nothing is
    // being written once the command has returned.
    report_.object().insert(QStringLiteral("cards_written_through"), QJsonArray::fromStringList(cards_));
    for (const QString& card : cards_)
        report_.line(report_
                         .say(QStringLiteral("%1 is written through: the card may be taken out now"),
                              QStringLiteral("%1 への書き込みは完了しました。カードを取り出せます"))
                         .arg(card));
}

// Gives the command's own status unless a stop was asked for, in which case 128 plus the signal
// number replaces it, as shells do: SIGINT, number 2, gives 130. The command's result is lost
// then, so its failures must already have been reported.
int Cli::stopped(int exit)
{
    const int signal = stopRequested();
    if (signal == 0)
        return exit;
    const QString name = signal == SIGINT    ? QStringLiteral("SIGINT")
                         : signal == SIGTERM ? QStringLiteral("SIGTERM")
                         : signal == SIGHUP  ? QStringLiteral("SIGHUP")
                                             : QString::number(signal);
    report_.error(
        report_
            .say(QStringLiteral("stopped by %1 between two files: each logo and backup is whole, "
                                "as it was or as the lines above say; run the command again to "
                                "finish it"),
                 QStringLiteral("%1 により、ファイルとファイルの間で中止しました。各ロゴとバックアップ"
                                "は壊れていません（元のまま、又は上の通り）。続きはもう一度コマンドを"
                                "実行して下さい"))
            .arg(name));
    return 128 + signal;
}

// Makes a program directory the one in use and loads the shared state from it. The steps depend on
// their order: the directory is checked, made canonical while a relative name still resolves from
// the caller's place, made current, given to the file layer, and only then read. Returns Done, or
// Failed with the error already reported.
int Cli::openProgramDir(const QString& dir, const QList<GivenDrive>& given, bool settingUp, bool readDrives)
{
    Report& r = report_;
    if (const std::optional<QString> why = host_.unusableProgramDir(dir)) {
        r.error(
            r.say(QStringLiteral("the program directory %1 cannot be used: %2 (give --program-dir the "
                                 "folder ZEPHLOGO is installed in)"),
                  QStringLiteral("プログラムディレクトリ %1 を使えません：%2（--program-dir には ZEPHLOGO "
                                 "を入れたフォルダを指定して下さい）"))
                .arg(dir, *why));
        return Failed;
    }
    const QString path = QFileInfo(dir).canonicalFilePath();
    programHostDir_ = path;
    r.object().insert(QStringLiteral("program_dir"), path);
    // Settings, catalogue and titles are bare names, read from the working directory as the
    // windows read them.
    QDir::setCurrent(path);
    host_.openFiles(path, given);
    resetShared();

    const QString settings = QDir(path).filePath(SettingsFileName);
    // Setting up writes the settings whole, whatever was there.
    if (settingUp)
        return Done;
    switch (ReadSettings()) {
    case ReadOutcome::NotOpened:
        // The failed open does not say why. An empty listing tells a missing file, which setup can
        // cure, from one that exists but cannot be read.
        if (fileSystem().listFiles(SettingsFileName).isEmpty())
            r.error(
                r.say(QStringLiteral("%1 is missing: choose the kind of PC with zephlogo-cli setup dosv (or "
                                     "setup pc98 DRIVE), or start zephlogo once"),
                      QStringLiteral("%1 がありません。zephlogo-cli setup dosv（又は setup pc98 ドライブ）で"
                                     "パソコンの種類を選ぶか、zephlogo を一度起動して下さい"))
                    .arg(settings));
        else
            r.error(
                r.say(QStringLiteral("%1 cannot be read"), QStringLiteral("%1 を読めません")).arg(settings));
        return Failed;
    case ReadOutcome::WrongFormat:
        r.error(r.say(QStringLiteral("%1 is not a settings file of this version"),
                      QStringLiteral("%1 はこの版の設定ファイルではありません"))
                    .arg(settings));
        return Failed;
    case ReadOutcome::Read:
        break;
    }
    // A killed run's work files are tidied as the windows' start-up tidies them; a command that
    // reads no drive keeps the Windows directory of the settings and leaves the drives alone.
    SettleSettings(readDrives);
    TidyWorkFiles(readDrives);
    ListCatalogue();
    ReadTitles();

    // Reported after the settings have been settled, so the JSON shows the boot drive and Windows
    // directory that the command will work with rather than what the file held.
    const SharedState& s = shared();
    r.object().insert(QStringLiteral("machine"),
                      s.isDosV() ? QStringLiteral("dosv") : QStringLiteral("pc98"));
    r.object().insert(QStringLiteral("boot_drive"), s.BootDrive.trimmed());
    r.object().insert(QStringLiteral("windows_dir"), s.WindowsDir);
    return Done;
}

// Finds the catalogue entries whose data file for this kind has exactly these bytes, by comparing
// SHA-256 digests. The first call for a kind reads that file of each entry; later calls use the
// kept digests. Identical files give several numbers, in ascending order, and no match gives an
// empty list.
QList<int> Cli::entriesWithContent(int kind, const QByteArray& bytes) const
{
    std::optional<QList<QByteArray>>& digests = dataDigests_[size_t(kind)];
    if (!digests) {
        digests.emplace();
        const FileSystem& fs = fileSystem();
        for (int i = 0; i < shared().LogoCount; ++i) {
            const std::optional<QByteArray> data = fs.readFile(dataFiles(shared().LogoFiles.at(i))[kind]);
            // An unreadable file still takes its place in the list, because position i stands for
            // entry i + 1. Its empty digest cannot equal a real one, which is 32 bytes long.
            digests->append(data ? QCryptographicHash::hash(*data, QCryptographicHash::Sha256)
                                 : QByteArray());
        }
    }
    const QByteArray wanted = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    QList<int> found;
    for (qsizetype i = 0; i < digests->size(); ++i) {
        if (digests->at(i) == wanted)
            found.append(int(i) + 1);
    }
    return found;
}

// Resolves what the user typed to an entry number, or reports an error and returns 0, which is no
// entry. It tries a number, then a file name, then an exact title, then a file name without .dat.
// The first that fits wins, so the order decides what an ambiguous text means.
int Cli::findEntry(const QString& text)
{
    Report& r = report_;
    const SharedState& s = shared();
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    // Text made of digits is settled here and never tried as a title or file: with 40 entries,
    // "95" is an error even if a logo has that title. A number too big for int fails the
    // conversion and gets the same message.
    if (number.match(text).hasMatch()) {
        bool ok = false;
        const int entry = text.toInt(&ok);
        if (ok && entry >= 1 && entry <= s.LogoCount)
            return entry;
        r.error(r.say(QStringLiteral("there is no entry %1: the catalogue has %2 (1 to %2)"),
                      QStringLiteral("%1 番のロゴはありません。カタログは %2 件（1 から %2）です"))
                    .arg(text)
                    .arg(s.LogoCount));
        return 0;
    }
    if (const int entry = entryOfFile(text))
        return entry;
    QList<int> found;
    for (int i = 0; i < s.LogoCount; ++i) {
        if (!s.LogoTitles.at(i).isEmpty() && s.LogoTitles.at(i) == text)
            found.append(i + 1);
    }
    if (found.size() == 1)
        return found.first();
    // The file's name without its extension, as scripts name an entry that keeps its meaning.
    if (const int entry = found.isEmpty() ? entryOfFile(text + QStringLiteral(".dat")) : 0)
        return entry;
    if (found.isEmpty()) {
        r.error(r.say(QStringLiteral("there is no entry titled %1 (zephlogo-cli list shows them)"),
                      QStringLiteral("タイトル %1 のロゴはありません（zephlogo-cli list で一覧できます）"))
                    .arg(quoted(text)));
        return 0;
    }
    QStringList numbers;
    for (int entry : found)
        numbers.append(QString::number(entry));
    r.error(r.say(QStringLiteral("the title %1 is that of entries %2: give the number"),
                  QStringLiteral("タイトル %1 のロゴは %2 番と複数あります。番号で指定して下さい"))
                .arg(quoted(text), numbers.join(QStringLiteral(", "))));
    return 0;
}

QString Cli::notReady(QChar drive) const
{
    return notReady(drive, fileSystem().driveState(drive));
}

// Prefers the file layer's own reason and falls back to a general sentence, so the result is never
// empty and can be put after a colon.
QString Cli::notReady(QChar drive, const FileSystem::DriveState& state) const
{
    return state.why.isEmpty() ? report_
                                     .say(QStringLiteral("drive %1: cannot be read"),
                                          QStringLiteral("ドライブ %1: を読めません"))
                                     .arg(QString(drive))
                               : state.why;
}

QString Cli::notFoundWindowsDir() const
{
    QString text = report_.say(
        QStringLiteral("no Windows directory was found (WinDir= in MSDOS.SYS, or C:\\WINDOWS)"),
        QStringLiteral("Windowsディレクトリが見つかりません（MSDOS.SYS の WinDir= 又は C:\\WINDOWS）"));
    // Where it is looked for first may be what is wrong.
    const FileSystem::DriveState c = fileSystem().driveState(u'C');
    // The reason is added only for an unreadable C: that is backed by a disk image. For a readable
    // C: the directory is simply not there, and the drive has nothing to explain.
    if (!c.readable && !c.diskImage.isEmpty() && !c.why.isEmpty())
        text += QStringLiteral(": ") + c.why;
    return text;
}

// Checks that the drives for these kinds can be reached and written before a command changes
// anything. The start-up logo needs the boot drive, the other two the Windows directory. On
// refusal the error is already reported and why holds the same text, so a caller should not report
// it again.
bool Cli::canWrite(const Kinds& kinds, QString* why)
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    const QString nothing =
        r.say(QStringLiteral("nothing was written"), QStringLiteral("何も書き込んでいません"));
    const auto refuse = [&](const QString& text) {
        *why = text;
        // A drive's own reason may already end with these words, and they should not be said
        // twice.
        if (!text.contains(nothing))
            *why += r.say(QStringLiteral("; "), QStringLiteral("。")) + nothing;
        r.error(*why);
        return false;
    };
    QList<QChar> drives;
    if (kinds[StartUpLogo]) {
        // Reads the first character, so the boot drive must not be an empty string when the
        // start-up logo is asked for.
        const QChar boot = s.BootDrive.at(0).toUpper();
        if (!fs.openDirectory(s.BootDrive + QStringLiteral(":\\"))) {
            const FileSystem::DriveState state = fs.driveState(boot);
            // A held drive's reason is a full message in itself, so it is passed on without "is
            // not ready" in front.
            if (state.held)
                return refuse(state.why);
            return refuse(r.say(QStringLiteral("the boot drive %1: is not ready: %2"),
                                QStringLiteral("起動ドライブ %1: の準備が出来ていません：%2"))
                              .arg(QString(boot), notReady(boot)));
        }
        drives.append(boot);
    }
    if (kinds[ShuttingDownLogo] || kinds[ShutDownLogo]) {
        if (s.WindowsDir.isEmpty())
            return refuse(notFoundWindowsDir());
        const QChar drive = s.WindowsDir.at(0).toUpper();
        // The drive letter is checked first because driveState() needs one. For a directory
        // without a letter, a default state stands in and the message names the directory.
        if (!hasDriveLetter(s.WindowsDir) || !fs.openDirectory(s.WindowsDir)) {
            const FileSystem::DriveState state =
                hasDriveLetter(s.WindowsDir) ? fs.driveState(drive) : FileSystem::DriveState{};
            if (state.held)
                return refuse(state.why);
            QString text = r.say(QStringLiteral("the Windows directory %1 cannot be opened"),
                                 QStringLiteral("Windowsディレクトリ %1 を開けません"))
                               .arg(s.WindowsDir);
            if (!state.readable && !state.why.isEmpty())
                text += r.say(QStringLiteral(": "), QStringLiteral("：")) + state.why;
            return refuse(text);
        }
        // Both letters are in upper case, so boot drive c and C:\WINDOWS give a single C to check,
        // not two.
        if (!drives.contains(drive))
            drives.append(drive);
    }
    // Held by another program (a running virtual machine), or a read-only disk: refused
    // before the first backup is written. Our own export of the disk never counts.
    QStringList cards;
    // Cards are gathered in a local list and kept only after the loop. If the first drive passes
    // and the second is refused, neither is noted as written through.
    for (const QChar drive : drives) {
        const FileSystem::DriveState state = fs.driveState(drive);
        if (!state.device.isEmpty())
            cards.append(state.diskImage);
        if (!state.writable)
            return refuse(state.why.isEmpty() ? r.say(QStringLiteral("drive %1: cannot be written"),
                                                      QStringLiteral("ドライブ %1: に書き込めません"))
                                                    .arg(QString(drive))
                                              : state.why);
    }
    for (const QString& card : cards) {
        // A command may check more than once in a run, so a card already noted is not added again
        // and is announced once.
        if (!cards_.contains(card))
            cards_.append(card);
    }
    return true;
}

// Decides whether something skipped counts against the run. A kind the user named is an error and
// gives false; one included by default is a mere note and gives true, so the caller can carry on
// as if it had succeeded.
bool Cli::leftOut(const QString& reason, bool named)
{
    // Asked for by name, it was not done.
    if (named)
        report_.error(reason);
    else
        report_.note(reason);
    return !named;
}

// The same check for commands that report a result for each kind. A refusal covers the whole
// request, so each kind asked for is marked failed with the same reason, even when just one drive
// was at fault. Entries of kinds not asked for are left as they were.
bool Cli::canWrite(const Kinds& kinds, std::array<QString, 3>* result, std::array<QString, 3>* reason)
{
    QString why;
    if (canWrite(kinds, &why))
        return true;
    for (int kind : LogoKinds) {
        if (kinds[kind]) {
            (*result)[kind] = QStringLiteral("failed");
            (*reason)[kind] = why;
        }
    }
    return false;
}
