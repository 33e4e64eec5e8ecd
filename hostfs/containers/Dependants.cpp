// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/containers/Dependants.h"

#include "core/Language.h"
#include "hostfs/containers/DiskTrust.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QXmlStreamReader>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int MaxFiles = 1024; // entries of the two folders looked at
constexpr int MaxLooks = 256;  // disks qemu-img is asked about in one search
constexpr qint64 SearchMs = 10000;

// VirtualBox VDI header.
constexpr qint64 VdiSignatureAt = 0x40;
constexpr quint32 VdiSignature = 0xBEDA107F;
constexpr qint64 VdiTypeAt = 0x4C;
constexpr quint32 VdiDifferencing = 4;
constexpr qint64 VdiUuidAt = 0x188;
constexpr qint64 VdiParentAt = 0x1A8;
// Virtual PC VHD footer (a copy leads a dynamic or differencing disk) and dynamic header.
constexpr qint64 VhdTypeAt = 0x3C;
constexpr quint32 VhdDifferencing = 4;
constexpr qint64 VhdDataOffsetAt = 0x10;
constexpr qint64 VhdUuidAt = 0x44;
constexpr qint64 VhdParentAt = 0x28;
constexpr qint64 VhdParentNameAt = 0x40;

// What one disk file says it builds on.
struct Link {
    enum class By { Nothing, Name, VdiUuid, VhdUuid };
    By by = By::Nothing;
    QString name;    // as the file names its base, made absolute
    QByteArray uuid; // its parent's
    Dependant::Kind kind = Dependant::Kind::Overlay;
};

std::mutex cacheMutex;
QHash<QString, Link> cache; // by the file's path and identity
bool cacheLoaded = false;   // what earlier runs learnt, read in once

// What each disk file names as its base, kept across runs by the file's identity, which any
// change of the file changes: a folder of unchanged disks is looked at once, not at every run.
constexpr qint64 MostKeptBytes = 1 << 20;

QString keptLinksFile()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.startsWith(u'/')) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.startsWith(u'/'))
            return {};
        cache = home + QStringLiteral("/.cache");
    }
    return cache + QStringLiteral("/zephlogo/disk-bases");
}

// One line for each: path and identity, how, kind, uuid in hex, the name; none holds a tab or a
// line break.
QByteArray keptLine(const QString& key, const Link& link)
{
    return key.toUtf8() + '\t' + QByteArray::number(int(link.by)) + '\t' +
           QByteArray::number(int(link.kind)) + '\t' + link.uuid.toHex() + '\t' + link.name.toUtf8() + '\n';
}

// Under cacheMutex.
void loadKeptLinks()
{
    if (cacheLoaded)
        return;
    cacheLoaded = true;
    QFile kept(keptLinksFile());
    if (kept.fileName().isEmpty() || !kept.open(QIODevice::ReadOnly))
        return;
    if (kept.size() > MostKeptBytes) {
        kept.close();
        kept.remove(); // started again rather than grown without end
        return;
    }
    for (const QByteArray& line : kept.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 5)
            continue;
        bool byOk = false, kindOk = false;
        const int by = f[1].toInt(&byOk);
        const int kind = f[2].toInt(&kindOk);
        if (!byOk || !kindOk || by < 0 || by > int(Link::By::VhdUuid) || kind < 0 ||
            kind > int(Dependant::Kind::DifferencingVhd))
            continue;
        Link link;
        link.by = Link::By(by);
        link.kind = Dependant::Kind(kind);
        link.uuid = QByteArray::fromHex(f[3]);
        link.name = QString::fromUtf8(f[4]);
        cache.insert(QString::fromUtf8(f[0]), link);
    }
}

// Under cacheMutex. One write of a whole line, appended: runs side by side never mix lines.
void keepLink(const QString& key, const Link& link)
{
    const QString file = keptLinksFile();
    if (file.isEmpty() || link.name.contains(u'\n') || link.name.contains(u'\t') || key.contains(u'\n') ||
        key.contains(u'\t'))
        return;
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return;
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray line = keptLine(key, link);
    (void)!::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

// Bytes of a regular file, never blocking on anything else that a name may stand for.
QByteArray readAt(const QByteArray& path, qint64 offset, qint64 length)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat s {};
    if (::fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && offset >= 0 && offset < s.st_size) {
        bytes.resize(length);
        const ssize_t got = ::pread(fd, bytes.data(), size_t(length), offset);
        bytes.resize(got > 0 ? qsizetype(got) : 0);
    }
    ::close(fd);
    return bytes;
}

QByteArray readAt(const QString& file, qint64 offset, qint64 length)
{
    return readAt(QFile::encodeName(file), offset, length);
}

// The entries of a folder as the file system has them, sorted by name, each with what stat
// says of it (through the folder's own descriptor: one lookup each, not a walk of the whole
// path); a name that is not UTF-8 comes back from QDir changed, and would name no file.
struct Named {
    QByteArray name;
    struct stat s {};
    bool stated = false;
};
// More than MaxFiles entries besides . and ..
bool crowded(DIR* d)
{
    qsizetype count = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 && ++count > MaxFiles)
            return true;
    }
    ::rewinddir(d);
    return false;
}

// Nothing for a crowded folder nearby (not `evenCrowded`), which is passed over unread: it is
// counted, not a name kept.
std::optional<QList<Named>> namesIn(const QString& dir, bool evenCrowded)
{
    QList<Named> names;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    if (!evenCrowded && crowded(d)) {
        ::closedir(d);
        return std::nullopt;
    }
    std::vector<unsigned char> types;
    while (const dirent* e = ::readdir(d)) {
        Named n;
        n.name = QByteArray(e->d_name);
        if (n.name == "." || n.name == "..")
            continue;
        names.append(std::move(n));
        types.push_back(e->d_type);
    }
    // Only what may be a file is stated.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const unsigned char type = types[size_t(i)];
        if (type == DT_REG || type == DT_LNK || type == DT_UNKNOWN)
            names[i].stated = ::fstatat(::dirfd(d), names[i].name.constData(), &names[i].s, 0) == 0;
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    return names;
}

quint32 littleAt(const QByteArray& b, qint64 at)
{
    return b.size() >= at + 4 ? qFromLittleEndian<quint32>(b.constData() + at) : 0;
}

quint32 bigAt(const QByteArray& b, qint64 at)
{
    return b.size() >= at + 4 ? qFromBigEndian<quint32>(b.constData() + at) : 0;
}

QByteArray uuidAt(const QByteArray& b, qint64 at)
{
    const QByteArray uuid = b.mid(at, 16);
    return uuid.size() == 16 && uuid.count('\0') < 16 ? uuid : QByteArray();
}

bool isVdi(const QByteArray& head)
{
    return littleAt(head, VdiSignatureAt) == VdiSignature;
}

bool isDifferencingVdi(const QByteArray& head)
{
    return isVdi(head) && littleAt(head, VdiTypeAt) == VdiDifferencing;
}

bool isDifferencingVhd(const QByteArray& head)
{
    return head.startsWith("conectix") && bigAt(head, VhdTypeAt) == VhdDifferencing;
}

// A qcow2 header that gives a base's name (its offset at 8).
bool isQcow2WithBase(const QByteArray& head)
{
    return head.startsWith("QFI\xfb") && head.size() >= 16 &&
           qFromBigEndian<quint64>(head.constData() + 8) != 0;
}

bool isVmdk(const QByteArray& head)
{
    return head.startsWith("KDMV") || head.startsWith("COWD") || head.startsWith("# Disk DescriptorFile");
}

// The dynamic header of a VHD whose footer copy leads it.
QByteArray vhdDynamicHeader(const QString& file, const QByteArray& head)
{
    if (head.size() < VhdDataOffsetAt + 8)
        return {};
    const qint64 at = qint64(qFromBigEndian<quint64>(head.constData() + VhdDataOffsetAt));
    const QByteArray header = readAt(file, at, 1024);
    return header.startsWith("cxsparse") ? header : QByteArray();
}

// The unique id a VirtualBox or Virtual PC child would name this disk by.
QByteArray ownUuid(const QString& disk, Link::By by)
{
    if (by == Link::By::VdiUuid) {
        const QByteArray head = readAt(disk, 0, 512);
        return isVdi(head) ? uuidAt(head, VdiUuidAt) : QByteArray();
    }
    // A fixed VHD has its footer only at the end, a dynamic one a copy at the start.
    QByteArray footer = readAt(disk, 0, 512);
    if (!footer.startsWith("conectix")) {
        struct stat s {};
        if (::stat(QFile::encodeName(disk).constData(), &s) != 0 || s.st_size < 512)
            return {};
        footer = readAt(disk, s.st_size - 512, 512);
    }
    return footer.startsWith("conectix") ? uuidAt(footer, VhdUuidAt) : QByteArray();
}

// A qcow2 or VMDK file that may name a base, for qemu-img to say which: a qcow2 whose header
// gives the base's name, a VMDK whose descriptor has a parentFileNameHint. Most disks beside
// one name none, and need no qemu-img run.
bool mayNameBase(const QString& file, const QByteArray& head)
{
    constexpr qsizetype MaxDescriptor = 64 * 1024;
    if (head.startsWith("QFI\xfb"))
        return isQcow2WithBase(head);
    if (head.startsWith("# Disk DescriptorFile"))
        return readAt(file, 0, MaxDescriptor).contains("parentFileNameHint");
    if (head.startsWith("KDMV")) {
        if (head.size() < 44)
            return false;
        const quint64 offset = qFromLittleEndian<quint64>(head.constData() + 28);
        const quint64 sectors = qFromLittleEndian<quint64>(head.constData() + 36);
        if (offset == 0 || sectors == 0 || offset > (quint64(1) << 40))
            return false; // no descriptor of its own: an extent, never a delta
        return readAt(file, qint64(offset) * 512,
                      std::min<qint64>(qint64(std::min<quint64>(sectors, 128)) * 512, MaxDescriptor))
            .contains("parentFileNameHint");
    }
    return head.startsWith("COWD");
}

// A disk format whose header may name another disk as its base or parent.
bool mayBuildOnAnother(const QByteArray& head)
{
    return isDifferencingVdi(head) || isDifferencingVhd(head) || isQcow2WithBase(head) || isVmdk(head);
}

// The absolute form of a base name as its image gives it, without asking the file system.
QString absoluteBase(const QJsonObject& info, const QString& file)
{
    QString name = info.value(u"full-backing-filename").toString();
    if (name.isEmpty())
        name = info.value(u"backing-filename").toString();
    if (name.isEmpty() || name.startsWith(u"json:"))
        return {};
    if (hasProtocol(name))
        return {}; // never a file of ours
    return QDir::cleanPath(QFileInfo(file).absoluteDir().absoluteFilePath(name));
}

// The base a qcow2 header names (offset and length of the name at 8 and 16), made absolute
// as absoluteBase makes qemu-img's answer: for an overlay that this qemu-img cannot open (a
// newer QEMU's feature) or when there is no qemu-img, and which an emulator may still run on.
QString qcow2Base(const QString& file, const QByteArray& head)
{
    if (!head.startsWith("QFI\xfb") || head.size() < 20)
        return {};
    const quint64 at = qFromBigEndian<quint64>(head.constData() + 8);
    const quint32 length = qFromBigEndian<quint32>(head.constData() + 16);
    if (at == 0 || length == 0 || length > 1023 || at > (quint64(1) << 40))
        return {};
    const QByteArray name = readAt(file, qint64(at), length);
    if (name.size() != qsizetype(length))
        return {};
    return absoluteBase(QJsonObject{{QStringLiteral("backing-filename"), QString::fromUtf8(name)}}, file);
}

struct Looked {
    std::optional<Link> link; // nothing: not known in time
};

Looked lookAt(const QString& file, const struct stat& s, QDeadlineTimer deadline, int* looks)
{
    // By its path too: a base it names relatively is another file once a folder above it moved.
    const QString key = file + u'|' + fileIdentity(s);
    {
        std::lock_guard<std::mutex> hold(cacheMutex);
        loadKeptLinks();
        if (const auto found = cache.constFind(key); found != cache.constEnd())
            return {*found};
    }
    Link link;
    const QByteArray head = readAt(file, 0, 512);
    if (isDifferencingVdi(head)) {
        link.by = Link::By::VdiUuid;
        link.uuid = uuidAt(head, VdiParentAt);
        link.kind = Dependant::Kind::VirtualBoxSnapshot;
    } else if (isDifferencingVhd(head)) {
        const QByteArray header = vhdDynamicHeader(file, head);
        link.by = Link::By::VhdUuid;
        link.uuid = uuidAt(header, VhdParentAt);
        link.kind = Dependant::Kind::DifferencingVhd;
    } else if (mayNameBase(file, head)) {
        if (++*looks > MaxLooks)
            return {};
        const Outcome<QJsonObject, DiskVetting> info = diskInfo(file, deadline);
        if (!info && info.why().verdict == DiskVetting::Verdict::NoAnswer)
            return {};
        // A VMDK qemu-img cannot read is no disk that an emulator runs on; a qcow2 may be one
        // of a newer QEMU, and its header names its base plainly.
        link.name = info ? absoluteBase(*info, file) : qcow2Base(file, head);
        link.by = link.name.isEmpty() ? Link::By::Nothing : Link::By::Name;
        link.kind = head.startsWith("QFI") ? Dependant::Kind::Overlay : Dependant::Kind::VmwareDelta;
    }
    std::lock_guard<std::mutex> hold(cacheMutex);
    if (cache.size() > 4096)
        cache.clear();
    cache.insert(key, link);
    keepLink(key, link);
    return {link};
}

// The name is the disk: the same file, where asking about it cannot reach anywhere else
// (a folder being searched, or a name that ends as the disk's does).
bool isTheDisk(const QString& name, const QString& disk, const struct stat& own, const QStringList& folders)
{
    if (name == disk)
        return true;
    const QFileInfo info(name);
    if (info.fileName() != QFileInfo(disk).fileName() && !folders.contains(info.absolutePath()))
        return false;
    struct stat s {};
    return ::stat(QFile::encodeName(name).constData(), &s) == 0 && s.st_dev == own.st_dev &&
           s.st_ino == own.st_ino;
}

// The folders of a name and of every link it leads through, canonical, the disk's own
// (`folder`) first. A Wine drive entry ("c:") is only a way to the disk: its folder is not
// where disks are kept.
QStringList foldersOf(const QString& folder, const QString& reachedAs)
{
    QStringList folders{folder};
    QString name = reachedAs.isEmpty() ? QString() : QFileInfo(reachedAs).absoluteFilePath();
    for (int hops = 0; hops < 16 && !name.isEmpty(); ++hops) {
        const QFileInfo info(name);
        const QString base = info.fileName();
        const bool driveEntry = base.size() == 2 && base.at(1) == u':' && base.at(0).isLetter();
        const QString dir = info.absoluteDir().canonicalPath();
        if (!driveEntry && !dir.isEmpty() && !folders.contains(dir))
            folders.append(dir);
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(name).constData(), target, sizeof target);
        if (length <= 0 || length >= ssize_t(sizeof target))
            break;
        const QString to = QFile::decodeName(QByteArray(target, length));
        name = QDir::cleanPath(to.startsWith(u'/') ? to : info.absoluteDir().absoluteFilePath(to));
    }
    return folders;
}

// VirtualBox's media registries: its global one and each registered machine's own, where
// every differencing disk (a snapshot) is listed inside the disk it builds on, wherever
// VirtualBox keeps it. Each file is read once while it is unchanged.
constexpr qint64 MaxRegistryBytes = 8 << 20;
constexpr int MaxMachines = 256;

struct Registry {
    QStringList machines;                      // the .vbox files registered, absolute
    QList<QPair<QString, QString>> descendant; // (a disk, a disk that builds on it), absolute
};

std::mutex registryMutex;
QHash<QString, Registry> registries; // by the file's path and identity

// The machines a registry names and which of its disks descends from which, names made
// absolute from its folder `dir`.
Registry parsedRegistry(QFile& f, const QDir& dir)
{
    Registry r;
    const auto absolute = [&dir](const QString& location) {
        return QDir::cleanPath(dir.absoluteFilePath(QDir::fromNativeSeparators(location)));
    };
    QXmlStreamReader xml(&f);
    QStringList open; // the HardDisk elements around the present one, outermost first
    QList<bool> isDisk;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            const bool disk = xml.name() == u"HardDisk";
            isDisk.append(disk);
            if (xml.name() == u"MachineEntry" && r.machines.size() < MaxMachines) {
                const QString src = xml.attributes().value(QStringLiteral("src")).toString();
                if (!src.isEmpty())
                    r.machines.append(absolute(src));
            }
            if (disk) {
                const QString location =
                    absolute(xml.attributes().value(QStringLiteral("location")).toString());
                for (const QString& parent : open)
                    r.descendant.append({parent, location});
                open.append(location);
            }
        } else if (t == QXmlStreamReader::EndElement && !isDisk.isEmpty()) {
            if (isDisk.takeLast())
                open.removeLast();
        }
    }
    return r;
}

Registry readRegistry(const QString& file)
{
    struct stat s {};
    if (::stat(QFile::encodeName(file).constData(), &s) != 0 || !S_ISREG(s.st_mode) ||
        s.st_size > MaxRegistryBytes)
        return {};
    const QString key = file + u'\n' + fileIdentity(s);
    {
        std::lock_guard<std::mutex> hold(registryMutex);
        if (const auto found = registries.constFind(key); found != registries.constEnd())
            return *found;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const Registry r = parsedRegistry(f, QFileInfo(file).absoluteDir());
    std::lock_guard<std::mutex> hold(registryMutex);
    if (registries.size() > 1024)
        registries.clear();
    registries.insert(key, r);
    return r;
}

// VirtualBox's settings folder: VBOX_USER_HOME, else where its versions keep it.
QStringList virtualBoxHomes()
{
    const QString given = qEnvironmentVariable("VBOX_USER_HOME");
    if (!given.isEmpty())
        return {given};
    return {QDir::homePath() + QStringLiteral("/.config/VirtualBox"),
            QDir::homePath() + QStringLiteral("/.VirtualBox")};
}

// The existing disks that VirtualBox records as building on `disk` (canonical); the
// registries there were go to `read`.
QStringList virtualBoxDescendants(const QString& disk, QStringList* read)
{
    QStringList found;
    for (const QString& home : virtualBoxHomes()) {
        const QString globalFile = home + QStringLiteral("/VirtualBox.xml");
        const Registry global = readRegistry(globalFile);
        QList<Registry> all{global};
        if (QFileInfo(globalFile).isFile())
            read->append(globalFile);
        for (const QString& machine : global.machines) {
            all.append(readRegistry(machine));
            if (QFileInfo(machine).isFile() && !read->contains(machine))
                read->append(machine);
        }
        for (const Registry& r : all) {
            for (const auto& [parent, child] : r.descendant) {
                if (QFileInfo(parent).canonicalFilePath() != disk)
                    continue;
                const QString file = QFileInfo(child).canonicalFilePath();
                if (!file.isEmpty() && file != disk && QFileInfo(file).isFile() && !found.contains(file))
                    found.append(file);
            }
        }
    }
    return found;
}

QString kindWords(Dependant::Kind kind)
{
    switch (kind) {
    case Dependant::Kind::Overlay:
        return localized(QStringLiteral("the overlay"), QStringLiteral("オーバーレイ"));
    case Dependant::Kind::VirtualBoxSnapshot:
        return localized(QStringLiteral("the VirtualBox snapshot"),
                         QStringLiteral("VirtualBox のスナップショット"));
    case Dependant::Kind::VmwareDelta:
        return localized(QStringLiteral("the VMware snapshot"), QStringLiteral("VMware のスナップショット"));
    case Dependant::Kind::DifferencingVhd:
        return localized(QStringLiteral("the differencing disk"), QStringLiteral("差分ディスク"));
    }
    return {};
}
} // namespace

QString fileIdentity(const struct stat& s)
{
    return QStringLiteral("%1:%2:%3:%4.%5:%6.%7")
        .arg(s.st_dev)
        .arg(s.st_ino)
        .arg(s.st_size)
        .arg(s.st_mtim.tv_sec)
        .arg(s.st_mtim.tv_nsec)
        .arg(s.st_ctim.tv_sec)
        .arg(s.st_ctim.tv_nsec);
}

namespace {
// Where disks that build on `disk` are looked for: the folders of the disk and of the links it
// was reached through, with their Snapshots folders (`own` of them), then the folders nearby.
struct Places {
    QStringList folders;
    qsizetype own = 0;
};
Places placesOf(const QString& disk, const QString& reachedAs)
{
    QStringList folders;
    for (const QString& folder : foldersOf(QFileInfo(disk).absolutePath(), reachedAs)) {
        if (!folders.contains(folder))
            folders.append(folder);
        const QString snapshots = QDir(folder).filePath(QStringLiteral("Snapshots"));
        if (QFileInfo(snapshots).isDir() && !folders.contains(QFileInfo(snapshots).canonicalFilePath()))
            folders.append(QFileInfo(snapshots).canonicalFilePath());
    }
    // Where overlays are kept away from their base: the folders just below the disk's
    // (libvirt's overlays/), the one above, and the image folders of libvirt and GNOME Boxes.
    QStringList nearby;
    const QDir diskDir(QFileInfo(disk).absolutePath());
    for (const QString& below :
         diskDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        nearby.append(diskDir.filePath(below));
    if (nearby.size() > 16)
        nearby.clear(); // a folder of folders, not a machine's
    nearby << QFileInfo(diskDir.absolutePath()).absolutePath() << QStringLiteral("/var/lib/libvirt/images")
           << QDir::homePath() + QStringLiteral("/.local/share/libvirt/images")
           << QDir::homePath() + QStringLiteral("/.local/share/gnome-boxes/images");
    QStringList extra;
    for (const QString& folder : nearby) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !folders.contains(canonical) &&
            !extra.contains(canonical))
            extra.append(canonical);
    }
    Places places{folders, folders.size()};
    places.folders += extra;
    return places;
}

// The files of a disk's own chain, by what they are rather than by name.
using Chain = std::vector<std::pair<dev_t, ino_t>>;

// The disk as the links of other disks name it: by its name, or by the UUID in its header,
// read once when first asked for.
class ThisDisk {
public:
    ThisDisk(const QString& disk, const struct stat& own) : disk_(disk), own_(own) {}
    bool leadsHere(const Link& link, const QStringList& folders)
    {
        switch (link.by) {
        case Link::By::Nothing:
            return false;
        case Link::By::Name:
            return isTheDisk(link.name, disk_, own_, folders);
        case Link::By::VdiUuid:
        case Link::By::VhdUuid: {
            std::optional<QByteArray>& uuid = link.by == Link::By::VdiUuid ? vdiUuid_ : vhdUuid_;
            if (!uuid)
                uuid = ownUuid(disk_, link.by);
            return !link.uuid.isEmpty() && link.uuid == *uuid;
        }
        }
        return false;
    }

private:
    const QString& disk_;
    const struct stat& own_;
    std::optional<QByteArray> vdiUuid_;
    std::optional<QByteArray> vhdUuid_;
};

QString notInTimeMessage(const QString& disk)
{
    return Message(
               QStringLiteral(
                   "not every disk file beside %1 could be looked at in time, so ZEPHLOGO cannot tell "
                   "whether another disk builds on it; try again, or keep the disk in a folder of its own"),
               QStringLiteral(
                   "%1 と同じフォルダのディスクイメージを時間内に全て調べられなかったので、これを"
                   "ベースにするディスクが無いか分かりません。やり直すか、ディスクを専用のフォルダに"
                   "置いて下さい"))
        .arg(disk);
}

QString tooManyFilesMessage(const QString& disk)
{
    return Message(QStringLiteral("there are more than %1 files beside %2, too many to look at for disks "
                                  "that build on it; keep the disk in a folder of its own"),
                   QStringLiteral("%2 と同じフォルダにファイルが %1 個より多くあり、これをベースにする"
                                  "ディスクが無いか調べ切れません。ディスクを専用のフォルダに置いて下さい"))
        .arg(MaxFiles)
        .arg(disk);
}

QString notUtf8Message(const QString& file, const QString& disk)
{
    return Message(QStringLiteral("the disk file %1 beside %2 has a name that is not UTF-8, so ZEPHLOGO "
                                  "cannot tell whether it builds on %2; rename it"),
                   QStringLiteral("%2 と同じフォルダのディスクイメージ %1 の名前が UTF-8 ではないので、"
                                  "これをベースにしているか分かりません。名前を変えて下さい"))
        .arg(file, disk);
}

QString tooManyLooksMessage(const QString& disk)
{
    return Message(QStringLiteral("there are more than %1 disk files beside %2 that could build on it, too "
                                  "many to look at in one run; run the command again, which looks at the "
                                  "next %1, or keep the disk in a folder of its own"),
                   QStringLiteral("%2 と同じフォルダに、これをベースにしている可能性のあるディスクイメージが "
                                  "%1 個より多くあり、一度に調べ切れません。もう一度実行すると次の %1 "
                                  "個を調べます。"
                                  "又はディスクを専用のフォルダに置いて下さい"))
        .arg(MaxLooks)
        .arg(disk);
}

// What one file in a folder looked at says of the disk: whether it builds on it, or why that
// cannot be told (`unknown`).
struct FileAnswer {
    std::optional<Dependant> dependant;
    QString unknown;
};

FileAnswer answerOf(const QString& dir, const Named& named, const QString& disk, const Chain& chain,
                    ThisDisk& own, const QStringList& folders, QDeadlineTimer deadline, int* looks)
{
    const QByteArray path = QFile::encodeName(dir) + '/' + named.name;
    const QString file = QFile::decodeName(path);
    const struct stat& s = named.s;
    if (!named.stated || !S_ISREG(s.st_mode))
        return {};
    if (std::any_of(chain.cbegin(), chain.cend(), [&s](const std::pair<dev_t, ino_t>& f) {
            return f.first == s.st_dev && f.second == s.st_ino;
        }))
        return {};
    if (QFile::encodeName(file) != path) {
        // Only its own bytes can be read, and qemu-img cannot be given its name.
        if (!mayBuildOnAnother(readAt(path, 0, 512)))
            return {};
        return {std::nullopt, notUtf8Message(file, disk)};
    }
    const Looked looked = lookAt(file, s, deadline, looks);
    // What was looked at is kept: the next run goes on from there.
    if (!looked.link && *looks > MaxLooks)
        return {std::nullopt, tooManyLooksMessage(disk)};
    if (!looked.link)
        return {std::nullopt, notInTimeMessage(disk)};
    if (!own.leadsHere(*looked.link, folders))
        return {};
    return {Dependant{QFileInfo(file).canonicalFilePath(), looked.link->kind}, QString()};
}

// The disks in those folders that name `disk` as their base.
Dependants scan(const QString& disk, const struct stat& ownStat, const Chain& chain, const Places& places,
                QDeadlineTimer deadline)
{
    ThisDisk own(disk, ownStat);
    Dependants result;
    const QStringList& folders = places.folders;
    const qsizetype ownFolders = places.own;
    int files = 0;
    int looks = 0;
    for (qsizetype at = 0; at < folders.size(); ++at) {
        const QString& dir = folders[at];
        // A crowded folder nearby (the temporary folder, a home folder) is where disks are
        // dropped, not kept: it is passed over rather than keeping the disk from being written.
        const std::optional<QList<Named>> listed = namesIn(dir, at < ownFolders);
        if (!listed)
            continue;
        const QList<Named>& names = *listed;
        result.lookedIn.append(dir);
        if (at == ownFolders)
            files = 0;
        for (const Named& named : names) {
            if (at < ownFolders && ++files > MaxFiles) {
                result.unknown = tooManyFilesMessage(disk);
                return result;
            }
            if (deadline.hasExpired()) {
                result.unknown = notInTimeMessage(disk);
                return result;
            }
            FileAnswer answer = answerOf(dir, named, disk, chain, own, folders, deadline, &looks);
            if (!answer.unknown.isEmpty()) {
                result.unknown = std::move(answer.unknown);
                return result;
            }
            if (answer.dependant)
                result.found.append(std::move(*answer.dependant));
        }
    }
    return result;
}

// Snapshots that VirtualBox keeps in a folder of their own, away from the disk.
void addVirtualBoxSnapshots(const QString& disk, const QStringList& ownFiles, Dependants* result)
{
    for (const QString& file : virtualBoxDescendants(disk, &result->lookedIn)) {
        const bool known = std::any_of(result->found.cbegin(), result->found.cend(),
                                       [&file](const Dependant& d) { return d.file == file; });
        if (!known && !ownFiles.contains(file))
            result->found.append({file, Dependant::Kind::VirtualBoxSnapshot});
    }
}

std::optional<Chain> chainOf(const QString& disk, const QStringList& ownFiles, struct stat* own)
{
    if (::stat(QFile::encodeName(disk).constData(), own) != 0)
        return std::nullopt;
    Chain chain{{own->st_dev, own->st_ino}};
    for (const QString& file : ownFiles) {
        struct stat f {};
        if (::stat(QFile::encodeName(file).constData(), &f) == 0)
            chain.emplace_back(f.st_dev, f.st_ino);
    }
    return chain;
}

QDeadlineTimer searchBound(QDeadlineTimer deadline)
{
    if (deadline.remainingTime() < 0 || deadline.remainingTime() > SearchMs)
        return QDeadlineTimer(SearchMs);
    return deadline;
}
} // namespace

Dependants dependantsOf(const QString& disk, const QStringList& ownFiles, QDeadlineTimer deadline,
                        const QString& reachedAs)
{
    struct stat own {};
    const std::optional<Chain> chain = chainOf(disk, ownFiles, &own);
    if (!chain)
        return {};
    Dependants result = scan(disk, own, *chain, placesOf(disk, reachedAs), searchBound(deadline));
    if (result.unknown.isEmpty())
        addVirtualBoxSnapshots(disk, ownFiles, &result);
    return result;
}

QString builtOnMessage(const QString& disk, const Dependants& dependants)
{
    if (dependants.found.isEmpty())
        return dependants.unknown;
    const Dependant& first = dependants.found.first();
    QStringList names;
    for (const Dependant& d : dependants.found)
        names.append(d.file);
    const QString which = QStringLiteral("%1 %2").arg(
        kindWords(first.kind), names.join(localized(QStringLiteral(", "), QStringLiteral("、"))));
    QString text = Message(QStringLiteral("the disk file %1 is the base of %2, which builds on it: writing "
                                          "it would leave that disk damaged, so it is only read"),
                           QStringLiteral("ディスクイメージ %1 は %2 のベースです。書き込むとそのディスク"
                                          "が壊れるので、読むだけにします"))
                       .arg(disk, which);
    switch (first.kind) {
    case Dependant::Kind::Overlay:
        text += localized(QStringLiteral("; map the newest overlay instead (qemu-img info --backing-chain "
                                         "OVERLAY shows what it builds on)"),
                          QStringLiteral("。代わりに一番新しいオーバーレイを指定して下さい（qemu-img info "
                                         "--backing-chain オーバーレイ で何の上にあるか分かります）"));
        break;
    case Dependant::Kind::VirtualBoxSnapshot:
        text += localized(QStringLiteral("; ZEPHLOGO cannot write through a VirtualBox snapshot: delete the "
                                         "snapshots in VirtualBox, or clone the disk first (VBoxManage "
                                         "clonemedium) and map the copy"),
                          QStringLiteral("。ZEPHLOGO は VirtualBox のスナップショット越しには書き込めません。"
                                         "VirtualBox でスナップショットを削除するか、先にディスクを複製して"
                                         "（VBoxManage clonemedium）複製を指定して下さい"));
        break;
    case Dependant::Kind::VmwareDelta:
        text += localized(QStringLiteral("; map the newest delta instead (the highest -00000N.vmdk)"),
                          QStringLiteral("。代わりに一番新しい差分（番号が一番大きい -00000N.vmdk）を指定して"
                                         "下さい"));
        break;
    case Dependant::Kind::DifferencingVhd:
        text += localized(QStringLiteral("; merge the differencing disk into it first (Virtual PC's Virtual "
                                         "Disk Wizard, or Hyper-V's Edit Disk)"),
                          QStringLiteral("。先に差分ディスクを統合して下さい（Virtual PC の仮想ディスク"
                                         "ウィザード、又は Hyper-V のディスクの編集）"));
        break;
    }
    return text;
}

QString differencingDisk(const QString& file)
{
    const QByteArray head = readAt(file, 0, 512);
    if (isDifferencingVdi(head))
        return Message(QStringLiteral(
                           "the disk file %1 is a VirtualBox snapshot, which holds only what changed since "
                           "the disk it builds on, and which QEMU cannot read together with it; clone the "
                           "machine's disk (VBoxManage clonemedium %1 COPY.vdi) and map the copy"),
                       QStringLiteral(
                           "ディスクイメージ %1 は VirtualBox のスナップショットです。元のディスクからの変更"
                           "だけを持ち、QEMU は元と合わせて読めません。ディスクを複製して（VBoxManage "
                           "clonemedium %1 コピー.vdi）複製を指定して下さい"))
            .arg(file);
    if (isDifferencingVhd(head)) {
        const QByteArray header = vhdDynamicHeader(file, head);
        QString parent;
        if (header.size() >= VhdParentNameAt + 512) {
            const QByteArray name = header.mid(VhdParentNameAt, 512);
            for (qsizetype i = 0; i + 1 < name.size(); i += 2) {
                const char16_t c = char16_t((uchar(name[i]) << 8) | uchar(name[i + 1]));
                if (c == 0)
                    break;
                if (QChar(c).isPrint()) // the file's own words, shown to the user
                    parent.append(QChar(c));
            }
        }
        const QString named = parent.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(parent);
        return Message(
                   QStringLiteral(
                       "the disk file %1 is a differencing VHD, which holds only what changed since its "
                       "parent%2, and which QEMU cannot read together with it; merge it into its parent "
                       "first (Virtual PC's Virtual Disk Wizard, or Hyper-V's Edit Disk)"),
                   QStringLiteral(
                       "ディスクイメージ %1 は差分 VHD です。親%2からの変更だけを持ち、QEMU は親と合わせて"
                       "読めません。先に親に統合して下さい（Virtual PC の仮想ディスクウィザード、又は "
                       "Hyper-V のディスクの編集）"))
            .arg(file, named);
    }
    return {};
}
