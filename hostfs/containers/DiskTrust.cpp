// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/containers/DiskTrust.h"

#include "core/Language.h"
#include "hostfs/containers/Dependants.h"
#include "hostfs/diskfile/DiskImage.h"
#include "hostfs/process/Sandbox.h"
#include "hostfs/process/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using Verdict = DiskVetting::Verdict;

constexpr int MaxChain = 16;
constexpr int MaxExtents = 64;
constexpr qint64 LookMs = 10000;
// What the windows and the CLI can take: the emulators' formats and raw data.
const QStringList Supported = {QStringLiteral("raw"),  QStringLiteral("qcow2"), QStringLiteral("vdi"),
                               QStringLiteral("vmdk"), QStringLiteral("vpc"),   QStringLiteral("vhdx")};
// Formats whose image can name a base.
const QStringList WithBases = {QStringLiteral("qcow2"), QStringLiteral("vmdk")};

DiskVetting failed(Verdict verdict, const QString& why)
{
    DiskVetting v;
    v.verdict = verdict;
    v.why = why;
    return v;
}

// The file as it is now, for telling whether it is still the one looked at; empty when it
// cannot be looked at.
QString identityNow(const QString& file)
{
    struct stat s {};
    return ::stat(QFile::encodeName(file).constData(), &s) == 0 ? fileIdentity(s) : QString();
}

// Every file of the chain is still the one looked at.
bool unchanged(const DiskChain& chain)
{
    for (const DiskChain::Node& node : chain.nodes) {
        if (identityNow(node.file) != node.identity)
            return false;
    }
    for (qsizetype i = 0; i < chain.extents.size(); ++i) {
        if (chain.extentIdentities[i].isEmpty() || identityNow(chain.extents[i]) != chain.extentIdentities[i])
            return false;
    }
    return true;
}

DiskVetting changedMeanwhile(const QString& disk)
{
    return failed(Verdict::NoAnswer,
                  Message(QStringLiteral("the disk file %1 or a file of it was changed, moved or replaced "
                                         "while ZEPHLOGO looked at it: try again once nothing else "
                                         "changes it"),
                          QStringLiteral("ディスクイメージ %1 又はその一部のファイルが、調べている間に変更・"
                                         "移動・置き換えされました。他から変更されなくなってからやり直して"
                                         "下さい"))
                      .arg(disk));
}

// `advice` says what to do instead; by default, to use a disk of local files beside it.
DiskVetting refused(const QString& disk, const QString& detail, std::optional<QString> advice = std::nullopt)
{
    if (!advice)
        advice = localized(QStringLiteral("use a disk whose files are all local files beside it"),
                           QStringLiteral("手元のファイルだけで出来たディスクを使って下さい"));
    const Message refusal =
        Message(QStringLiteral("the disk file %1 is refused for safety, and nothing it names was opened: %2"),
                QStringLiteral(
                    "ディスクイメージ %1 は安全のため使いません。それが指すものは何も開いていません（%2）。"))
            .arg(disk, detail);
    if (advice->isEmpty())
        return failed(Verdict::Refused, refusal);
    return failed(Verdict::Refused,
                  Message(QStringLiteral("%1; %2"), QStringLiteral("%1%2")).arg(refusal, *advice));
}

// A name of the disk's folder that is a link to what lies outside it: the words for it.
QString linkOut(const QString& name, const QString& target)
{
    return Message(QStringLiteral("it names %1, a symbolic link in the disk's folder to %2, which lies "
                                  "outside its own folder; put the file itself in place of the link"),
                   QStringLiteral("%1 を指していますが、それはディスクのフォルダの外の %2 へのシンボリック"
                                  "リンクです。リンクの代わりにファイルそのものを置いて下さい"))
        .arg(name, target);
}

// The VMDK descriptor beside a file that names it as one of its extents: the file is only a
// piece of that disk. Empty when none does.
QString descriptorNaming(const QString& file)
{
    const QFileInfo info(file);
    const QByteArray quoted = '"' + QFile::encodeName(info.fileName()) + '"';
    QDir dir(info.absolutePath());
    const QFileInfoList beside = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    int looked = 0;
    for (const QFileInfo& other : beside) {
        if (++looked > 1024)
            break;
        if (other.fileName() == info.fileName() || other.size() > 65536 || !other.isFile() ||
            other.isSymLink())
            continue;
        QFile f(other.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.read(65536);
        if (text.startsWith("# Disk DescriptorFile") && text.contains(quoted))
            return other.filePath();
    }
    return {};
}

// The system, not our sandbox, keeps the user from reading a file of the disk.
bool unreadable(const QString& file)
{
    return ::faccessat(AT_FDCWD, QFile::encodeName(file).constData(), R_OK, AT_EACCESS) != 0 &&
           (errno == EACCES || errno == EPERM);
}

DiskVetting cannotRead(const QString& disk, const QString& file)
{
    if (file == disk)
        return failed(Verdict::NotADisk,
                      Message(QStringLiteral("the disk file %1 cannot be read: permission denied (ls -l "
                                             "shows who may read it)"),
                              QStringLiteral("ディスクイメージ %1 を読めません（アクセス権がありません。"
                                             "ls -l で誰が読めるか確かめて下さい）"))
                          .arg(disk));
    return failed(Verdict::NotADisk,
                  Message(QStringLiteral("the disk file %1 needs %2, which cannot be read: permission "
                                         "denied (ls -l shows who may read it)"),
                          QStringLiteral("ディスクイメージ %1 が使う %2 を読めません（アクセス権があり"
                                         "ません。ls -l で誰が読めるか確かめて下さい）"))
                      .arg(disk, file));
}

QDeadlineTimer within(QDeadlineTimer deadline, qint64 ms)
{
    return deadline.remainingTime() < 0 || deadline.remainingTime() > ms ? QDeadlineTimer(ms) : deadline;
}

QString canonical(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString folderOf(const QString& canonicalFile)
{
    return QFileInfo(canonicalFile).absolutePath();
}

// A VMDK names its extents in a descriptor; only a sandbox keeps qemu-img from opening them
// while it looks.
bool looksLikeVmdk(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(64);
    return head.startsWith("KDMV") || head.startsWith("COWD") || head.startsWith("# Disk DescriptorFile");
}

// The file a sandboxed qemu-img wanted and was not let open: "Could not open 'X': Permission
// denied", the innermost one.
std::optional<QString> deniedFile(const QByteArray& err)
{
    const QString text = QString::fromUtf8(err);
    const QString tail = QStringLiteral("': Permission denied");
    const qsizetype end = text.lastIndexOf(tail);
    if (end < 0)
        return std::nullopt;
    const QString head = QStringLiteral("Could not open '");
    const qsizetype start = text.lastIndexOf(head, end);
    if (start < 0)
        return std::nullopt;
    return text.mid(start + head.size(), end - start - head.size());
}

struct Look {
    std::optional<QJsonObject> info;
    DiskVetting failure;
};

// qemu-img's view of one file of the chain, never of its base. In the sandbox it may read
// the file itself and, one by one, those of its own folder that it asks for, when they are
// regular files.
// Why qemu-img may not be let read `wanted`, a file that `file` names and the sandbox kept it
// from; nothing when it may, as one more file of the disk's own folder.
std::optional<DiskVetting> refusedToReach(const QString& disk, const QString& file, const QString& wanted,
                                          const QStringList& readable)
{
    const QString target = canonical(wanted);
    if (const std::optional<QString> what = notARegularFile(wanted))
        return refused(disk, Message(QStringLiteral("it names %1, which is %2"),
                                     QStringLiteral("%1 を指していますが、それは%2です"))
                                 .arg(wanted, *what));
    if (folderOf(target) != folderOf(file) && QFileInfo(wanted).absolutePath() == folderOf(file))
        return refused(disk, linkOut(wanted, target), QString());
    if (folderOf(target) != folderOf(file))
        return refused(disk, Message(QStringLiteral("it names %1, outside its own folder"),
                                     QStringLiteral("自分のフォルダの外の %1 を指しています"))
                                 .arg(wanted));
    if (readable.contains(target) || unreadable(target))
        return cannotRead(disk, target);
    return std::nullopt;
}

// A VMDK looked at without a sandbox could name any file as its data.
DiskVetting vmdkUnsandboxed(const QString& disk)
{
    return refused(
        disk,
        localized(QStringLiteral("a VMDK can name any file as its data, and this system's kernel "
                                 "offers no Landlock sandbox to look at one safely; convert it on "
                                 "a machine that does (qemu-img convert -O qcow2)"),
                  QStringLiteral("VMDKは任意のファイルをデータとして指定出来ますが、このシステムの"
                                 "カーネルには安全に調べるためのLandlockがありません。Landlockのある"
                                 "マシンで qemu-img convert -O qcow2 で変換して下さい")),
        QString());
}

// One `qemu-img info` of the file, in a sandbox that lets it read `readable` alone.
ToolRunner::Result infoOf(const QString& file, const QString& format, const QStringList& readable,
                          bool sandboxed, QDeadlineTimer deadline)
{
    std::optional<Sandbox> sandbox;
    if (sandboxed)
        sandbox.emplace(readable, QStringLiteral("qemu-img"));
    QStringList args{QStringLiteral("info"), QStringLiteral("--output=json"), QStringLiteral("-U")};
    if (!format.isEmpty())
        args << QStringLiteral("-f") << format;
    args << QStringLiteral("--") << file;
    ToolRunner::Options options;
    options.deadline = within(deadline, LookMs);
    options.sandbox = sandbox ? &*sandbox : nullptr;
    return ToolRunner::run(QStringLiteral("qemu-img"), args, QProcessEnvironment::systemEnvironment(),
                           options);
}

DiskVetting noAnswerAbout(const QString& file)
{
    return failed(
        Verdict::NoAnswer,
        Message(QStringLiteral("qemu-img did not answer in time while looking at %1; a file it names "
                               "may be a FIFO or a network path, or the machine is very busy"),
                QStringLiteral("%1 を調べる qemu-img が時間内に応答しませんでした。指定されたファイル"
                               "がFIFOやネットワーク上にあるか、マシンが非常に忙しい可能性があります"))
            .arg(file));
}

DiskVetting unopenable(const QString& file, const ToolRunner::Result& r)
{
    return failed(
        Verdict::Damaged,
        Message(QStringLiteral("QEMU cannot open the disk file %1 (%2); it may be damaged or cut short"),
                QStringLiteral("ディスクイメージ %1 を QEMU で開けません（%2）。壊れているか、途中で"
                               "切れている可能性があります"))
            .arg(file, r.failure()));
}

Look lookAt(const QString& file, const QString& format, const QString& disk, QDeadlineTimer deadline)
{
    Look look;
    if (unreadable(file)) {
        look.failure = cannotRead(disk, file);
        return look;
    }
    const bool sandboxed = Sandbox::available();
    if (!sandboxed && looksLikeVmdk(file)) {
        look.failure = vmdkUnsandboxed(disk);
        return look;
    }
    // Each file the sandbox refused, and that the disk may name, is let in for the next try.
    QStringList readable{file};
    for (int tries = 0; tries <= MaxExtents; ++tries) {
        const ToolRunner::Result r = infoOf(file, format, readable, sandboxed, deadline);
        if (!r.started) {
            look.failure = failed(Verdict::NotADisk, r.failure());
            look.failure.withoutQemu = true;
            return look;
        }
        if (r.timedOut) {
            look.failure = noAnswerAbout(file);
            return look;
        }
        if (r.ok()) {
            const QJsonDocument doc = QJsonDocument::fromJson(r.out);
            if (doc.isObject()) {
                look.info = doc.object();
                return look;
            }
        }
        const std::optional<QString> wanted = sandboxed ? deniedFile(r.err) : std::nullopt;
        if (!wanted) {
            look.failure = unopenable(file, r);
            return look;
        }
        if (std::optional<DiskVetting> no = refusedToReach(disk, file, *wanted, readable)) {
            look.failure = *no;
            return look;
        }
        readable.append(canonical(*wanted));
    }
    look.failure =
        refused(disk, localized(QStringLiteral("it names more files than a disk needs"),
                                QStringLiteral("ディスクに必要な数より多くのファイルを指しています")));
    return look;
}

QString whatIs(mode_t mode)
{
    if (S_ISFIFO(mode))
        return localized(QStringLiteral("a FIFO"), QStringLiteral("FIFO"));
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return localized(QStringLiteral("a device"), QStringLiteral("デバイス"));
    if (S_ISSOCK(mode))
        return localized(QStringLiteral("a socket"), QStringLiteral("ソケット"));
    if (S_ISDIR(mode))
        return localized(QStringLiteral("a folder"), QStringLiteral("フォルダ"));
    return localized(QStringLiteral("not a regular file"), QStringLiteral("通常のファイル以外"));
}
} // namespace

bool hasProtocol(const QString& name)
{
    for (const QChar c : name) {
        if (c == u'/')
            return false;
        if (c == u':')
            return true;
    }
    return false;
}

std::optional<QString> notARegularFile(const QString& path)
{
    struct stat s {};
    if (::stat(QFile::encodeName(path).constData(), &s) != 0)
        return localized(QStringLiteral("missing"), QStringLiteral("存在しないファイル"));
    if (S_ISREG(s.st_mode))
        return std::nullopt;
    return whatIs(s.st_mode);
}

Outcome<QJsonObject, DiskVetting> diskInfo(const QString& file, QDeadlineTimer deadline)
{
    Look look = lookAt(file, QString(), file, deadline);
    if (!look.info)
        return Outcome<QJsonObject, DiskVetting>::failure(look.failure);
    return *look.info;
}

QStringList DiskChain::files() const
{
    QStringList all;
    for (const Node& n : nodes)
        all.append(n.file);
    return all + extents;
}

QStringList DiskChain::writtenFiles() const
{
    return QStringList{nodes.first().file} + extents;
}

bool DiskChain::holds(const struct stat& s) const
{
    // The file itself: device and inode, the start of its identity.
    const QString inode = QStringLiteral("%1:%2:").arg(s.st_dev).arg(s.st_ino);
    for (const Node& n : nodes) {
        if (n.identity.startsWith(inode))
            return true;
    }
    return std::any_of(extentIdentities.cbegin(), extentIdentities.cend(),
                       [&inode](const QString& identity) { return identity.startsWith(inode); });
}

QJsonObject DiskChain::blockdev(bool readOnly, const QHash<QString, QString>& openAs) const
{
    QJsonValue below = QJsonValue::Null;
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        const bool ro = readOnly || i > 0;
        QJsonObject file{{QStringLiteral("driver"), QStringLiteral("file")},
                         {QStringLiteral("filename"), openAs.value(nodes[i].file, nodes[i].file)},
                         {QStringLiteral("read-only"), ro}};
        QJsonObject node{{QStringLiteral("driver"), nodes[i].format}, {QStringLiteral("read-only"), ro}};
        if (readOnly) {
            // Read beside a running machine without taking QEMU's lock, which it holds.
            file.insert(QStringLiteral("force-share"), true);
            node.insert(QStringLiteral("force-share"), true);
        }
        node.insert(QStringLiteral("file"), file);
        if (WithBases.contains(nodes[i].format))
            node.insert(QStringLiteral("backing"), below);
        below = node;
    }
    return below.toObject();
}

// Why the chain may not go on to `file`, before it is looked at; nothing when it may.
std::optional<DiskVetting> refusedBeforeLook(const QString& disk, const QString& file, const DiskChain& chain,
                                             QSet<QString>* seen)
{
    if (chain.nodes.size() >= MaxChain)
        return refused(disk, Message(QStringLiteral("its chain of base images is longer than %1"),
                                     QStringLiteral("ベースイメージの連鎖が %1 より長いです"))
                                 .arg(MaxChain));
    if (seen->contains(file))
        return refused(disk, Message(QStringLiteral("its chain of base images loops back to %1"),
                                     QStringLiteral("ベースイメージの連鎖が %1 に戻っています"))
                                 .arg(file));
    seen->insert(file);
    if (const QString differencing = differencingDisk(file); !differencing.isEmpty())
        return failed(Verdict::Unsupported, differencing);
    // A piece of a split or flat VMDK reads as some other disk, or as none.
    if (chain.nodes.isEmpty() && file.endsWith(u".vmdk", Qt::CaseInsensitive)) {
        if (const QString whole = descriptorNaming(file); !whole.isEmpty())
            return failed(Verdict::NotADisk,
                          Message(QStringLiteral("the file %1 is only one piece of the VMDK disk %2, "
                                                 "which names it as one of its extents: use %2 instead"),
                                  QStringLiteral("ファイル %1 は VMDK ディスク %2 の一部（エクステント）"
                                                 "に過ぎません。代わりに %2 を使って下さい"))
                              .arg(file, whole));
    }
    return std::nullopt;
}

// Why a file of the format qemu-img found may not be opened; nothing when it may.
std::optional<DiskVetting> refusedFormat(const QString& disk, const QString& file, const QJsonObject& info)
{
    const QString found = info.value(u"format").toString();
    if (found == u"luks" || info.value(u"encrypted").toBool())
        return failed(Verdict::Encrypted,
                      Message(QStringLiteral("the disk file %1 is encrypted, and ZEPHLOGO cannot open "
                                             "encrypted disks; decrypt a copy with qemu-img convert"),
                              QStringLiteral("ディスクイメージ %1 は暗号化されているので開けません。"
                                             "qemu-img convert で暗号化の無いコピーを作って下さい"))
                          .arg(file));
    if (!Supported.contains(found))
        return failed(
            Verdict::Unsupported,
            Message(QStringLiteral("the disk file %1 is a %2 image, which ZEPHLOGO does not open "
                                   "(raw, qcow2, VDI, VMDK, VHD, VHDX); convert it with qemu-img "
                                   "convert -O qcow2"),
                    QStringLiteral("ディスクイメージ %1 は %2 形式なので開けません（使えるのは raw、"
                                   "qcow2、VDI、VMDK、VHD、VHDX）。qemu-img convert -O qcow2 で"
                                   "変換して下さい"))
                .arg(file, found));
    const QJsonObject data = info.value(u"format-specific").toObject().value(u"data").toObject();
    if (data.contains(u"data-file"))
        return refused(
            disk,
            Message(QStringLiteral("%1 keeps its data in the external file %2, which QEMU would write "
                                   "wherever it lies"),
                    QStringLiteral("%1 はデータを外部ファイル %2 に置いています（QEMU はそれがどこに"
                                   "あっても書き込みます）"))
                .arg(file, data.value(u"data-file").toString()),
            Message(QStringLiteral("make a disk that holds its own data with qemu-img convert -O qcow2 "
                                   "%1 NEW.qcow2, and use that"),
                    QStringLiteral("qemu-img convert -O qcow2 %1 新しい名前.qcow2 でデータを自分で持つ"
                                   "ディスクを作り、それを使って下さい"))
                .arg(file));
    return std::nullopt;
}

// The extents of a VMDK, each in the disk's own folder and named once, added to the chain;
// why not, when they may not be opened.
std::optional<DiskVetting> addExtents(const QString& disk, const QString& file, const QJsonObject& data,
                                      DiskChain* chain)
{
    QStringList ownExtents;
    for (const QJsonValue& extent : data.value(u"extents").toArray()) {
        const QString name = extent.toObject().value(u"filename").toString();
        if (name.isEmpty())
            continue;
        const QString target = canonical(name);
        if (const std::optional<QString> what = notARegularFile(name))
            return refused(disk, Message(QStringLiteral("its extent %1 is %2"),
                                         QStringLiteral("エクステント %1 は%2です"))
                                     .arg(name, *what));
        if (folderOf(target) != folderOf(file) && QFileInfo(name).absolutePath() == folderOf(file))
            return refused(disk, linkOut(name, target), QString());
        if (folderOf(target) != folderOf(file))
            return refused(disk, Message(QStringLiteral("its extent %1 lies outside its own folder"),
                                         QStringLiteral("エクステント %1 が自分のフォルダの外にあります"))
                                     .arg(name));
        // QEMU opens each extent by itself: one file twice stands in its own way.
        if (ownExtents.contains(target))
            return failed(Verdict::Damaged,
                          Message(QStringLiteral("the VMDK disk %1 names the file %2 as more than one of "
                                                 "its extents, so its descriptor is damaged; use a "
                                                 "backup of the disk"),
                                  QStringLiteral("VMDK ディスク %1 はファイル %2 を複数のエクステントとして"
                                                 "指しているので、記述ファイルが壊れています。ディスクの"
                                                 "バックアップを使って下さい"))
                              .arg(file, target));
        ownExtents.append(target);
        if (target != file && !chain->extents.contains(target)) {
            chain->extents.append(target);
            chain->extentIdentities.append(identityNow(target));
        }
    }
    return std::nullopt;
}

namespace {
// Why the base a disk names may not be opened by that name: a description or a network name.
std::optional<DiskVetting> refusedBaseName(const QString& disk, const QString& named, const QString& base)
{
    if (named.startsWith(u"json:") || base.startsWith(u"json:"))
        return refused(disk,
                       localized(QStringLiteral("its base image is given as a json: description, which "
                                                "can name network servers and devices"),
                                 QStringLiteral("ベースイメージが json: の記述で指定されています（ネット"
                                                "ワーク上のサーバーやデバイスを指せます）")));
    if (hasProtocol(named) || hasProtocol(base))
        return refused(disk, Message(QStringLiteral("its base image %1 is a network or protocol name, not "
                                                    "a local file"),
                                     QStringLiteral("ベースイメージ %1 はローカルのファイルではなく、"
                                                    "ネットワーク等の名前です"))
                                 .arg(named));
    return std::nullopt;
}

// Why the base's stated format may not open it: none stated, or no disk format's.
std::optional<DiskVetting> refusedBaseFormat(const QString& disk, const QString& file, const QString& named,
                                             const QString& baseFormat)
{
    if (baseFormat.isEmpty())
        return refused(disk,
                       Message(QStringLiteral("its base image %1 has no stated format, and guessing "
                                              "it is unsafe; state it with qemu-img rebase -u -b %1 "
                                              "-F FORMAT %2"),
                               QStringLiteral("ベースイメージ %1 の形式が記録されていません（推測は安"
                                              "全ではありません）。qemu-img rebase -u -b %1 -F 形式 "
                                              "%2 で記録して下さい"))
                           .arg(named, file),
                       QString());
    // The stated format picks QEMU's driver for the base: only a disk format's may open it.
    if (!Supported.contains(baseFormat))
        return refused(disk, Message(QStringLiteral("its base image %1 is stated to be of the format %2, "
                                                    "which is no disk format (raw, qcow2, VDI, VMDK, VHD, "
                                                    "VHDX)"),
                                     QStringLiteral("ベースイメージ %1 の形式が %2 と記録されていますが、"
                                                    "それはディスクの形式ではありません（使えるのは raw、"
                                                    "qcow2、VDI、VMDK、VHD、VHDX）"))
                                 .arg(named, baseFormat));
    return std::nullopt;
}

// Why the base file found, `following`, may not be used: missing, no regular file, or raw data
// that hold no disk.
std::optional<DiskVetting> refusedBaseFile(const QString& disk, const QString& file, const QString& base,
                                           const QString& following, const QString& baseFormat)
{
    if (following.isEmpty())
        return failed(Verdict::NotADisk,
                      Message(QStringLiteral("the base image %1 of the disk file %2 is missing"),
                              QStringLiteral("ディスクイメージ %2 のベースイメージ %1 がありません"))
                          .arg(base, file));
    if (const std::optional<QString> what = notARegularFile(following))
        return refused(disk, Message(QStringLiteral("its base image %1 is %2"),
                                     QStringLiteral("ベースイメージ %1 は%2です"))
                                 .arg(base, *what));
    // QEMU's driver checks a container's header; raw data have none, so any file passes.
    // One the user cannot read is told as such when it is looked at.
    if (baseFormat == u"raw" && !unreadable(following) && !showsRawDisk(following))
        return failed(
            Verdict::Refused,
            Message(QStringLiteral("the disk file %1 is refused for safety: its base image %2 holds no "
                                   "disk (no partition table and no FAT boot sector at its start, "
                                   "or a size no disk has), so it may be any other file; nothing of "
                                   "it was read into the disk. Use the disk with the base it was "
                                   "made on (qemu-img rebase -u -b BASE -F raw %3)"),
                    QStringLiteral("ディスクイメージ %1 は安全のため使いません。ベースイメージ %2 は"
                                   "ディスクではありません（先頭にパーティションテーブルも FAT "
                                   "ブートセクタも無いか、ディスクにありえない大きさです）。他の"
                                   "ファイルかもしれません。その内容は何も読み込んでいません。作成"
                                   "時のベースと組み合わせて下さい（qemu-img rebase -u -b ベース "
                                   "-F raw %3）"))
                .arg(disk, following, file));
    return std::nullopt;
}
} // namespace

// The base image that `file` names, canonical, and its stated format; `next` empty when it
// names none; why not, when it may not be opened.
std::optional<DiskVetting> baseOf(const QString& disk, const QString& file, const QJsonObject& info,
                                  QString* next, QString* format)
{
    next->clear();
    QString base = info.value(u"full-backing-filename").toString();
    const QString named = info.value(u"backing-filename").toString();
    if (base.isEmpty())
        base = named;
    if (base.isEmpty())
        return std::nullopt;
    if (std::optional<DiskVetting> no = refusedBaseName(disk, named, base))
        return no;
    const QString baseFormat = info.value(u"backing-filename-format").toString();
    if (std::optional<DiskVetting> no = refusedBaseFormat(disk, file, named, baseFormat))
        return no;
    const QString following = canonical(base);
    if (std::optional<DiskVetting> no = refusedBaseFile(disk, file, base, following, baseFormat))
        return no;
    *next = following;
    *format = baseFormat;
    return std::nullopt;
}

// A container's own consistency check: a container cut short or pointing past its end opens,
// and reads zeros there. Nothing when it passes.
std::optional<DiskVetting> checkContainer(const QString& disk, const DiskChain& chain,
                                          QDeadlineTimer deadline)
{
    // A container cut short or pointing past its end opens, and reads zeros there: its
    // own consistency check says what it is. Leaked clusters (3) harm nothing; some
    // formats have no check (63).
    const Sandbox sandbox(chain.files(), QStringLiteral("qemu-img"));
    ToolRunner::Options options;
    options.deadline = within(deadline, LookMs);
    options.sandbox = &sandbox;
    const QString graph =
        QString::fromUtf8(QJsonDocument(chain.blockdev(true)).toJson(QJsonDocument::Compact));
    const ToolRunner::Result check = ToolRunner::run(QStringLiteral("qemu-img"),
                                                     {QStringLiteral("check"), QStringLiteral("-U"),
                                                      QStringLiteral("--"), QStringLiteral("json:") + graph},
                                                     QProcessEnvironment::systemEnvironment(), options);
    if (check.timedOut)
        return failed(
            Verdict::NoAnswer,
            Message(QStringLiteral("qemu-img did not finish checking the disk file %1 in time; the "
                                   "machine may be very busy, or the file on a slow drive: try again"),
                    QStringLiteral("ディスクイメージ %1 の検査が時間内に終わりませんでした。マシンが非常"
                                   "に忙しいか、ファイルが遅いドライブにあります。やり直して下さい"))
                .arg(disk));
    const bool checked =
        check.finished && (check.exitCode == 0 || check.exitCode == 3 || check.exitCode == 63);
    // A file changed or replaced while it was checked is what failed, not the disk.
    if (!checked && !unchanged(chain))
        return changedMeanwhile(disk);
    // A lock over the whole file keeps even QEMU's reading out: that is no damage.
    if (!checked) {
        if (const DiskHolder holder = writeHolderOf(chain.files()); holder.kind != DiskHolder::Kind::Nobody)
            return failed(Verdict::Held, heldMessage(disk, holder));
    }
    if (!checked)
        return failed(Verdict::Damaged,
                      Message(QStringLiteral("the disk file %1 is damaged (%2); repair a copy with qemu-img "
                                             "check -r all, or use a backup of it"),
                              QStringLiteral("ディスクイメージ %1 は壊れています（%2）。コピーを qemu-img "
                                             "check -r all で修復するか、バックアップを使って下さい"))
                          .arg(disk, check.failure()));
    return std::nullopt;
}

namespace {
// A qcow2 that names no base, by its header's own words: only a guess at what qemu-img will
// find, by which its check may start beside its look.
bool looksLikeLoneQcow2(const QString& file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char head[16];
    struct stat s {};
    const bool lone = ::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) &&
                      ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                      std::memcmp(head, "QFI\xfb", 4) == 0 &&
                      std::all_of(head + 8, head + 16, [](unsigned char b) { return b == 0; }); // no base
    ::close(fd);
    return lone;
}

// The check of `disk` taken as a lone qcow2 in its present state, started now on a thread of
// its own; its identity then in `identity`, empty when none was started.
std::future<std::optional<DiskVetting>> earlyCheck(const QString& disk, QDeadlineTimer deadline,
                                                   QString* identity)
{
    identity->clear();
    if (!looksLikeLoneQcow2(disk))
        return {};
    const QString now = identityNow(disk);
    const DiskChain lone{{{disk, QStringLiteral("qcow2"), now}}, {}, {}};
    try {
        auto check = std::async(std::launch::async,
                                [disk, lone, deadline] { return checkContainer(disk, lone, deadline); });
        *identity = now;
        return check;
    } catch (const std::system_error&) {
        return {}; // no thread to be had: the check follows the look
    }
}

// Whether the chain vetted is the one the early check took: that very file, unchanged since,
// and nothing more.
bool asGuessed(const DiskChain& chain, const QString& disk, const QString& identity)
{
    return !identity.isEmpty() && chain.nodes.size() == 1 && chain.extents.isEmpty() &&
           chain.nodes.front().file == disk && chain.nodes.front().format == u"qcow2" &&
           chain.nodes.front().identity == identity;
}

DiskVetting accepted(const DiskChain& chain, bool withoutQemu)
{
    DiskVetting v;
    v.verdict = Verdict::Accepted;
    v.withoutQemu = withoutQemu;
    v.chain = chain;
    return v;
}
} // namespace

DiskVetting vetDisk(const QString& disk, QDeadlineTimer deadline)
{
    if (const std::optional<QString> what = notARegularFile(disk))
        return refused(disk, Message(QStringLiteral("it is %1"), QStringLiteral("%1です")).arg(*what));
    // A qcow2 that names no base, the most common container, is checked while qemu-img looks
    // at it; what the check says counts only where the look finds just that.
    QString guessed;
    std::future<std::optional<DiskVetting>> early = earlyCheck(disk, deadline, &guessed);
    DiskChain chain;
    QString file = disk;
    QString format; // the disk's own is probed from its contents, a base's is the one stated
    QSet<QString> seen;
    while (!file.isEmpty()) {
        if (std::optional<DiskVetting> no = refusedBeforeLook(disk, file, chain, &seen))
            return *no;
        // A rename changes the file's ctime: what was looked at is the file then there.
        const QString before = identityNow(file);
        const Look look = lookAt(file, format, disk, deadline);
        if (look.info && identityNow(file) != before)
            return changedMeanwhile(disk);
        if (!look.info) {
            // Without QEMU's tools raw data are all there is.
            if (look.failure.withoutQemu && chain.nodes.isEmpty())
                return accepted(DiskChain{{{disk, QStringLiteral("raw"), QString()}}, {}, {}}, true);
            return look.failure;
        }
        const QJsonObject& info = *look.info;
        if (std::optional<DiskVetting> no = refusedFormat(disk, file, info))
            return *no;
        const QJsonObject data = info.value(u"format-specific").toObject().value(u"data").toObject();
        if (std::optional<DiskVetting> no = addExtents(disk, file, data, &chain))
            return *no;
        const QString found = info.value(u"format").toString();
        chain.nodes.append({file, found, before});
        if (found == u"raw")
            break;
        QString next;
        if (std::optional<DiskVetting> no = baseOf(disk, file, info, &next, &format))
            return *no;
        file = next;
    }
    if (!chain.raw()) {
        const std::optional<DiskVetting> no =
            asGuessed(chain, disk, guessed) ? early.get() : checkContainer(disk, chain, deadline);
        if (no)
            return *no;
    }
    if (!unchanged(chain))
        return changedMeanwhile(disk);
    return accepted(chain, false);
}
