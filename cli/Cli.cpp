#include "cli/Cli.h"

#include "core/Catalogue.h"
#include "core/DosPath.h"
#include "core/FileSystem.h"
#include "core/InstallOffer.h"
#include "core/Installation.h"
#include "core/Language.h"
#include "core/LogoPaths.h"
#include "core/RestoreBackup.h"
#include "core/Settings.h"
#include "core/SharedState.h"
#include "core/StartUp.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {
// The kinds' names on the command line and in the JSON object.
const std::array<QString, 3> KindIds = {QStringLiteral("startup"), QStringLiteral("shutting-down"),
                                        QStringLiteral("shutdown")};

// Fixes the choice of `random`, for tests.
const char* const SeedVariable = "ZEPHLOGO_CLI_SEED";

enum Exit { Done = 0, Failed = 1, Usage = 2 };

std::optional<int> kindOf(const QString& id)
{
    for (int kind : LogoKinds) {
        if (KindIds[kind] == id)
            return kind;
    }
    return std::nullopt;
}

QString quoted(const QString& text)
{
    return u'"' + text + u'"';
}

QString usageText(const Report& r)
{
    return r.say(
        QStringLiteral("Usage: zephlogo-cli COMMAND [OPTIONS]\n"
                       "\n"
                       "Commands:\n"
                       "  list                       the catalogue: number, title, data files\n"
                       "  status                     boot drive, Windows directory, installed logos and "
                       "backups\n"
                       "  install ENTRY              install a catalogue entry (its number, title or file)\n"
                       "      [--only KINDS] [--no-backup]\n"
                       "  random                     install an entry chosen at random\n"
                       "      [--exclude-current] [--only KINDS] [--no-backup]\n"
                       "  restore [KIND...]          put the backups back\n"
                       "  rotate install [ENTRY...]  a new logo at each boot, put in place by the machine's\n"
                       "      [--only KINDS]         own DOS (all entries when none is named)\n"
                       "  rotate remove              take the rotation out again\n"
                       "  rotate status              whether it is set up, its entries, which comes next\n"
                       "\n"
                       "KINDS: startup, shutting-down, shutdown (comma-separated)\n"
                       "\n"
                       "Options:\n"
                       "  --program-dir DIR          the program directory (default: the program's)\n"
                       "  --disk FILE                for this run, drive C: is this disk file (or folder)\n"
                       "  --drive LETTER             with --disk: that drive instead of C:\n"
                       "  --json                     one JSON object on standard output\n"
                       "  --quiet                    errors only\n"
                       "  --help, --version\n"
                       "\n"
                       "Exit status: 0 done, 1 something failed, 2 usage error."),
        QStringLiteral(
            "使い方: zephlogo-cli コマンド [オプション]\n"
            "\n"
            "コマンド:\n"
            "  list                       カタログの一覧（番号、タイトル、データファイル）\n"
            "  status                     起動ドライブ、Windowsディレクトリ、組み込まれているロゴ"
            "とバックアップ\n"
            "  install ENTRY              カタログのロゴを組み込む（番号、タイトル又はファイル名）\n"
            "      [--only 種類] [--no-backup]\n"
            "  random                     無作為に選んだロゴを組み込む\n"
            "      [--exclude-current] [--only 種類] [--no-backup]\n"
            "  restore [種類...]          バックアップから回復する\n"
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
            "終了コード: 0 完了、1 失敗あり、2 使い方の誤り"));
}

// A path as the user spells it: a program directory that no drive covers is a host folder.
QString shown(const QString& path)
{
    if (!path.startsWith(u'/'))
        return path;
    QString host = path;
    return host.replace(u'\\', u'/');
}

QJsonValue orNull(const QString& text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}
} // namespace

Cli::Cli(CliHost host) : host_(std::move(host))
{
    // The file layer's reasons in the language of the rest.
    setMessageLanguage(report_.japanese() ? Language::Japanese : Language::English);
}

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

QString Cli::kindName(int kind) const
{
    static const std::array<QString, 3> english = {QStringLiteral("start-up logo"),
                                                   QStringLiteral("shutting-down logo"),
                                                   QStringLiteral("shutdown logo")};
    static const std::array<QString, 3> japanese = {
        QStringLiteral("起動ロゴ"), QStringLiteral("終了処理中ロゴ"), QStringLiteral("終了ロゴ")};
    return report_.say(english.at(kind), japanese.at(kind));
}

QString Cli::entryLabel(int entry) const
{
    const QString& title = shared().LogoTitles.at(entry - 1);
    return QStringLiteral("%1 「%2」 (%3)")
        .arg(entry)
        .arg(title.isEmpty() ? report_.say(QStringLiteral("no title"), QStringLiteral("タイトル無し"))
                             : title,
             shared().LogoFiles.at(entry - 1));
}

namespace {
QJsonObject entryObject(int entry)
{
    const SharedState& s = shared();
    return {{QStringLiteral("number"), entry},
            {QStringLiteral("file"), s.LogoFiles.at(entry - 1)},
            {QStringLiteral("title"), s.LogoTitles.at(entry - 1)}};
}

QJsonValue entryValue(const QList<int>& entries)
{
    return entries.isEmpty() ? QJsonValue() : QJsonValue(entryObject(entries.first()));
}
} // namespace

int Cli::usageError(const QString& why)
{
    report_.error(why + report_.say(QStringLiteral(" (zephlogo-cli --help shows the usage)"),
                                    QStringLiteral("（使い方は zephlogo-cli --help）")));
    return report_.finish(Usage);
}

int Cli::run(const QStringList& arguments)
{
    Report& r = report_;
    r.object().insert(QStringLiteral("command"), QJsonValue());

    QCommandLineParser parser;
    const QCommandLineOption programDir(QStringLiteral("program-dir"), QString(), QStringLiteral("dir"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption only(QStringLiteral("only"), QString(), QStringLiteral("kinds"));
    const QCommandLineOption noBackup(QStringLiteral("no-backup"));
    const QCommandLineOption excludeCurrent(QStringLiteral("exclude-current"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption disk(QStringLiteral("disk"), QString(), QStringLiteral("file"));
    const QCommandLineOption drive(QStringLiteral("drive"), QString(), QStringLiteral("letter"));
    parser.addOptions({programDir, json, quiet, only, noBackup, excludeCurrent, help, version, disk, drive});

    if (!parser.parse(arguments)) {
        r.setJson(arguments.contains(QStringLiteral("--json")));
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString name =
                (unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + unknown.first();
            return usageError(
                r.say(QStringLiteral("unknown option %1"), QStringLiteral("不明なオプション %1 です"))
                    .arg(name));
        }
        for (const QString& name : {QStringLiteral("--program-dir"), QStringLiteral("--only"),
                                    QStringLiteral("--disk"), QStringLiteral("--drive")}) {
            if (arguments.last() == name)
                return usageError(
                    r.say(QStringLiteral("%1 needs a value"), QStringLiteral("%1 には値が必要です"))
                        .arg(name));
        }
        return usageError(parser.errorText());
    }
    r.setJson(parser.isSet(json));
    r.setQuiet(parser.isSet(quiet));

    if (parser.isSet(help) || parser.positionalArguments() == QStringList{QStringLiteral("help")}) {
        if (!r.json())
            std::fputs(qPrintable(usageText(r) + u'\n'), stdout);
        return r.finish(Done);
    }
    if (parser.isSet(version)) {
        r.line(QStringLiteral("zephlogo-cli ") + QStringLiteral(ZEPHLOGO_VERSION));
        r.object().insert(QStringLiteral("version"), QStringLiteral(ZEPHLOGO_VERSION));
        return r.finish(Done);
    }

    QStringList words = parser.positionalArguments();
    if (words.isEmpty())
        return usageError(r.say(QStringLiteral("no command given"), QStringLiteral("コマンドがありません")));
    const QString command = words.takeFirst();
    static const QStringList commands = {QStringLiteral("list"),    QStringLiteral("status"),
                                         QStringLiteral("install"), QStringLiteral("random"),
                                         QStringLiteral("restore"), QStringLiteral("rotate")};
    if (!commands.contains(command))
        return usageError(
            r.say(QStringLiteral("unknown command %1"), QStringLiteral("不明なコマンド %1 です"))
                .arg(quoted(command)));
    r.object().insert(QStringLiteral("command"), command);

    // Options that belong to some commands only.
    const bool installs = command == u"install" || command == u"random";
    const std::array<std::pair<const QCommandLineOption*, bool>, 3> belong = {
        {{&only, installs || command == u"rotate"},
         {&noBackup, installs},
         {&excludeCurrent, command == u"random"}}};
    for (const auto& option : belong) {
        if (parser.isSet(*option.first) && !option.second)
            return usageError(
                r.say(QStringLiteral("--%1 does not go with %2"), QStringLiteral("--%1 は %2 には使えません"))
                    .arg(option.first->names().first(), command));
    }

    // The kinds asked for: --only's list, restore's words, else all three.
    Kinds kinds{};
    QStringList kindWords;
    for (const QString& value : parser.values(only))
        kindWords += value.split(u',');
    if (command == u"restore")
        kindWords = words;
    for (const QString& word : kindWords) {
        const std::optional<int> kind = kindOf(word.trimmed());
        if (!kind)
            return usageError(
                r.say(QStringLiteral("unknown kind %1 (kinds: startup, shutting-down, shutdown)"),
                      QStringLiteral("不明な種類 %1 です（種類: startup, shutting-down, shutdown）"))
                    .arg(quoted(word)));
        kinds[*kind] = true;
    }
    const bool named = !kindWords.isEmpty();
    if (!named)
        kinds = {true, true, true};

    if (command == u"rotate") {
        if (const QString why = rotateUsage(words, parser.isSet(only), r); !why.isEmpty())
            return usageError(why);
    }
    const qsizetype wanted = command == u"install" ? 1 : 0;
    if (command != u"restore" && command != u"rotate" && words.size() != wanted) {
        if (words.size() < wanted)
            return usageError(
                r.say(QStringLiteral("install needs an entry: its number, title or file"),
                      QStringLiteral("install には組み込むロゴ（番号、タイトル又はファイル名）が必要です")));
        return usageError(
            r.say(QStringLiteral("unexpected %1 after %2"), QStringLiteral("%2 の後の %1 は不要です"))
                .arg(quoted(words.at(wanted)), command));
    }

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
        if (letter.size() != 1 || !letter.at(0).isLetter() || letter.at(0).unicode() > 0x7F)
            return usageError(r.say(QStringLiteral("--drive takes a drive letter, A to Z"),
                                    QStringLiteral("--drive にはドライブ文字（A から Z）を指定して下さい")));
        const QFileInfo target(parser.value(disk));
        if (!target.exists())
            return usageError(r.say(QStringLiteral("the disk %1 given with --disk does not exist"),
                                    QStringLiteral("--disk で指定したディスク %1 がありません"))
                                  .arg(parser.value(disk)));
        given.append({letter.at(0).toUpper(), target.absoluteFilePath()});
    }

    const int opened =
        openProgramDir(parser.isSet(programDir) ? parser.value(programDir) : host_.defaultProgramDir, given);
    if (opened != Done)
        return r.finish(opened);

    if (command == u"list")
        return r.finish(list());
    if (command == u"status")
        return r.finish(status());
    if (command == u"install")
        return r.finish(install(words.first(), kinds, named, parser.isSet(noBackup)));
    if (command == u"random")
        return r.finish(random(kinds, named, parser.isSet(noBackup), parser.isSet(excludeCurrent)));
    if (command == u"rotate")
        return r.finish(rotate(words, kinds));
    return r.finish(restore(kinds, named));
}

int Cli::openProgramDir(const QString& dir, const QList<GivenDrive>& given)
{
    Report& r = report_;
    const QFileInfo info(dir);
    if (!info.isDir()) {
        r.error(r.say(QStringLiteral("program directory %1 does not exist"),
                      QStringLiteral("プログラムディレクトリ %1 がありません"))
                    .arg(dir));
        return Usage;
    }
    const QString path = info.canonicalFilePath();
    programHostDir_ = path;
    r.object().insert(QStringLiteral("program_dir"), path);
    // Settings, catalogue and titles are bare names, read from the working directory as the
    // windows read them.
    QDir::setCurrent(path);
    host_.openFiles(path, given);
    resetShared();

    const QString settings = QDir(path).filePath(SettingsFileName);
    switch (ReadSettings()) {
    case ReadOutcome::NotOpened:
        if (fileSystem().listFiles(SettingsFileName).isEmpty())
            r.error(
                r.say(QStringLiteral("%1 is missing: start zephlogo once to choose the kind of PC"),
                      QStringLiteral("%1 がありません。zephlogo を一度起動してパソコンの種類を選んで下さい"))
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
    SettleSettings();
    TidyWorkFiles(); // a killed run's work files, as the windows' start-up tidies them
    ListCatalogue();
    ReadTitles();

    const SharedState& s = shared();
    r.object().insert(QStringLiteral("machine"),
                      s.isDosV() ? QStringLiteral("dosv") : QStringLiteral("pc98"));
    r.object().insert(QStringLiteral("boot_drive"), s.BootDrive.trimmed());
    r.object().insert(QStringLiteral("windows_dir"), s.WindowsDir);
    return Done;
}

QList<int> Cli::entriesWithContent(int kind, const QByteArray& bytes) const
{
    QList<int> found;
    const FileSystem& fs = fileSystem();
    for (int i = 0; i < shared().LogoCount; ++i) {
        const std::optional<QByteArray> data = fs.readFile(installFiles(shared().LogoFiles.at(i)).data[kind]);
        if (data && *data == bytes)
            found.append(i + 1);
    }
    return found;
}

int Cli::list()
{
    Report& r = report_;
    const SharedState& s = shared();
    const FileSystem& fs = fileSystem();
    QJsonArray entries;
    for (int entry = 1; entry <= s.LogoCount; ++entry) {
        const InstallFiles files = installFiles(s.LogoFiles.at(entry - 1));
        QJsonObject data;
        QStringList has;
        for (int kind : LogoKinds) {
            const bool present = fs.canOpen(files.data[kind]);
            data.insert(KindIds[kind], present);
            if (present)
                has.append(KindIds[kind]);
        }
        QJsonObject object = entryObject(entry);
        object.insert(QStringLiteral("data"), data);
        entries.append(object);
        r.line(entryLabel(entry) + QStringLiteral(": ") +
               (has.isEmpty() ? r.say(QStringLiteral("no data files"), QStringLiteral("データファイル無し"))
                              : has.join(QStringLiteral(", "))));
    }
    if (s.LogoCount == 0)
        r.note(r.say(QStringLiteral("the catalogue is empty"),
                     QStringLiteral("ロゴデータが組み込まれてません")));
    r.object().insert(QStringLiteral("entries"), entries);
    return Done;
}

int Cli::status()
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    const QChar boot = s.BootDrive.at(0).toUpper();
    const bool bootReady = fs.openDirectory(s.BootDrive + QStringLiteral(":\\")).has_value();
    const bool windowsReady = !s.WindowsDir.isEmpty() && fs.openDirectory(s.WindowsDir).has_value();
    // What each drive allows, asked once: for a disk image that is a whole look at it.
    const FileSystem::DriveState bootState = fs.driveState(boot);
    const QChar windowsDrive = hasDriveLetter(s.WindowsDir) ? s.WindowsDir.at(0).toUpper() : QChar();
    const FileSystem::DriveState windowsState = windowsDrive.isNull()  ? FileSystem::DriveState{}
                                                : windowsDrive == boot ? bootState
                                                                       : fs.driveState(windowsDrive);
    // Why a drive is not ready, or cannot be written now.
    const auto reasonFor = [&](QChar drive, bool ready, const FileSystem::DriveState& state) {
        if (!ready)
            return notReady(drive, state);
        return state.writable ? QString() : state.why;
    };
    const QString bootReason = reasonFor(boot, bootReady, bootState);
    QString windowsReason;
    if (s.WindowsDir.isEmpty())
        windowsReason = notFoundWindowsDir();
    else if (!windowsDrive.isNull())
        windowsReason = reasonFor(windowsDrive, windowsReady, windowsState);
    r.object().insert(QStringLiteral("boot_drive_ready"), bootReady);
    r.object().insert(QStringLiteral("boot_drive_reason"), bootReason);
    r.object().insert(QStringLiteral("windows_dir_found"), windowsReady);
    r.object().insert(QStringLiteral("windows_dir_reason"), windowsReason);
    // The disks that build on a drive's disk image, which is then only read.
    r.object().insert(QStringLiteral("boot_drive_dependants"),
                      QJsonArray::fromStringList(bootState.dependants));
    r.object().insert(QStringLiteral("windows_dir_dependants"),
                      QJsonArray::fromStringList(windowsState.dependants));
    const QString notReadyText = r.say(QStringLiteral("not ready"), QStringLiteral("準備が出来ていません"));
    const auto state = [&](bool ready, const QString& reason) {
        if (ready && reason.isEmpty())
            return QString();
        return QStringLiteral(" (") + (ready ? reason : notReadyText + QStringLiteral(": ") + reason) + u')';
    };
    r.line(r.say(QStringLiteral("Boot drive: "), QStringLiteral("起動ドライブ: ")) + s.BootDrive + u':' +
           state(bootReady, bootReason));
    r.line(r.say(QStringLiteral("Windows directory: "), QStringLiteral("Windowsディレクトリ: ")) +
           (s.WindowsDir.isEmpty() ? windowsReason : s.WindowsDir + state(windowsReady, windowsReason)));

    const QString programDir = fs.programDirectory();
    const auto describe = [&](int kind, const QString& path, bool usable, QJsonObject& object) {
        const QString where = path == backupPath(kind, programDir) ? shownProgramFile(path) : shown(path);
        const std::optional<QByteArray> bytes = usable ? fs.readFile(path) : std::nullopt;
        const QList<int> entries = bytes ? entriesWithContent(kind, *bytes) : QList<int>();
        object.insert(QStringLiteral("kind"), KindIds[kind]);
        object.insert(QStringLiteral("path"), orNull(usable ? where : QString()));
        object.insert(QStringLiteral("found"), bytes.has_value());
        object.insert(QStringLiteral("entry"), entryValue(entries));
        object.insert(QStringLiteral("own"), bytes && entries.isEmpty());
        QString what = !bytes              ? r.say(QStringLiteral("not found"), QStringLiteral("無し"))
                       : entries.isEmpty() ? r.say(QStringLiteral("own (not in the catalogue)"),
                                                   QStringLiteral("独自（カタログに無い）"))
                                           : r.say(QStringLiteral("entry "), QStringLiteral("カタログ ")) +
                                                 entryLabel(entries.first());
        return QStringLiteral("  %1: %2: %3").arg(kindName(kind), usable ? where : QStringLiteral("-"), what);
    };

    QJsonArray logos;
    QJsonArray backups;
    QStringList logoLines;
    QStringList backupLines;
    for (int kind : LogoKinds) {
        const QString installed = installedLogoPath(kind);
        const bool usable = kind == StartUpLogo || !s.WindowsDir.isEmpty();
        QJsonObject logo;
        logoLines.append(describe(kind, installed, usable, logo));
        logos.append(logo);

        const QString backup = backupPath(kind, programDir);
        QJsonObject object;
        QString line = describe(kind, backup, true, object);
        const bool itself = usable && fs.isSameFile(backup, installed);
        object.insert(QStringLiteral("is_installed"), itself);
        if (itself)
            line += r.say(QStringLiteral(" (the installed logo itself, not a backup)"),
                          QStringLiteral("（ﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのもの）"));
        backupLines.append(line);
        backups.append(object);
    }
    r.line(r.say(QStringLiteral("Installed logos:"), QStringLiteral("組み込まれているロゴ:")));
    for (const QString& line : logoLines)
        r.line(line);
    r.line(r.say(QStringLiteral("Backups:"), QStringLiteral("バックアップ:")));
    for (const QString& line : backupLines)
        r.line(line);
    r.object().insert(QStringLiteral("logos"), logos);
    r.object().insert(QStringLiteral("backups"), backups);
    QString rotation;
    r.object().insert(QStringLiteral("rotation"), rotationSummary(bootReady, &rotation));
    r.line(rotation);
    return Done;
}

int Cli::findEntry(const QString& text)
{
    Report& r = report_;
    const SharedState& s = shared();
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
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
    QList<int> found;
    for (int i = 0; i < s.LogoCount; ++i) {
        if (s.LogoFiles.at(i).compare(text, Qt::CaseInsensitive) == 0)
            return i + 1;
        if (!s.LogoTitles.at(i).isEmpty() && s.LogoTitles.at(i) == text)
            found.append(i + 1);
    }
    if (found.size() == 1)
        return found.first();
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
    if (!c.readable && !c.diskImage.isEmpty() && !c.why.isEmpty())
        text += QStringLiteral(": ") + c.why;
    return text;
}

bool Cli::canWrite(const Kinds& kinds, QString* why)
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    const QString nothing =
        r.say(QStringLiteral("nothing was written"), QStringLiteral("何も書き込んでいません"));
    const auto refuse = [&](const QString& text) {
        *why = text;
        if (!text.contains(nothing))
            *why += r.say(QStringLiteral("; "), QStringLiteral("。")) + nothing;
        r.error(*why);
        return false;
    };
    QList<QChar> drives;
    if (kinds[StartUpLogo]) {
        const QChar boot = s.BootDrive.at(0).toUpper();
        if (!fs.openDirectory(s.BootDrive + QStringLiteral(":\\"))) {
            const FileSystem::DriveState state = fs.driveState(boot);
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
        if (!drives.contains(drive))
            drives.append(drive);
    }
    // Held by another program (a running virtual machine), or a read-only disk: refused
    // before the first backup is written. Our own export of the disk never counts.
    for (const QChar drive : drives) {
        const FileSystem::DriveState state = fs.driveState(drive);
        if (!state.writable)
            return refuse(state.why.isEmpty() ? r.say(QStringLiteral("drive %1: cannot be written"),
                                                      QStringLiteral("ドライブ %1: に書き込めません"))
                                                    .arg(QString(drive))
                                              : state.why);
    }
    return true;
}

int Cli::install(const QString& entryText, const Kinds& kinds, bool named, bool noBackup)
{
    const int entry = findEntry(entryText);
    if (entry == 0)
        return Usage;
    return installEntry(entry, kinds, named, noBackup);
}

int Cli::installEntry(int entry, const Kinds& kinds, bool named, bool noBackup)
{
    Report& r = report_;
    const QString file = shared().LogoFiles.at(entry - 1);
    r.object().insert(QStringLiteral("entry"), entryObject(entry));
    const InstallOffer offer = installOffer(file);
    const InstallFiles files = installFiles(file);
    FileSystem& fs = fileSystem();

    InstallRequest request;
    std::array<QString, 3> result;
    std::array<QJsonValue, 3> backup;
    std::array<QString, 3> reason;
    const auto finish = [&](int exit) {
        QJsonArray results;
        for (int kind : LogoKinds)
            results.append(QJsonObject{{QStringLiteral("kind"), KindIds[kind]},
                                       {QStringLiteral("result"), result[kind]},
                                       {QStringLiteral("backup"), backup[kind]},
                                       {QStringLiteral("path"), shown(files.installed[kind])},
                                       {QStringLiteral("reason"), reason[kind]}});
        r.object().insert(QStringLiteral("kinds"), results);
        return exit;
    };

    QStringList missing;
    for (int kind : LogoKinds) {
        if (!kinds[kind]) {
            result[kind] = QStringLiteral("not_asked");
        } else if (!offer.hasData[kind]) {
            result[kind] = QStringLiteral("skipped");
            missing.append(dataFileName(kind, shared().MachineType, file));
        } else {
            request.change[kind] = true;
            request.backup[kind] = offer.backupNeeded[kind] && !noBackup;
        }
    }
    if (request.change == Kinds{}) {
        r.error(
            r.say(QStringLiteral("entry %1 has none of the logos asked for (%2); nothing was written"),
                  QStringLiteral("%1 番には指定された種類のロゴ（%2）がありません。何も書き込んでいません"))
                .arg(QString::number(entry), missing.join(QStringLiteral(", "))));
        return finish(Failed);
    }
    int exit = Done;
    for (int kind : LogoKinds) {
        if (result[kind] != u"skipped")
            continue;
        reason[kind] =
            r.say(QStringLiteral("entry %1 has no %2 (%3): skipped"),
                  QStringLiteral("%1 番には%2（%3）がありません。組み込みません"))
                .arg(QString::number(entry), kindName(kind), dataFileName(kind, shared().MachineType, file));
        if (!leftOut(reason[kind], named))
            exit = Failed;
    }
    if (!canWrite(request.change, &result, &reason))
        return finish(Failed);

    std::array<bool, 3> hadBackup{};
    for (int kind : LogoKinds)
        hadBackup[kind] = fs.canOpen(files.backup[kind]);
    const std::array<InstallOutcome, 3> outcome =
        InstallLogos(file, request, [&](int kind, const QString& because) { reason[kind] = because; });
    const auto failed = [&outcome](int kind) {
        return outcome[kind] == InstallOutcome::Failed || outcome[kind] == InstallOutcome::BackupAppeared;
    };

    r.line(r.say(QStringLiteral("Entry %1:"), QStringLiteral("%1:")).arg(entryLabel(entry)));
    for (int kind : LogoKinds) {
        QString backupText;
        if (request.change[kind]) {
            result[kind] = failed(kind) ? QStringLiteral("failed") : QStringLiteral("installed");
            if (outcome[kind] == InstallOutcome::BackupAppeared) {
                backup[kind] = QStringLiteral("kept");
            } else if (request.backup[kind]) {
                const bool taken = fs.canOpen(files.backup[kind]);
                backup[kind] = taken ? QStringLiteral("taken") : QStringLiteral("failed");
                backupText =
                    taken ? r.say(QStringLiteral("backup taken"), QStringLiteral("バックアップを取りました"))
                          : QString();
            } else if (hadBackup[kind]) {
                backup[kind] = QStringLiteral("kept");
                backupText = r.say(QStringLiteral("the backup there is kept"),
                                   QStringLiteral("既存のバックアップはそのまま"));
            } else if (noBackup) {
                backup[kind] = QStringLiteral("off");
                backupText = r.say(QStringLiteral("no backup (--no-backup)"),
                                   QStringLiteral("バックアップ無し（--no-backup）"));
            } else {
                backup[kind] = QStringLiteral("none");
                backupText = r.say(QStringLiteral("there was no logo to back up"),
                                   QStringLiteral("バックアップするロゴがありません"));
            }
        }
        if (failed(kind)) {
            exit = Failed;
            r.error(r.say(QStringLiteral("the backup or installation of the %1 failed (%2)"),
                          QStringLiteral("%1のバックアップ又は組み込みが失敗しました（%2）"))
                        .arg(kindName(kind), shown(files.installed[kind])) +
                    (reason[kind].isEmpty() ? QString() : QStringLiteral(": ") + reason[kind]));
        }
        QString text;
        if (result[kind] == u"installed")
            text = r.say(QStringLiteral("installed"), QStringLiteral("組み込みました")) +
                   (backupText.isEmpty() ? QString() : QStringLiteral("; ") + backupText);
        else if (result[kind] == u"skipped")
            text = r.say(QStringLiteral("skipped, no data file"), QStringLiteral("データファイル無し"));
        else if (result[kind] == u"failed")
            text = r.say(QStringLiteral("failed"), QStringLiteral("失敗"));
        if (!text.isEmpty())
            r.line(QStringLiteral("  %1: %2").arg(kindName(kind), text));
    }
    return finish(exit);
}

int Cli::random(const Kinds& kinds, bool named, bool noBackup, bool excludeCurrent)
{
    Report& r = report_;
    const SharedState& s = shared();
    FileSystem& fs = fileSystem();
    QList<int> candidates;
    for (int entry = 1; entry <= s.LogoCount; ++entry) {
        const InstallFiles files = installFiles(s.LogoFiles.at(entry - 1));
        for (int kind : LogoKinds) {
            if (kinds[kind] && fs.canOpen(files.data[kind])) {
                candidates.append(entry);
                break;
            }
        }
    }
    if (excludeCurrent) {
        // Every entry whose start-up logo is the one installed, were there two alike.
        if (const std::optional<QByteArray> current = fs.readFile(installedLogoPath(StartUpLogo))) {
            const QList<int> same = entriesWithContent(StartUpLogo, *current);
            candidates.removeIf([&same](int entry) { return same.contains(entry); });
        }
    }
    r.object().insert(QStringLiteral("candidates"), int(candidates.size()));
    if (candidates.isEmpty()) {
        r.error(r.say(QStringLiteral("there is no entry to choose from; nothing was written"),
                      QStringLiteral("選べるロゴがありません。何も書き込んでいません")));
        return Failed;
    }

    bool seeded = false;
    const quint32 seed = qEnvironmentVariable(SeedVariable).toUInt(&seeded);
    QRandomGenerator generator = seeded ? QRandomGenerator(seed) : QRandomGenerator::securelySeeded();
    const int entry = candidates.at(int(generator.bounded(quint32(candidates.size()))));
    return installEntry(entry, kinds, named, noBackup);
}

int Cli::restore(const Kinds& kinds, bool named)
{
    Report& r = report_;
    FileSystem& fs = fileSystem();
    const QString programDir = fs.programDirectory();
    Kinds restoring{};
    std::array<QString, 3> result;
    std::array<QString, 3> reason;
    const auto finish = [&](int exit) {
        QJsonArray results;
        for (int kind : LogoKinds)
            results.append(QJsonObject{{QStringLiteral("kind"), KindIds[kind]},
                                       {QStringLiteral("result"), result[kind]},
                                       {QStringLiteral("path"), shown(installedLogoPath(kind))},
                                       {QStringLiteral("reason"), reason[kind]}});
        r.object().insert(QStringLiteral("kinds"), results);
        return exit;
    };

    int exit = Done;
    for (int kind : LogoKinds) {
        if (!kinds[kind]) {
            result[kind] = QStringLiteral("not_asked");
            continue;
        }
        const QString backup = backupPath(kind, programDir);
        // As the backup window offers it: where the backup can be opened.
        if (fs.canOpen(backup)) {
            restoring[kind] = true;
            continue;
        }
        result[kind] = QStringLiteral("no_backup");
        reason[kind] = r.say(QStringLiteral("there is no backup of the %1 (%2)"),
                             QStringLiteral("%1のバックアップ（%2）がありません"))
                           .arg(kindName(kind), shownProgramFile(backup));
    }
    if (restoring == Kinds{}) {
        const auto asked = std::find(kinds.begin(), kinds.end(), true);
        r.error(std::count(kinds.begin(), kinds.end(), true) == 1
                    ? reason[asked - kinds.begin()]
                    : r.say(QStringLiteral("there are no backups to restore in %1"),
                            QStringLiteral("%1 に回復出来るバックアップがありません"))
                          .arg(shownProgramFile(programDir)));
        return finish(Failed);
    }
    for (int kind : LogoKinds) {
        if (result[kind] != u"no_backup")
            continue;
        if (!leftOut(reason[kind], named))
            exit = Failed;
    }
    if (!canWrite(restoring, &result, &reason))
        return finish(Failed);

    for (int kind : LogoKinds) {
        if (!restoring[kind])
            continue;
        const QString target = shown(installedLogoPath(kind));
        switch (RestoreBackup(kind, &reason[kind])) {
        case RestoreOutcome::Restored:
            result[kind] = QStringLiteral("restored");
            r.line(r.say(QStringLiteral("%1: restored %2"), QStringLiteral("%1: %2 を回復しました"))
                       .arg(kindName(kind), target));
            break;
        case RestoreOutcome::BackupIsInstalled:
            result[kind] = QStringLiteral("is_installed");
            reason[kind] =
                r.say(QStringLiteral("%1 is not a backup but the installed logo itself: nothing to restore"),
                      QStringLiteral("%1はﾊﾞｯｸｱｯﾌﾟではなく組み込まれているロゴそのものです。回復の必要はあり"
                                     "ません"))
                    .arg(logoFileName(kind));
            r.error(reason[kind]);
            exit = Failed;
            break;
        case RestoreOutcome::NoWindowsDirectory:
            reason[kind] = notFoundWindowsDir();
            [[fallthrough]];
        case RestoreOutcome::Failed:
            result[kind] = QStringLiteral("failed");
            r.error(
                r.say(QStringLiteral("%1 could not be restored"), QStringLiteral("%1を回復出来ませんでした"))
                    .arg(target) +
                (reason[kind].isEmpty() ? QString() : QStringLiteral(": ") + reason[kind]));
            exit = Failed;
            break;
        }
    }
    return finish(exit);
}

bool Cli::leftOut(const QString& reason, bool named)
{
    // Asked for by name, it was not done.
    if (named)
        report_.error(reason);
    else
        report_.note(reason);
    return !named;
}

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
