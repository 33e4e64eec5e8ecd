// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/containers/ImageSource.h"

#include "core/Language.h"
#include "hostfs/containers/QemuExport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Shared by the keeper threads of every source in the process and read afresh on each round, hence
// atomic: a change through setIdleMs applies without a restart of the threads.
std::atomic<int> idleMs{1500};
// An export that could not start (a running machine holds the disk, no FUSE) is not tried
// again for every file of one look.
constexpr qint64 RetryMs = 2000;

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Nothing when the file cannot be looked at.
QString identity(const QString& file)
{
    struct stat s {};
    // stat follows links, so a link and the file it points to give the same identity.
    if (::stat(QFile::encodeName(file).constData(), &s) != 0)
        return {};
    return fileIdentity(s);
}

QString noVolume(const QString& disk, bool withoutQemu)
{
    QString text =
        Message(QStringLiteral("the disk file %1 holds no FAT volume that ZEPHLOGO can find (no FAT "
                               "partition, and no FAT boot sector at its start): is it a Windows 95 "
                               "disk?"),
                QStringLiteral("ディスクイメージ %1 には ZEPHLOGO が見つけられる FAT ボリュームがありま"
                               "せん（FAT パーティションも先頭の FAT ブートセクタもありません）。Windows "
                               "95 のディスクですか"))
            .arg(disk);
    // Without qemu-img a container is taken as raw data, so the search for a boot sector runs over
    // the container's own bytes. The added hint names that cause beside the plain "no FAT volume".
    if (withoutQemu)
        text += localized(
            QStringLiteral("; qemu-img is not installed, so a qcow2, VDI, VMDK, VHD or VHDX cannot be "
                           "read: install qemu-utils"),
            QStringLiteral("。qemu-img がインストールされていないので qcow2、VDI、VMDK、VHD、VHDX は"
                           "読めません（qemu-utils をインストールして下さい）"));
    return text;
}

// A failure of any step of resolve, in words for the user.
struct Refused {
    explicit Refused(const QString& text, bool held = false) : problem{text, held, {}, {}} {}
    // Converts to a failed Outcome of whatever value type the calling function returns, so one
    // `return Refused(...)` serves the steps that yield Resolved as well as takeExport, which
    // yields a Turn.
    template <typename T> operator Outcome<T, ImageSource::Problem>() const
    {
        return Outcome<T, ImageSource::Problem>::failure(problem);
    }
    ImageSource::Problem problem;
};
} // namespace

// Construction counts nothing: leaseLocked has raised the count already. A Lease made any other
// way would lower a count it never raised when it ends.
ImageSource::Lease::Lease(ImageSource& source, QString disk, quint64 serial)
    : source_(source), disk_(std::move(disk)), serial_(serial)
{
}

ImageSource::Lease::~Lease()
{
    // This takes the source's mutex, which is not recursive, so the last copy of a lease must not
    // be dropped by code that holds that mutex.
    source_.release(disk_, serial_);
}

std::shared_ptr<const ImageSource::Lease> ImageSource::leaseLocked(const QString& disk, quint64 serial)
{
    // operator[] would create an empty entry for an unknown disk. Both callers therefore hold the
    // mutex and have the export in the map before they come here.
    ++exports_[disk].leases;
    return std::make_shared<const Lease>(*this, disk, serial);
}

// The serial tells two exports of the same path apart. If export 3 died and export 4 replaced it,
// a late lease on 3 finds serial 4 and leaves that count alone.
void ImageSource::release(const QString& disk, quint64 serial)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const auto live = exports_.find(disk);
        // One that went meanwhile (its daemon died, the source is ending) has no count left.
        if (live == exports_.end() || live->serial != serial)
            return;
        // The idle time runs from the moment the count reaches zero. With two leases out, the
        // first release leaves lastUse as it was.
        if (--live->leases == 0)
            live->lastUse = now();
    }
    changed_.notify_all();
}

ImageSource::ImageSource() = default;

ImageSource::~ImageSource()
{
    // Exports are gathered under the lock but ended after it, since the keeper needs the mutex to
    // see stopping_ and leave its loop. Joining it with the mutex held would deadlock.
    std::vector<std::shared_ptr<QemuExport>> all;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        for (Live& live : exports_) {
            // One still held ends with its user.
            if (live.leases == 0)
                all.push_back(std::move(live.exported));
        }
        exports_.clear();
    }
    changed_.notify_all();
    // The thread exists only once an export has started, so a source that met nothing but raw
    // disks has none to join.
    if (keeper_.joinable())
        keeper_.join();
    // All are asked at once, then waited for.
    for (const std::shared_ptr<QemuExport>& e : all)
        e->stopSoon();
}

void ImageSource::tidyLeftovers()
{
    // The second group is the process number: "zephlogo-qemu-1234-ab" gives 1234, and the folder
    // is left alone while /proc/1234 exists. A number taken over by a new process keeps the folder
    // until a later run.
    static const QRegularExpression ours(QStringLiteral("^zephlogo-(qemu|mtools)-(\\d+)-\\w+$"));
    QDir temp(QemuExport::temporaryFolder());
    // By name first: the temporary folder may hold thousands of entries, none of the rest
    // worth a look at what it is.
    QStringList names;
    if (DIR* d = ::opendir(QFile::encodeName(temp.path()).constData())) {
        while (const dirent* e = ::readdir(d)) {
            // The 9 is the length of "zephlogo-" with its hyphen. This is a coarse filter on raw
            // bytes; the full pattern is matched below.
            if (std::strncmp(e->d_name, "zephlogo-", 9) == 0)
                names.append(QFile::decodeName(e->d_name));
        }
        ::closedir(d);
    }
    for (const QString& name : names) {
        const QRegularExpressionMatch m = ours.match(name);
        if (!m.hasMatch() || !QFileInfo(temp.filePath(name)).isDir() ||
            QFileInfo::exists(QStringLiteral("/proc/") + m.captured(2)))
            continue;
        QDir left(temp.filePath(name));
        // System adds what is neither a regular file nor a folder, such as FIFOs, sockets and
        // broken links. Subfolders are not listed, so nothing is removed recursively.
        const QStringList files = left.entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& file : files)
            left.remove(file); // a mount point still in use is busy and stays
        // rmdir takes an empty folder only, so a folder in which some file could not be removed
        // stays.
        temp.rmdir(name);
    }
}

void ImageSource::setIdleMs(int ms)
{
    idleMs = ms;
}

// Verdicts are remembered by the identity of the disk file, and one with a chain is reused only
// while every file of that chain still has the identity noted for it. A base changed behind an
// unchanged overlay thus leads to a new look.
DiskVetting ImageSource::vetting(const QString& canonical, QDeadlineTimer deadline)
{
    const QString key = identity(canonical);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (const auto found = vetted_.constFind(key); found != vetted_.constEnd()) {
            // For a verdict without a chain this list and the stored one are both empty, so they
            // compare equal and the key alone decides.
            QStringList now;
            if (found->vetting.chain) {
                for (const QString& file : found->vetting.chain->files())
                    now.append(identity(file));
            }
            if (now == found->identities)
                return found->vetting;
        }
    }
    // Runs without the mutex, because it may take as long as the deadline allows and other disks
    // must stay usable meanwhile.
    const DiskVetting v = vetDisk(canonical, deadline);
    // What did not answer in time may answer later; the rest holds while the files do.
    if (v.verdict == DiskVetting::Verdict::NoAnswer || v.verdict == DiskVetting::Verdict::Held)
        return v;
    // The identities are stored in the order of files(), the order the lookup above builds its
    // list in. The comparison depends on that order.
    Vetted entry{v, {}};
    if (v.chain) {
        for (const QString& file : v.chain->files())
            entry.identities.append(identity(file));
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // The test comes before the insertion, so the table can reach 257 entries; the next new
    // verdict empties it and starts again with one.
    if (vetted_.size() > 256)
        vetted_.clear(); // every write makes a raw image look new
    vetted_.insert(key, entry);
    return v;
}

// Ends in one of three ways: Taken, with *held filled and counted; Start, with the disk entered in
// starting_, which the caller must take out again on every path; or a failure, with neither done.
Outcome<ImageSource::Turn, ImageSource::Problem> ImageSource::takeExport(const QString& canonical,
                                                                         QDeadlineTimer deadline, Held* held)
{
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // free on every return before a dead export is destroyed.
    std::shared_ptr<QemuExport> gone; // waits for its guard, after the lock is let go
    std::unique_lock<std::mutex> hold(mutex_);
    // One export of a disk at a time: another thread may be starting it right now.
    while (starting_.contains(canonical)) {
        // remainingTime is 0 once the deadline has passed and -1 when it never does, which is why
        // a negative value below means a full 100 ms slice. With 30 ms left the wait is 30 ms.
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return Refused(Message(QStringLiteral("the disk file %1 did not open in time"),
                                   QStringLiteral("ディスクイメージ %1 が時間内に開きませんでした"))
                               .arg(canonical));
        changed_.wait_for(hold, std::chrono::milliseconds(left < 0 ? 100 : std::min<qint64>(left, 100)));
    }
    // Looked up after the wait, not before it: the wait lets the mutex go, and other threads may
    // change the map and invalidate an iterator.
    auto found = exports_.find(canonical);
    if (found != exports_.end() && !found->exported->alive()) {
        // Its daemon has gone (killed, or QEMU failed): a new export, not its empty mount
        // point, which would look like a disk without a FAT volume.
        gone = std::move(found->exported);
        exports_.erase(found);
        // These listings belong to the dead export's key; the next export gets a new serial and so
        // a new key.
        listings_.remove(canonical);
        found = exports_.end();
    }
    if (found != exports_.end()) {
        *held = {found->exported, leaseLocked(canonical, found->serial), found->serial, found->files};
        hold.unlock();
        return Turn::Taken;
    }
    // A failure noted at 10000 ms is handed out again up to 11999 ms; from 12000 ms on, the caller
    // gets the turn to try anew.
    if (auto failure = failures_.constFind(canonical);
        failure != failures_.constEnd() && now() - failure->at < RetryMs)
        return Outcome<Turn, Problem>::failure(failure->problem);
    // Entered under the same lock that found no export, so two threads cannot both get the turn
    // for one disk.
    starting_.append(canonical);
    hold.unlock();
    return Turn::Start;
}

Outcome<ImageSource::Resolved, ImageSource::Problem>
ImageSource::resolveRaw(const QString& canonical, const QString& imageFile, const DiskVetting& v)
{
    const std::optional<ImageLocation> location = locateVolume(canonical);
    // Opened only if a volume was found, so a negative fd stands for both cases, no volume and a
    // failed open, and both get the same message.
    const int fd = location ? ::open(QFile::encodeName(canonical).constData(), O_PATH | O_CLOEXEC) : -1;
    if (fd < 0)
        return Refused(noVolume(canonical, v.withoutQemu));
    // The descriptor number lives on the heap so that copies of Resolved share it; the last copy
    // to go closes it.
    auto rawFd = std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
    // Needs v.chain to be set: resolve calls this only after testing the chain and its raw().
    return Resolved{*location, canonical,        nullptr,   nullptr,     std::move(rawFd),
                    QString(), v.chain->files(), imageFile, std::nullopt};
}

void ImageSource::nameDevice(const QString& path)
{
    // Links such as those under /dev/disk are resolved here, because deviceProblem compares with
    // the device's node. A path that does not exist gives an empty string and is ignored.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    std::lock_guard<std::mutex> hold(mutex_);
    if (!canonical.isEmpty() && !named_.contains(canonical))
        named_.append(canonical);
}

// Asked when the device is resolved and again by heldOrReadOnly before a write, since a card can
// be pulled out, mounted or claimed in between.
std::optional<ImageSource::Problem> ImageSource::deviceProblem(const std::optional<BlockDevice>& device,
                                                               const QString& node) const
{
    if (!device)
        return Problem{
            Message(QStringLiteral("the device %1 has gone"), QStringLiteral("デバイス %1 がありません"))
                .arg(node),
            false,
            {},
            {}};
    bool named = false;
    {
        // The lock covers the look at the list and nothing more; the mount check and the open
        // below run without it.
        std::lock_guard<std::mutex> hold(mutex_);
        named = named_.contains(device->node);
    }
    // Only a card, or a disk the user named for this run: never another disk by a slip.
    if (!removableMedia(*device) && !named)
        return Problem{Message(QStringLiteral("the device %1 is not a removable disk, so ZEPHLOGO uses it "
                                              "only when it is named for the run: zephlogo-cli --disk %2 …"),
                               QStringLiteral("デバイス %1 は取り外し可能なディスクではないので、実行時に"
                                              "指定した時だけ使います: zephlogo-cli --disk %2 …"))
                           .arg(describe(*device), device->node),
                       false,
                       {},
                       {}};
    if (!mountPoints(*device).isEmpty())
        return Problem{deviceRefusal(*device, EBUSY), true, {}, {}};
    // Claimed by another program (mounted in another namespace, a partitioning tool, RAID):
    // an exclusive open says so, and needs no more than reading.
    const int fd = ::open(QFile::encodeName(device->node).constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        // Only EBUSY counts as held by another program; a missing permission, for instance, is
        // reported as a plain refusal.
        return Problem{deviceRefusal(*device, error), error == EBUSY, {}, {}};
    }
    ::close(fd);
    return std::nullopt;
}

Outcome<ImageSource::Resolved, ImageSource::Problem>
ImageSource::resolveDevice(const QString& node, const QString& imageFile) const
{
    const std::optional<BlockDevice> device = blockDevice(node);
    // A device that is absent is turned into a Problem here, so the dereferences of `device` below
    // are sound.
    if (std::optional<Problem> problem = deviceProblem(device, node))
        return Outcome<Resolved, Problem>::failure(*problem);
    const std::optional<ImageLocation> location = locateVolume(node);
    const int fd = location ? ::open(QFile::encodeName(node).constData(), O_PATH | O_CLOEXEC) : -1;
    if (fd < 0)
        return Refused(noVolume(describe(*device), false));
    auto rawFd = std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    });
    return Resolved{*location, node,   nullptr,   nullptr, std::move(rawFd),
                    QString(), {node}, imageFile, device};
}

Outcome<ImageSource::Held, ImageSource::Problem>
ImageSource::startExport(const QString& canonical, const DiskChain& chain, QDeadlineTimer deadline)
{
    // Started without the mutex; the caller's entry in starting_ keeps other threads from starting
    // the same disk meanwhile.
    QemuExport::Started started = QemuExport::start(chain, deadline);
    std::lock_guard<std::mutex> hold(mutex_);
    if (!started) {
        const Problem problem{started.why().why, started.why().failure == QemuExport::Failure::Held, {}, {}};
        failures_.insert(canonical, {problem, now()});
        return Outcome<Held, Problem>::failure(problem);
    }
    failures_.remove(canonical);
    // The first serial is 1. It marks the leases and the listing key of this one export, so
    // nothing kept for an earlier export of the path can match it.
    const quint64 serial = ++serial_;
    const std::shared_ptr<QemuExport> exported = std::move(*started);
    // Goes in with no leases, and leaseLocked makes it one before the mutex is let go, so the
    // keeper never sees a new export as unused.
    exports_.insert(canonical, {exported, 0, now(), serial, chain.files()});
    Held held{exported, leaseLocked(canonical, serial), serial, chain.files()};
    if (!keeper_.joinable())
        keeper_ = std::thread([this] { keep(); });
    return held;
}

Outcome<ImageSource::Resolved, ImageSource::Problem> ImageSource::resolve(const QString& imageFile,
                                                                          QDeadlineTimer deadline)
{
    const QString canonical = QFileInfo(imageFile).canonicalFilePath();
    if (canonical.isEmpty())
        return Refused(Message(QStringLiteral("the disk file %1 does not exist"),
                               QStringLiteral("ディスクイメージ %1 がありません"))
                           .arg(imageFile));
    // Block devices leave here: they need neither vetting nor an export, and deviceProblem decides
    // about them instead.
    if (isBlockDevice(canonical))
        return resolveDevice(canonical, imageFile);
    // Threads that arrive while the tidying runs wait for it to end, so none goes on to make an
    // export beside it.
    std::call_once(tidied_, [] { tidyLeftovers(); });
    Held held;
    const Outcome<Turn, Problem> turn = takeExport(canonical, deadline, &held);
    if (!turn)
        return Outcome<Resolved, Problem>::failure(turn.why());
    if (*turn == Turn::Start) {
        // Gives the turn back on every way out of this block, including the raw and failure
        // returns. On success the export is in exports_ by then, so a woken thread finds it
        // instead of starting a second one.
        const auto started = qScopeGuard([&] {
            {
                std::lock_guard<std::mutex> hold(mutex_);
                starting_.removeAll(canonical);
            }
            changed_.notify_all();
        });
        const DiskVetting v = vetting(canonical, deadline);
        if (!v.chain)
            return Refused(v.why, v.verdict == DiskVetting::Verdict::Held);
        // Raw disks never enter exports_, so each resolve of one takes a turn and comes through
        // here; the remembered verdict is what spares it another run of qemu-img.
        if (v.chain->raw())
            return resolveRaw(canonical, imageFile, v);
        Outcome<Held, Problem> exported = startExport(canonical, *v.chain, deadline);
        if (!exported)
            return Outcome<Resolved, Problem>::failure(exported.why());
        held = std::move(*exported);
    }
    // The export's path as it is: canonical, it would name the empty mount point.
    const std::optional<ImageLocation> location = locateVolumeAt(held.exported->rawFile());
    if (!location)
        return Refused(noVolume(canonical, false));
    // An export that is not writable gets an empty key, and an empty key turns off both storing
    // and finding listings.
    const QString key = held.exported->writable() ? QStringLiteral("export:%1").arg(held.serial) : QString();
    // Shares ownership with the export while pointing at its descriptor: whoever keeps rawFd keeps
    // the whole export alive, and no separate close is needed.
    const std::shared_ptr<const int> rawFd(held.exported, &held.exported->rawPathFd());
    return Resolved{*location, canonical,  held.exported, std::move(held.lease), rawFd,
                    key,       held.files, imageFile,     std::nullopt};
}

ImageSource::Problem ImageSource::builtOn(const Resolved& disk)
{
    if (disk.device)
        return {}; // no disk file of an emulator is looked for among the devices

    // reachedAs goes along because another disk may name this one by a link and not by its
    // canonical path. The search has no time limit.
    const Dependants found =
        dependantsOf(disk.disk, disk.chainFiles, QDeadlineTimer(QDeadlineTimer::Forever), disk.reachedAs);
    Problem problem{builtOnMessage(disk.disk, found), false, {}, found.lookedIn};
    for (const Dependant& d : found.found)
        problem.dependants.append(d.file);
    return problem;
}

ImageSource::Problem ImageSource::writeBlocker(const Resolved& disk) const
{
    // Before who holds it: what builds on the disk forbids writing it at all, even later.
    const Problem built = builtOn(disk);
    if (!built.why.isEmpty())
        return built;
    Problem problem = heldOrReadOnly(disk);
    // Carried over so that the caller learns where dependants were looked for even when none was
    // found or something else stops the write.
    problem.lookedIn = built.lookedIn;
    return problem;
}

// Checks go from what is already known to what must be looked up: a read-only export, then the
// device, then who came to hold an export, and last the permission and holder of the raw file. A
// writable export is answered before the raw checks.
ImageSource::Problem ImageSource::heldOrReadOnly(const Resolved& disk) const
{
    if (disk.exported && !disk.exported->writable())
        return {disk.exported->blocked(), true, {}, {}};
    if (disk.device) {
        const std::optional<BlockDevice>& device = disk.device;
        // A device that passes these checks still goes through the permission and holder checks
        // for raw data at the end.
        if (std::optional<Problem> problem = deviceProblem(device, disk.disk))
            return *problem;
        if (device->readOnly)
            return {deviceRefusal(*device, EROFS), false, {}, {}};
        if (::access(QFile::encodeName(disk.disk).constData(), W_OK) != 0) {
            const int error = errno;
            return {deviceRefusal(*device, error), false, {}, {}};
        }
    }
    if (disk.exported) {
        // A holder that came after the export started, and that QEMU's lock did not stop.
        const DiskHolder holder = disk.exported->holderSince();
        if (holder.kind == DiskHolder::Kind::Nobody)
            return {};
        return {heldMessage(disk.disk, holder), true, {}, {}};
    }
    if (!imageWritable(disk.location.image))
        return {Message(QStringLiteral("the disk image %1 is read-only (it has no write permission)"),
                        QStringLiteral("ディスクイメージ %1 は読み取り専用です（書き込み許可がありません）"))
                    .arg(disk.disk),
                false,
                {},
                {}};
    const DiskHolder holder = holderOf(disk.location.image);
    if (holder.kind == DiskHolder::Kind::Nobody)
        return {};
    return {heldMessage(disk.disk, holder), true, {}, {}};
}

QString ImageSource::listingKey(const Resolved& disk) const
{
    // A device's node says nothing of a change to its data, and nothing keeps another program
    // from writing it between our writes: nothing of it is kept.
    if (disk.device)
        return {};
    // The raw key is computed from a fresh stat on each call, so another program's change shows up
    // as a different key; an export's key stays the same for its whole life.
    return disk.exported ? disk.exportKey : QStringLiteral("raw:") + identity(disk.location.image);
}

// `what` must return an optional, as nullopt stands for nothing known. It runs under the mutex, so
// it must not call back into a method that locks it.
template <typename What>
auto ImageSource::whileUnchanged(const Resolved& disk, What what) const -> decltype(what(Listings()))
{
    const QString key = listingKey(disk);
    if (key.isEmpty())
        return std::nullopt;
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = listings_.constFind(disk.disk);
    if (found == listings_.constEnd() || found->key != key)
        return std::nullopt;
    return what(*found);
}

std::optional<ImageSource::Folder> ImageSource::cachedFolder(const Resolved& disk, const QString& dir) const
{
    return whileUnchanged(disk, [&dir](const Listings& l) -> std::optional<Folder> {
        const auto folder = l.folders.constFind(dir.toUpper());
        if (folder == l.folders.constEnd())
            return std::nullopt;
        return *folder;
    });
}

// The key is the one the caller took before reading. If the disk changed during the read, the data
// are filed under the old key and the next lookup, which computes the present key, does not find
// them.
template <typename Change>
void ImageSource::storeUnder(const Resolved& disk, const QString& key, Change change)
{
    if (key.isEmpty())
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    Listings& l = listings_[disk.disk];
    // What was known under another key is no longer the disk's.
    if (l.key != key)
        l = Listings{key, {}, {}, {}};
    change(l);
}

void ImageSource::storeFolder(const Resolved& disk, const QString& dir, const Folder& folder,
                              const QString& key)
{
    storeUnder(disk, key, [&](Listings& l) { l.folders.insert(dir.toUpper(), folder); });
}

std::optional<qint64> ImageSource::cachedFree(const Resolved& disk) const
{
    return whileUnchanged(disk, [](const Listings& l) { return l.free; });
}

void ImageSource::storeFree(const Resolved& disk, const QString& key, qint64 bytes)
{
    storeUnder(disk, key, [bytes](Listings& l) { l.free = bytes; });
}

std::optional<QByteArray> ImageSource::cachedBootSector(const Resolved& disk) const
{
    return whileUnchanged(disk, [](const Listings& l) { return l.bootSector; });
}

void ImageSource::storeBootSector(const Resolved& disk, const QString& key, const QByteArray& info)
{
    storeUnder(disk, key, [&info](Listings& l) { l.bootSector = info; });
}

void ImageSource::wrote(const Resolved& disk, const QString& before, const QString& dir, const Folder& folder,
                        qint64 spent)
{
    const QString after = listingKey(disk);
    if (after.isEmpty())
        return;
    std::lock_guard<std::mutex> hold(mutex_);
    // Raw data stay raw data: our write into the FAT volume changes no format header.
    if (!disk.exported && before.startsWith(u"raw:")) {
        // mid(4) cuts off "raw:", leaving the bare identity that vetted_ is keyed by. The old
        // verdict is copied to the new identity, which spares a new vetting after each write.
        if (const auto found = vetted_.constFind(before.mid(4)); found != vetted_.constEnd()) {
            // A copy, because the insertion below may rearrange the table and invalidate `found`.
            Vetted again = *found;
            again.identities = {after.mid(4)};
            vetted_.insert(after.mid(4), again);
        }
    }
    Listings& l = listings_[disk.disk];
    // If the listings are not those of the disk as it was before this write, someone else changed
    // it in between: everything is dropped and just the folder given here is kept.
    if (before.isEmpty() || l.key != before)
        l = Listings{after, {}, {}, {}};
    // For raw data the write has changed the identity; moving the listings to the new key keeps
    // the other folders, the free space and the boot sector usable.
    l.key = after;
    // With 1000000 bytes known free and 4096 spent, 995904 remain. An unknown count stays unknown
    // until it is stored anew.
    if (l.free)
        l.free = *l.free - spent; // what the replaced file gave back is not counted
    l.folders.insert(dir.toUpper(), folder);
}

void ImageSource::forget(const Resolved& disk)
{
    std::lock_guard<std::mutex> hold(mutex_);
    listings_.remove(disk.disk);
}

void ImageSource::keep()
{
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_) {
        // Wakes at least four times per idle period: every 375 ms for 1500 ms, but never more
        // often than every 20 ms by the timer. A release or the destructor wakes it sooner.
        changed_.wait_for(hold, std::chrono::milliseconds(std::max(20, idleMs / 4)));
        if (stopping_)
            break;
        std::vector<std::shared_ptr<QemuExport>> closing;
        const qint64 t = now();
        // The iterator moves on in one branch only, since erase already returns the next entry.
        for (auto it = exports_.begin(); it != exports_.end();) {
            // Nobody holds it, and nobody can take it but through this map.
            if (it->leases == 0 && t - it->lastUse >= idleMs) {
                closing.push_back(std::move(it->exported));
                listings_.remove(it.key());
                it = exports_.erase(it);
            } else {
                ++it;
            }
        }
        if (!closing.empty()) {
            hold.unlock();
            // Dropped with the mutex free so that other disks can be resolved during the wait.
            // stopping_ may be set in that time, and the loop condition tests it again under the
            // lock.
            closing.clear(); // waits for each guard, bounded
            hold.lock();
        }
    }
}
