// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/fat/FatImageVolume.h"

#include "core/Language.h"
#include "hostfs/containers/QemuExport.h"
#include "hostfs/diskfile/BlockDevice.h"
#include "hostfs/files/FaultInjector.h"
#include "hostfs/files/ReplacingFile.h"
#include "hostfs/process/OffThread.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The drive letter that found() defines in mtools' configuration. It goes straight in front of a
// path on the volume, which starts with a slash: "/GAME/A.DAT" becomes "x:/GAME/A.DAT".
const QString Drive = QStringLiteral("x:");
// Milliseconds an outermost operation may take, all its tool runs together. Atomic, since
// setOperationMs() takes no lock against the operations that read it; one already running keeps
// the deadline it began with.
std::atomic<int> operationMs{30000};
// Our temporary names: the new data of a file that is new (TMP), or of one that it replaces
// under a long name that says which ("ZLxxxxxx.NEW LOGOW.SYS"). Earlier versions set the old
// file aside as an 8.3 OLD beside a note (JNL) naming it; what they left is tidied too.
const QRegularExpression Ours(QStringLiteral("^ZL([0-9A-Z]{6})\\.(TMP|OLD|JNL)$"),
                              QRegularExpression::CaseInsensitiveOption);
const QRegularExpression Replacing(QStringLiteral("^ZL([0-9A-Z]{6})\\.NEW (.+)$"),
                                   QRegularExpression::CaseInsensitiveOption);
// The tag "ZLxxxxxx.NEW " is 13 characters, so a name of 200 gives a temporary one of 213, still
// under the 255 that a FAT long name can have.
constexpr qsizetype MaxNameLength = 200; // room for the tag in front of it in a long name
// No file the program reads from a disk image is larger; one that is, is read only this far.
constexpr qint64 MaxRead = 16 << 20;

// The folder and the name within it. "/A/B.TXT" gives "/A" and "B.TXT"; "/B.TXT" gives "/" and
// "B.TXT", as the root keeps its slash. A path without any slash counts as lying in the root.
std::pair<QString, QString> split(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(u'/');
    return {cut <= 0 ? QStringLiteral("/") : path.left(cut), path.mid(cut + 1)};
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

using Done = Outcome<void>;

// What a change came to, as the Volume interface answers it: the reason, where there is one,
// goes to `error`.
bool told(const Done& done, QString* error)
{
    // A failure may come without a reason, and then `error` keeps what the caller had in it.
    if (!done && !done.why().isEmpty())
        setError(error, done.why());
    return bool(done);
}
CreateResult told(const Outcome<CreateResult>& made, QString* error)
{
    if (made)
        return *made;
    if (!made.why().isEmpty())
        setError(error, made.why());
    return CreateResult::Failed;
}

// FAT names are the same in any case, so "save.dat" finds SAVE.DAT. The pointer goes into the
// caller's list: it is good only until that list changes or goes away.
const Volume::Entry* find(const QList<Volume::Entry>& entries, const QString& name)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Volume::Entry& e) {
        return e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    return found == entries.end() ? nullptr : &*found;
}

void drop(QList<Volume::Entry>& entries, const QString& name)
{
    entries.removeIf([&](const Volume::Entry& e) { return e.name.compare(name, Qt::CaseInsensitive) == 0; });
}

// Names mtools 4 writes faithfully: it cannot make a double-byte Shift-JIS short name.
bool writableName(const QString& name)
{
    // Printable ASCII, and the half-width katakana U+FF61 to U+FF9F, which are one byte each in
    // Shift-JIS. An empty name passes here.
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c.unicode() >= 0x20 && c.unicode() < 0x7F) ||
               (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F);
    });
}

// mtools takes *, ? and [...] in a name it looks for as a pattern, and a backslash as an
// escape: such a name does not find itself, and as mren's new name it crashes mren. No name
// of ours has them.
bool plain(const QString& name)
{
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\';
    });
}

// A file in memory, for a tool to read as /dev/fd/N.
int inMemory(const QByteArray& data, const char* name)
{
    // Close-on-exec keeps the file from leaking into unrelated children; run() lists in passFds
    // what a tool is to have. The caller owns the descriptor and closes it.
    const int fd = ::memfd_create(name, MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype done = 0;
    // A write may take less than it was given, so the rest is offered again from where it stopped.
    // With no data the loop does not run and the file stays empty, which is how copyOut() gets one
    // to fill.
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += n;
    }
    // This descriptor now stands at the end of the data. That does no harm to a reader: on Linux,
    // opening /dev/fd/N of such a file makes a new open file with its own position, at the start.
    return fd;
}

// The image held for one write. A raw image: an OFD lock over the whole file, which every
// other writer of ours, and QEMU, would conflict with. An export: QEMU holds the image for
// its one daemon, and writes within the program take turns. Either way whatever temporary
// file is left meanwhile is provably stale.
class WriteLock {
public:
    // An OFD lock belongs to the open file, not the process: it goes when the last descriptor of
    // that open file is closed.
    ~WriteLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Done acquire(const ImageSource& source, const ImageSource::Resolved& image)
    {
        // An image that others are built on must not change beneath them, so this comes before
        // either kind of lock is tried, for exports and raw images alike.
        if (const ImageSource::Problem built = ImageSource::builtOn(image); !built.why.isEmpty()) {
            return Done::failure(built.why);
        }
        if (image.exported) {
            if (!image.exported->writable()) {
                return Done::failure(image.exported->blocked());
            }
            // Whoever came since the export started, before each write.
            if (const DiskHolder h = image.exported->holderSince(); h.kind != DiskHolder::Kind::Nobody) {
                return Done::failure(heldMessage(image.disk, h));
            }
            // Held until this object goes, so through the whole change and not just one tool run.
            // fd_ stays -1 on this path, and flushNow() then goes through the export.
            turn_ = std::unique_lock<std::mutex>(exportWrites);
            return Done::done();
        }
        if (!imageWritable(image.location.image)) {
            return Done::failure(source.writeBlocker(image).why);
        }
        fd_ = lockForWriting(image.location.image);
        // errno is still the one lockForWriting() left, so no call may come between the two.
        // EAGAIN means that somebody holds a conflicting lock, and is left to the branch below,
        // which looks for the holder; on a device, other errors are told as the system's refusal.
        if (fd_ < 0 && image.device && errno != EAGAIN)
            return Done::failure(deviceRefusal(*image.device, errno)); // mounted meanwhile, say
        if (fd_ < 0) {
            // The holder is looked for after the lock failed and may have gone by then, or not be
            // found at all. Nobody would make a senseless message, so it is told as some other
            // holder, without a name.
            const DiskHolder holder = holderOf(image.location.image);
            return Done::failure(heldMessage(image.disk, holder.kind == DiskHolder::Kind::Nobody
                                                             ? DiskHolder{DiskHolder::Kind::Other, QString()}
                                                             : holder));
        }
        return Done::done();
    }

    // The disk open for writing under the lock; -1 for an export.
    int fd() const { return fd_; }

private:
    // One for the whole program, not one for each image: writes to two different exports take
    // turns as well.
    static std::mutex exportWrites;
    // What runs while the lock is held writes, and is never stopped when the program ends.
    ToolRunner::Writing writing_;
    // The order of the members matters at the end: the destructor's body closes this, then turn_
    // lets the next writer in, and writing_, declared first, ends last.
    int fd_ = -1;
    std::unique_lock<std::mutex> turn_;
};
std::mutex WriteLock::exportWrites;

QString step(const char* english, const char* japanese)
{
    return localized(QString::fromUtf8(english), QString::fromUtf8(japanese));
}
} // namespace

void FatImageVolume::setOperationMs(int ms)
{
    operationMs = ms;
}

// Nothing of the disk is looked at here. The image is resolved by found(), anew in each outermost
// operation, so a volume can be made for an image that is not there yet.
FatImageVolume::FatImageVolume(QString imageFile, std::shared_ptr<ImageSource> source)
    : imageFile_(std::move(imageFile)), source_(std::move(source))
{
}

// endSession() closes the configuration after an operation and sets config_ to -1; this catches
// one that is still open.
FatImageVolume::~FatImageVolume()
{
    if (config_ >= 0)
        ::close(config_);
}

// Runs `work` as one operation: session_ keeps other threads out, and what is found of the disk
// (resolved_, config_, env_) holds until the outermost call ends. Callers hand in lambdas that
// fill their own locals by reference and read those right afterwards, so `work` has to be over
// when this returns.
void FatImageVolume::operate(const std::function<void()>& work) const
{
    OffThread::run([&] {
        // One operation at a time on the disk, each ending within its own time.
        const std::lock_guard<std::recursive_mutex> turn(session_);
        // Only the outermost call, where depth_ goes from 0 to 1, starts the clock and clears the
        // last failure. One nested in it goes from 1 to 2 and back, so it shares the deadline and
        // the resolved disk and does not end the session under its caller.
        if (depth_++ == 0) {
            deadline_ = QDeadlineTimer(operationMs);
            lastFailure_ = {};
        }
        work();
        if (--depth_ == 0)
            endSession();
    });
}

void FatImageVolume::endSession() const
{
    // The next operation finds the disk afresh, as it is then; the export is let go meanwhile,
    // so that an emulator can have its disk again once it is idle.
    resolved_.reset();
    // Without this found() would go on giving the old answer, a failure included, and the image
    // would not be resolved again.
    looked_ = false;
    if (config_ >= 0)
        ::close(config_);
    // The number may soon belong to another file; forgetting it keeps the destructor from closing
    // that one.
    config_ = -1;
}

// Runs `work` as an operation if the disk can be resolved; if not, the caller gets `otherwise` and
// no reason. For the questions that have no way to tell one.
template <typename T, typename Work> T FatImageVolume::whenFound(T otherwise, Work work) const
{
    T answer = std::move(otherwise);
    operate([&] {
        if (found())
            answer = work();
    });
    return answer;
}

// whenFound() for changes: why the disk was not found goes to `error`. It is read inside the
// operation, as the next one would overwrite whyNot_. Reasons for a failure of the work itself are
// the work's to tell.
template <typename T, typename Work> T FatImageVolume::changeWhenFound(T otherwise, QString* error, Work work)
{
    T answer = std::move(otherwise);
    operate([&] {
        if (found())
            answer = work();
        else
            setError(error, whyNot_.why);
    });
    return answer;
}

// One change to the volume, from the write lock (taken after the look for what builds on the
// disk) to the flush and what the change made of the folder. Until it settles, nothing known
// of the disk's folders is trusted any more.
class FatImageVolume::Change {
public:
    explicit Change(FatImageVolume& volume) : v_(volume) {}
    // Each early return between begin() and commit() ends here. A tool may have written something
    // before it failed, so the cached folders go. This runs before lock_ is destroyed, so still
    // under the lock, and it needs resolved_, so a Change must not outlive its operation.
    ~Change()
    {
        if (begun_ && !settled_)
            v_.source_->forget(*v_.resolved_);
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    Done begin()
    {
        // When the lock is refused begun_ stays false: nothing was written by us, and what is
        // cached of the disk is kept.
        if (Done locked = lock_.acquire(*v_.source_, *v_.resolved_); !locked)
            return locked;
        begun_ = true;
        // The key of the disk as it stood under the lock before the first write of this change.
        // commit() hands it to the source along with what the change made of the folder.
        keyBefore_ = v_.source_->listingKey(*v_.resolved_);
        return Done::done();
    }
    // What was read of the disk is what it holds again (after tidying it).
    void readAgain()
    {
        // Tidying has written to the disk, so the key from begin() no longer describes it. The old
        // folders are forgotten first, then the new state becomes the one that commit() starts
        // from.
        v_.source_->forget(*v_.resolved_);
        keyBefore_ = v_.source_->listingKey(*v_.resolved_);
    }
    // Nothing was changed after all.
    void unchanged() { settled_ = true; }
    // The change is on the disk: written out, and the folder `dir` now holds `folder`,
    // having taken `spent` bytes of its free space.
    Done commit(const QString& dir, const ImageSource::Folder& folder, qint64 spent)
    {
        // The flush comes before the cache is told. If it fails, settled_ stays false and the
        // destructor forgets the folders, so the cache does not claim a change that may not be on
        // the disk.
        if (Done flushed = writeOut(); !flushed)
            return flushed;
        v_.source_->wrote(*v_.resolved_, keyBefore_, dir, folder, spent);
        settled_ = true;
        return Done::done();
    }
    // The same, for a change after which nothing known of the disk's folders is kept.
    Done commitForgetting() { return writeOut(); }
    // What was written so far is on the disk.
    Done writeOut() const { return v_.flushNow(lock_.fd()); }

private:
    FatImageVolume& v_;
    WriteLock lock_;
    QString keyBefore_;
    bool begun_ = false;
    bool settled_ = false;
};

// Resolves the image once a session and sets up what run() needs: the configuration in memory and
// the environment. The methods ending in Now use resolved_ without asking, so they may be called
// only after this returned true in the same operation.
bool FatImageVolume::found() const
{
    if (looked_)
        return resolved_.has_value();
    // Set before the attempt, so that a failure is remembered too: later calls in this session
    // answer false at once, and whyNot_ keeps the reason.
    looked_ = true;
    Outcome<ImageSource::Resolved, ImageSource::Problem> disk = source_->resolve(imageFile_, deadline_);
    whyNot_ = disk.why();
    resolved_ = std::move(disk).take();
    if (!resolved_)
        return false;
    // mtools reads the disk through the descriptor already open, by its number. With rawFd 7 and a
    // volume that starts at byte 32256 the last line reads: drive x: file="/dev/fd/7" offset=32256
    // codepage=932. Long names are left on (mtools_no_vfat=0), as the temporary names ZLxxxxxx.NEW
    // need them.
    config_ = inMemory(QStringLiteral("mtools_skip_check=1\nmtools_no_vfat=0\nmtools_lower_case=0\n"
                                      "drive x: file=\"/dev/fd/%1\" offset=%2 codepage=932\n")
                           .arg(*resolved_->rawFd)
                           .arg(resolved_->location.offset)
                           .toUtf8(),
                       "mtoolsrc");
    if (config_ < 0) {
        whyNot_ = {Message(QStringLiteral("mtools' configuration for %1 cannot be made"),
                           QStringLiteral("%1 のための mtools の設定を作れません"))
                       .arg(resolved_->disk),
                   false,
                   {},
                   {}};
        // found() answers by resolved_ from now on, so it has to be empty for the failure to last
        // through the session.
        resolved_.reset();
        return false;
    }
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/fd/%1").arg(config_));
    env_.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    // No ~/.mtoolsrc of the user's: its settings would change how names are written.
    env_.insert(QStringLiteral("HOME"), QStringLiteral("/dev/null"));
    // Names as UTF-8, short names read as Shift-JIS (code page 932).
    env_.remove(QStringLiteral("LANGUAGE"));
    // LC_ALL overrides LANG and the other LC_ variables. It also keeps the tools' words in
    // English, which the patterns in freeNow() and identity() look for.
    env_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return true;
}

// Writes the change through to the disk. For a raw image fdatasync on the lock's descriptor will
// do, though mtools wrote through another: it covers the file's data, whoever wrote them. For an
// export `lockedFd` is -1 and is not used.
Done FatImageVolume::flushNow(int lockedFd) const
{
    const bool flushed = resolved_->exported ? resolved_->exported->flush() : ::fdatasync(lockedFd) == 0;
    if (!flushed)
        return Done::failure(
            Message(QStringLiteral("the disk image %1 could not be written out (fsync failed)"),
                    QStringLiteral("ディスクイメージ %1 への書き出しが失敗しました（fsync）"))
                .arg(resolved_->disk));
    return Done::done();
}

ToolRunner::Result FatImageVolume::run(const QString& tool, const QStringList& args, int dataFd,
                                       qint64 fileSizeLimit) const
{
    ToolRunner::Options options;
    // The operation's deadline, not a fresh one for each tool: a write that runs mdir, mattrib,
    // mcopy and mren has 30 seconds for all of them by default.
    options.deadline = deadline_;
    options.fileSizeLimit = fileSizeLimit;
    // The configuration and MTOOLSRC name these files as /dev/fd/N, so the tool has to get them
    // under the same numbers.
    options.passFds = {config_, *resolved_->rawFd};
    if (dataFd >= 0)
        options.passFds.append(dataFd);
    if (resolved_->exported)
        options.lease = resolved_->exported->leaseFd();
    ToolRunner::Result r = ToolRunner::run(tool, args, env_, options);
    // Kept for failed(what), since most callers hand on just an empty answer. A later success does
    // not clear it, but a later failure replaces it: whoever cleans up after a failure takes a
    // copy first.
    if (!r.ok())
        lastFailure_ = r;
    return r;
}

QString FatImageVolume::failed(const QString& what, const ToolRunner::Result& r) const
{
    // No program means that no tool failed: a file in memory could not be made, say, or a fault
    // was injected. There is nothing to quote then.
    if (r.program.isEmpty())
        return Message(QStringLiteral("%2 on the disk image %1 failed"),
                       QStringLiteral("ディスクイメージ %1 の操作（%2）が失敗しました"))
            .arg(resolved_->disk, what);
    return Message(QStringLiteral("%2 on the disk image %1 failed: %3"),
                   QStringLiteral("ディスクイメージ %1 の操作（%2）が失敗しました：%3"))
        .arg(resolved_->disk, what, r.failure());
}

QString FatImageVolume::failed(const QString& what) const
{
    return failed(what, lastFailure_);
}

// Tells two failures apart. When mdir did not finish, `answered` is false and nothing is known of
// the folder; when it finished with an error, `answered` is true without entries, and callers take
// the folder as missing.
FatImageVolume::Listing FatImageVolume::listNow(const QString& dir) const
{
    if (std::optional<ImageSource::Folder> known = source_->cachedFolder(*resolved_, dir))
        return {true, std::move(known->entries)};
    // Taken before mdir reads: a change made to the disk meanwhile must not let the older listing
    // pass for one of the newer state. The same order is kept wherever something read is stored.
    const QString key = source_->listingKey(*resolved_);
    // -b prints bare paths, one a line; -a includes hidden and system files, without which a name
    // could seem free when it is taken.
    const ToolRunner::Result r =
        run(QStringLiteral("mdir"), {QStringLiteral("-b"), QStringLiteral("-a"), Drive + dir});
    Listing listing;
    listing.answered = r.finished;
    if (!r.ok())
        return listing;
    QList<Entry> found;
    for (const QByteArray& raw : r.out.split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        // mdir -b ends a folder's path with a slash. "x:/GAME/" loses it and gives the folder
        // GAME; "x:/GAME/A.DAT" gives the file A.DAT.
        const bool directory = line.endsWith(u'/');
        if (directory)
            line.chop(1);
        const QString name = line.mid(line.lastIndexOf(u'/') + 1);
        if (!name.isEmpty() && name != u'.' && name != QStringLiteral(".."))
            found.append({name, directory ? Type::Directory : Type::File, false});
    }
    // No attributes yet, which is not the same as an empty map: attributesNow() asks for the whole
    // folder's at once when it finds none here.
    source_->storeFolder(*resolved_, dir, {found, std::nullopt}, key);
    listing.entries = found;
    return listing;
}

// Nothing when the disk gave no answer, Missing when it answered and the path is not there.
// Callers that change the disk must keep the two apart, as renameOnto() does.
std::optional<Volume::Type> FatImageVolume::typeNow(const QString& path) const
{
    // The root has no entry in a parent folder to look up, so being able to list it is what
    // counts.
    if (path == u'/') {
        const Listing root = listNow(path);
        if (!root.answered)
            return std::nullopt;
        return root.entries ? Type::Directory : Type::Missing;
    }
    const std::pair<QString, QString> parts = split(path);
    const Listing listing = listNow(parts.first);
    if (!listing.answered)
        return std::nullopt;
    if (!listing.entries)
        return Type::Missing;
    const Entry* e = find(*listing.entries, parts.second);
    return e ? e->type : Type::Missing;
}

// The leading columns of the file's line from mattrib, in which callers look for the letters R, H
// and S. Answers from the cached folder where it can, and otherwise stores what it read there.
std::optional<QString> FatImageVolume::attributesNow(const QString& path) const
{
    const auto [dir, name] = split(path);
    std::optional<ImageSource::Folder> folder = source_->cachedFolder(*resolved_, dir);
    if (folder && folder->attributes) {
        if (const auto known = folder->attributes->constFind(name.toUpper());
            known != folder->attributes->constEnd())
            return *known;
    }
    const QString key = source_->listingKey(*resolved_);
    // Those of the folder's files at once, one line each in the order asked: the next file
    // of a write there is among them.
    QStringList names;
    // Only while none of the folder's attributes are known. Where some are but this file's are
    // not, it alone is asked for. Names that mtools would take as patterns are left out, as they
    // would upset the count of lines.
    if (folder && !folder->attributes) {
        for (const Entry& e : folder->entries) {
            if (e.type == Type::File && plain(e.name))
                names.append(e.name);
        }
    }
    // One name alone saves nothing, and over 64 would make a long command line for one answer. The
    // order of the tests counts: two names or more can only have come from `folder`, so it is
    // there when find() looks into it.
    if (names.size() < 2 || names.size() > 64 || !find(folder->entries, name))
        names = {name};
    const QString prefix = Drive + (dir.endsWith(u'/') ? dir : dir + u'/');
    QStringList args;
    for (const QString& n : names)
        args.append(prefix + n);
    const ToolRunner::Result r = run(QStringLiteral("mattrib"), args);
    if (!r.ok())
        return std::nullopt;
    // The attribute columns lead each line: its leading blanks are part of them.
    QList<QByteArray> lines = r.out.split('\n');
    lines.removeIf([](const QByteArray& line) { return line.trimmed().isEmpty(); });
    // Lines are matched to names by position alone. With one too many or too few, a file could be
    // given its neighbour's attributes, so then there is no answer.
    if (lines.size() != names.size())
        return std::nullopt;
    QHash<QString, QString> attributes =
        folder && folder->attributes ? *folder->attributes : QHash<QString, QString>();
    // Cut to the 12 columns before the path: the R of README.TXT must not be read as the read-only
    // flag. Keys are in upper case, so that a name is found however it is spelled.
    for (qsizetype i = 0; i < names.size(); ++i)
        attributes.insert(names[i].toUpper(), QString::fromUtf8(lines[i].left(12)));
    if (folder) {
        folder->attributes = attributes;
        source_->storeFolder(*resolved_, dir, *folder, key);
    }
    return attributes.value(name.toUpper());
}

std::optional<qint64> FatImageVolume::freeNow() const
{
    // The root is listed for it: mdir counts the free clusters of the FAT after any listing.
    const ToolRunner::Result r = run(QStringLiteral("mdir"), {QStringLiteral("-a"), Drive + u'/'});
    if (!r.ok())
        return std::nullopt;
    // mdir groups the digits with blanks: "1 213 952 bytes free" is captured as "1 213 952" and
    // becomes 1213952. The blanks are taken out before the conversion, and a number too large for
    // it gives no answer.
    static const QRegularExpression freeLine(QStringLiteral("^\\s*([0-9 ]+) bytes free\\s*$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = freeLine.match(QString::fromUtf8(r.out));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 bytes = m.captured(1).remove(u' ').toLongLong(&ok);
    return ok ? std::optional<qint64>(bytes) : std::nullopt;
}

// The free bytes, from the cache only where they are enough. With 4096 cached and 8192 needed the
// disk is counted again before anyone is refused. Nothing means unknown, and the writers then go
// on and let the tool find out.
std::optional<qint64> FatImageVolume::freeFor(qint64 needed) const
{
    std::optional<qint64> free = source_->cachedFree(*resolved_);
    if (!free || *free < needed) {
        const QString key = source_->listingKey(*resolved_);
        free = freeNow();
        if (free)
            source_->storeFree(*resolved_, key, *free);
    }
    return free;
}

qint64 FatImageVolume::clusterBytes() const
{
    // At least a sector of 512 bytes, so that replaceNow() can divide by it even when the source
    // gives no cluster size.
    return std::max<qint64>(resolved_->location.clusterBytes, 512);
}

std::optional<QByteArray> FatImageVolume::copyOut(const QString& path, qint64 limit) const
{
    // Into a file in memory, never through a pipe: what arrives is what the tool wrote, and a
    // file of a hostile disk can fill no more memory than the limit.
    const int into = inMemory(QByteArray(), "read");
    if (into < 0)
        return std::nullopt;
    // A negative limit means none was asked for, and MaxRead (16 MiB) holds. The bound goes to the
    // tool as the largest file it may write.
    const qint64 bound = limit >= 0 ? std::min(limit, MaxRead) : MaxRead;
    const ToolRunner::Result r =
        run(QStringLiteral("mcopy"),
            {QStringLiteral("-n"), Drive + path, QStringLiteral("/dev/fd/%1").arg(into)}, into, bound);
    struct stat s {};
    std::optional<QByteArray> data;
    // A copy cut off at the bound is a failed run, yet just what a caller with a limit wants: for
    // limit 4096 and a file of 10000 bytes, the first 4096. Without a limit a cut file gives no
    // answer, so nobody takes a part for the whole.
    if (::fstat(into, &s) == 0 && (r.ok() || (r.finished && s.st_size >= bound && limit >= 0))) {
        QByteArray bytes(qsizetype(std::min<qint64>(s.st_size, bound)), Qt::Uninitialized);
        // Read from offset 0, wherever this descriptor stands.
        if (::pread(into, bytes.data(), size_t(bytes.size()), 0) == bytes.size())
            data = std::move(bytes);
    }
    ::close(into);
    return data;
}

std::optional<QByteArray> FatImageVolume::readNow(const QString& path, qint64 limit) const
{
    // A folder, a missing path and a disk that gave no answer all end here, before mcopy is run.
    if (typeNow(path) != Type::File)
        return std::nullopt;
    return copyOut(path, limit);
}

bool FatImageVolume::putNow(const QByteArray& data, const QString& path) const
{
    const int source = inMemory(data, "data");
    if (source < 0)
        return false;
    // -D s has mcopy skip a name that is already there, rather than ask or overwrite it. The file
    // is then read back with room for one byte more than was written: after 100 bytes up to 101
    // are read, so that a longer file does not compare equal.
    const bool copied = run(QStringLiteral("mcopy"),
                            {QStringLiteral("-D"), QStringLiteral("s"),
                             QStringLiteral("/dev/fd/%1").arg(source), Drive + path},
                            source)
                            .ok();
    ::close(source);
    // What the disk now holds, not what mcopy says it wrote.
    return copied && copyOut(path, data.size() + 1) == data;
}

bool FatImageVolume::ready() const
{
    // Resolving the image is not enough: the root folder must be listed too, which shows that
    // mtools can read a FAT volume there.
    bool answer = false;
    operate([&] { answer = found() && listNow(QStringLiteral("/")).entries.has_value(); });
    return answer;
}

Volume::State FatImageVolume::state() const
{
    State s;
    operate([&] {
        // Filled in before the disk is resolved, so that a state that only says why it failed
        // still names the disk and its device.
        s.disk = QFileInfo(imageFile_).canonicalFilePath();
        if (const std::optional<BlockDevice> device = blockDevice(s.disk))
            s.device = describe(*device);
        if (!found()) {
            s.why = whyNot_.why;
            s.held = whyNot_.held;
            return;
        }
        s.disk = resolved_->disk;
        if (!listNow(QStringLiteral("/")).entries) {
            s.why = failed(step("reading the root folder", "ルートフォルダの読み取り"));
            return;
        }
        s.readable = true;
        // What blocks writing does not touch `readable`: a disk in use elsewhere can still be
        // shown, with the reason beside it. No reason means writable.
        const ImageSource::Problem blocker = source_->writeBlocker(*resolved_);
        s.why = blocker.why;
        s.held = blocker.held;
        s.writable = s.why.isEmpty();
        s.dependants = blocker.dependants;
        s.lookedIn = blocker.lookedIn;
    });
    return s;
}

std::optional<DiskIdentity> FatImageVolume::identity(QString* why) const
{
    std::optional<DiskIdentity> id;
    operate([&] {
        if (!found()) {
            setError(why, whyNot_.why);
            return;
        }
        std::optional<QByteArray> info = source_->cachedBootSector(*resolved_);
        if (!info) {
            const QString key = source_->listingKey(*resolved_);
            const ToolRunner::Result r = run(QStringLiteral("minfo"), {Drive});
            if (!r.ok()) {
                setError(why, failed(step("reading the boot sector", "ブートセクタの読み取り"), r));
                return;
            }
            info = r.out;
            source_->storeBootSector(*resolved_, key, r.out);
        }
        DiskIdentity found;
        found.image = true;
        found.path = QFileInfo(imageFile_).canonicalFilePath();
        // Device and inode numbers name the file itself, so two paths to one image give the same
        // `object`. If the file cannot be looked at, it stays empty.
        struct stat st {};
        if (::stat(QFile::encodeName(found.path).constData(), &st) == 0)
            found.object = QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
        static const QRegularExpression serial(QStringLiteral("^serial number: *([0-9A-Fa-f]{8})\\s*$"),
                                               QRegularExpression::MultilineOption);
        static const QRegularExpression label(QStringLiteral("^disk label=\"([^\"\\n]*)\"\\s*$"),
                                              QRegularExpression::MultilineOption);
        const QString text = QString::fromUtf8(*info);
        if (const QRegularExpressionMatch m = serial.match(text); m.hasMatch()) {
            // "serial number: 1a2b3c4d" becomes "1A2B-3C4D", the way DOS shows it. A serial or
            // label that minfo does not print leaves its field empty, and the identity is still
            // given.
            const QString hex = m.captured(1).toUpper();
            found.serial = hex.left(4) + u'-' + hex.mid(4);
        }
        if (const QRegularExpressionMatch m = label.match(text); m.hasMatch())
            found.label = m.captured(1).trimmed();
        id = found;
    });
    return id;
}

std::optional<QList<Volume::Entry>> FatImageVolume::list(const QString& dir) const
{
    return whenFound(std::optional<QList<Entry>>(), [&] { return listNow(dir).entries; });
}

Volume::Stat FatImageVolume::stat(const QString& path) const
{
    return whenFound(Stat(), [&] {
        Stat s;
        // A disk that gave no answer looks like a missing file here: Stat gets no reason.
        s.type = typeNow(path).value_or(Type::Missing);
        // Image, start of the volume and path, like "/d/a.img@32256:/GAME/SAVE.DAT". The offset
        // keeps two volumes of one image apart, and upper case makes spellings of the same file
        // equal.
        if (s.type != Type::Missing)
            s.identity = QStringLiteral("%1@%2:%3")
                             .arg(resolved_->disk)
                             .arg(resolved_->location.offset)
                             .arg(path.toUpper());
        return s;
    });
}

std::optional<QString> FatImageVolume::spelled(const QString& path) const
{
    // The path comes back as it was asked for, not in the disk's own case; only whether it exists
    // is looked up.
    const std::optional<Type> type = whenFound(std::optional<Type>(), [&] { return typeNow(path); });
    if (type.value_or(Type::Missing) == Type::Missing)
        return std::nullopt;
    return path;
}

bool FatImageVolume::canOpen(const QString& path) const
{
    return whenFound(std::optional<Type>(), [&] { return typeNow(path); }) == Type::File;
}

std::optional<QByteArray> FatImageVolume::read(const QString& path, bool copying, qint64 limit) const
{
    // Only a read that is part of a copy can be made to fail on purpose; plain reads go on as
    // usual.
    if (copying && injectedFault(FileStep::Read, imageFile_ + path))
        return std::nullopt;
    return whenFound(std::optional<QByteArray>(), [&] { return readNow(path, limit); });
}

bool FatImageVolume::replace(const QString& path, const QByteArray& data, QString* error, const WriteOptions&)
{
    return changeWhenFound(false, error, [&] { return told(replaceNow(path, data), error); });
}

bool FatImageVolume::remove(const QString& path, QString* error)
{
    return changeWhenFound(false, error, [&] { return told(removeNow(path), error); });
}

Done FatImageVolume::finishReplacement(const QString& folder, const QString& fresh, const QString& name,
                                       const QList<Entry>& entries)
{
    // Its file is gone only inside the one rename that puts it in its place, and it was read
    // back whole before that: a rename cut short is finished here.
    if (!name.contains(u'/') && !find(entries, name)) {
        // For "ZL1A2B3C.NEW LOGOW.SYS" in a folder without LOGOW.SYS, the new file gets that name.
        // If LOGOW.SYS is there, the rename never happened and the old file is whole, so the new
        // one is deleted below.
        if (!run(QStringLiteral("mren"), {Drive + folder + fresh, Drive + folder + name}).ok())
            return Done::failure(failed(step("finishing a replacement", "置き換えの完了")));
        return Done::done();
    }
    if (!run(QStringLiteral("mdel"), {Drive + folder + fresh}).ok())
        return Done::failure(failed(step("deleting", "削除")));
    return Done::done();
}

// Clears what is left under one tag, and says whether the disk was touched, so that the caller
// knows to list the folder again. `folder` ends with a slash.
Outcome<bool> FatImageVolume::tidyTag(const QString& folder, const QString& tag, const QList<Entry>& entries)
{
    bool tidied = false;
    const auto mdel = [&](const QString& name) {
        tidied = true;
        return run(QStringLiteral("mdel"), {Drive + folder + name}).ok();
    };
    const QString base = folder + QStringLiteral("ZL") + tag;
    const bool hasOld = find(entries, QStringLiteral("ZL%1.OLD").arg(tag));
    const bool hasNote = find(entries, QStringLiteral("ZL%1.JNL").arg(tag));
    if (hasOld && !hasNote)
        return false; // not ours to judge: an old file is set aside only after its note
    if (hasOld) {
        // The note holds the name that the file set aside had. It is a name and no more, so 4096
        // bytes are plenty.
        const std::optional<QByteArray> note = copyOut(base + QStringLiteral(".JNL"), 4096);
        if (!note)
            return Outcome<bool>::failure(failed(step("reading a note", "メモの読み取り")));
        const QString name = QString::fromUtf8(*note).trimmed();
        if (!plain(name))
            return false; // no note of ours
        tidied = true;
        // The old file goes back only where its name is free. If a file has that name, the
        // replacement was completed and the old data are deleted.
        if (!name.isEmpty() && !name.contains(u'/') && !find(entries, name)) {
            if (!run(QStringLiteral("mren"), {Drive + base + QStringLiteral(".OLD"), Drive + folder + name})
                     .ok())
                return Outcome<bool>::failure(
                    failed(step("putting the old file back", "元のファイルの復元")));
        } else if (!mdel(QStringLiteral("ZL%1.OLD").arg(tag))) {
            return Outcome<bool>::failure(failed(step("deleting", "削除")));
        }
    }
    // The note goes last. Cut short before that, the next tidying still finds it and goes on; with
    // the note gone first, an OLD left over would be taken for somebody else's.
    for (const char* ext : {".TMP", ".JNL"}) {
        const QString name = QStringLiteral("ZL") + tag + QLatin1String(ext);
        if (find(entries, name) && !mdel(name))
            return Outcome<bool>::failure(failed(step("deleting", "削除")));
    }
    return tidied;
}

// Finishes or clears what earlier writes left in the folder. Only for use under the write lock:
// without it a temporary file could belong to a write still going on. `entries` is the listing
// from before, and is not brought up to date here.
Outcome<bool> FatImageVolume::tidyNow(const QString& folder, const QList<Entry>& entries)
{
    bool tidied = false;
    QStringList tags;
    for (const Entry& e : entries) {
        if (e.type != Type::File || !plain(e.name))
            continue; // none of ours
        if (const QRegularExpressionMatch m = Replacing.match(e.name); m.hasMatch()) {
            tidied = true;
            if (Done finished = finishReplacement(folder, e.name, m.captured(2), entries); !finished)
                return Outcome<bool>::failure(finished.why());
            continue;
        }
        const QRegularExpressionMatch m = Ours.match(e.name);
        // A tag can have up to three files, TMP, OLD and JNL, which tidyTag() judges together; it
        // is noted once, in upper case.
        if (m.hasMatch() && !tags.contains(m.captured(1).toUpper()))
            tags.append(m.captured(1).toUpper());
    }
    for (const QString& tag : tags) {
        const Outcome<bool> tidiedTag = tidyTag(folder, tag, entries);
        if (!tidiedTag)
            return tidiedTag;
        tidied = tidied || *tidiedTag;
    }
    return tidied;
}

Done FatImageVolume::checkName(const QString& name) const
{
    if (writableName(name) && name.size() <= MaxNameLength)
        return Done::done();
    return Done::failure(
        Message(QStringLiteral("the name %1 cannot be written on the FAT disk %2: mtools makes no "
                               "short name with Japanese (double-byte) letters"),
                QStringLiteral("%1 という名前はディスク %2 に書き込めません（mtools は全角文字の短い"
                               "名前を作れません）"))
            .arg(name, resolved_->disk));
}

// The entries of a folder ready to be written in. Whether it is a folder is asked of its parent,
// since mdir, given the path of a file, lists that file.
Outcome<QList<Volume::Entry>> FatImageVolume::tidiedFolder(const QString& dir, Change& change)
{
    using Entries = Outcome<QList<Entry>>;
    const QString& disk = resolved_->disk;
    const QString readingFolder = step("reading the folder", "フォルダの読み取り");
    const std::optional<Type> dirType = typeNow(dir);
    Listing listing = listNow(dir);
    if (!dirType || !listing.answered)
        return Entries::failure(failed(readingFolder));
    if (*dirType != Type::Directory || !listing.entries)
        return Entries::failure(Message(QStringLiteral("the folder %1 does not exist on the disk image %2"),
                                        QStringLiteral("ディスクイメージ %2 にフォルダ %1 がありません"))
                                    .arg(dir, disk));
    const Outcome<bool> tidied = tidyNow(dir.endsWith(u'/') ? dir : dir + u'/', *listing.entries);
    if (!tidied)
        return Entries::failure(tidied.why());
    if (*tidied) {
        // Must come before the second listing, or that could come from the cache and still show
        // the files just cleared away.
        change.readAgain();
        listing = listNow(dir);
        if (!listing.entries)
            return Entries::failure(failed(readingFolder));
    }
    return *listing.entries;
}

Outcome<FatImageVolume::Target> FatImageVolume::targetOf(const QString& path,
                                                         const QList<Entry>& entries) const
{
    const QString& disk = resolved_->disk;
    const auto [dir, name] = split(path);
    const Entry* existing = find(entries, name);
    if (existing && existing->type != Type::File)
        return Outcome<Target>::failure(
            Message(QStringLiteral("%1 on the disk image %2 is a folder, not a file"),
                    QStringLiteral("ディスクイメージ %2 の %1 はファイルではなくフォルダです"))
                .arg(path, disk));
    Target target;
    target.exists = existing != nullptr;
    // An existing file keeps the disk's spelling: writing "/GAME/save.dat" over SAVE.DAT aims at
    // "/GAME/SAVE.DAT". A new one is spelled as asked, and has no flags.
    target.name = existing ? existing->name : name;
    target.path = (dir.endsWith(u'/') ? dir : dir + u'/') + target.name;
    if (!existing)
        return target;
    const std::optional<QString> attributes = attributesNow(target.path);
    if (!attributes)
        return Outcome<Target>::failure(failed(step("reading the attributes", "属性の読み取り")));
    target.flags = *attributes;
    if (target.flags.contains(u'R'))
        return Outcome<Target>::failure(
            Message(
                QStringLiteral("%1 on the disk image %2 is read-only (its DOS read-only attribute is set)"),
                QStringLiteral("ディスクイメージ %2 の %1 は読み取り専用です（DOS の読み取り専用属性）"))
                .arg(path, disk));
    return target;
}

// A temporary name in the same folder, so that putting it in place is a rename and no copy.
// `folder` ends with a slash.
QString FatImageVolume::besideName(const QString& folder, const QList<Entry>& entries, const Target& target)
{
    QString tag;
    const auto taken = [&](const QString& t) {
        return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.name.startsWith(QStringLiteral("ZL%1.").arg(t), Qt::CaseInsensitive);
        });
    };
    // Six characters out of 36 make over two thousand million tags, so a second round is rare. A
    // tag is taken when any file starts with it, whatever its extension, since tidyTag() treats
    // all of a tag's files as one set.
    do {
        tag.clear();
        for (int i = 0; i < 6; ++i)
            tag += QChar(u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[QRandomGenerator::system()->bounded(36)]);
    } while (taken(tag));
    // A replacement is named after the file it replaces; a new file has a short name.
    return folder + (target.exists ? QStringLiteral("ZL%1.NEW %2").arg(tag, target.name)
                                   : QStringLiteral("ZL%1.TMP").arg(tag));
}

// Puts the data under the temporary name, with the old file's hidden and system flags. The old
// file is not touched, and after a failure the temporary one is deleted again.
Done FatImageVolume::writeBeside(const QString& fresh, const QByteArray& data, const Target& target,
                                 qint64 needed)
{
    const auto mdel = [&](const QString& file) { return run(QStringLiteral("mdel"), {Drive + file}).ok(); };
    if (injectedFault(FileStep::Open, imageFile_ + fresh) ||
        injectedFault(FileStep::Write, imageFile_ + fresh) || !putNow(data, fresh)) {
        // Copied before the cleaning up: should mdel or mdir fail as well, lastFailure_ would tell
        // of that and not of the write.
        const ToolRunner::Result why = lastFailure_;
        mdel(fresh);
        // Counted on the disk after the partial file is gone. If there is less than the data need,
        // that is the reason told, rather than what the tool said.
        const std::optional<qint64> left = freeNow();
        return Done::failure(left && *left < needed ? noSpaceMessage(needed, *left)
                                                    : failed(step("writing", "書き込み"), why));
    }
    // Read-only is not among them, as targetOf() refuses such a file. A new file has no flags, so
    // it is done at once.
    QStringList keep;
    if (target.flags.contains(u'H'))
        keep << QStringLiteral("+h");
    if (target.flags.contains(u'S'))
        keep << QStringLiteral("+s");
    if (keep.isEmpty())
        return Done::done();
    const bool set = !injectedFault(FileStep::Flush, imageFile_ + fresh) &&
                     run(QStringLiteral("mattrib"), QStringList(keep) << Drive + fresh).ok();
    // Read back, as the data were. Attributes that cannot be read count as none, which cannot
    // match: at least one of the two flags is wanted here.
    const QString now = attributesNow(fresh).value_or(QString());
    if (!set || now.contains(u'H') != target.flags.contains(u'H') ||
        now.contains(u'S') != target.flags.contains(u'S')) {
        const ToolRunner::Result why = lastFailure_;
        mdel(fresh);
        return Done::failure(failed(step("setting the attributes", "属性の設定"), why));
    }
    return Done::done();
}

// Puts the finished file in its place. With an old file there, -D o lets mren overwrite it; for a
// new file the option is left out.
Done FatImageVolume::renameOnto(const QString& fresh, const Target& target)
{
    // One rename by one mtools run, which outlives us if we are killed: the old file goes and
    // the new one takes its name, or nothing happens.
    const QStringList rename = target.exists ? QStringList{QStringLiteral("-D"), QStringLiteral("o"),
                                                           Drive + fresh, Drive + target.path}
                                             : QStringList{Drive + fresh, Drive + target.path};
    if (!injectedFault(FileStep::Commit, imageFile_ + target.path) &&
        run(QStringLiteral("mren"), rename).ok())
        return Done::done();
    const ToolRunner::Result why = lastFailure_;
    // A rename cut short between its two halves: the new data, read back whole, go in.
    source_->forget(*resolved_);
    // Only where an old file was there and is now known to be gone: Missing, and not a disk
    // without an answer. For a new file, Missing is how it was before and shows nothing.
    const bool finished = target.exists && typeNow(target.path) == Type::Missing &&
                          run(QStringLiteral("mren"), {Drive + fresh, Drive + target.path}).ok();
    if (finished)
        return Done::done();
    // The outcome is not looked at, as the failure is told either way; what stays behind is tidied
    // by the next write in this folder.
    run(QStringLiteral("mdel"), {Drive + fresh});
    return Done::failure(failed(step("renaming", "名前の変更"), why));
}

// Writes the data under a temporary name, reads them back, and only then renames over the old
// file. Up to the rename a failure leaves the old file as it was. The steps share one Change, so
// the lock is held from the tidying to the last flush.
Done FatImageVolume::replaceNow(const QString& path, const QByteArray& data)
{
    Change change(*this);
    if (Done begun = change.begin(); !begun)
        return Done::failure(begun.why());
    const auto [dir, name] = split(path);
    if (Done named = checkName(name); !named)
        return Done::failure(named.why());
    Outcome<QList<Entry>> entries = tidiedFolder(dir, change);
    if (!entries)
        return Done::failure(entries.why());
    const Outcome<Target> target = targetOf(path, *entries);
    if (!target)
        return Done::failure(target.why());
    // What is known of the folder's attributes before this write changes the disk.
    const std::optional<ImageSource::Folder> known = source_->cachedFolder(*resolved_, dir);
    std::optional<QHash<QString, QString>> attributes = known ? known->attributes : std::nullopt;
    const QString fresh = besideName(dir.endsWith(u'/') ? dir : dir + u'/', *entries, *target);

    // The new data go beside the old file until the rename: they need room of their own,
    // counted in whole clusters.
    const qint64 cluster = clusterBytes();
    // Rounded up to whole clusters: 1500 bytes at 1024 a cluster are (1500 + 1023) / 1024 = 2
    // clusters, 2048 bytes. An empty file needs none.
    const qint64 needed = (qint64(data.size()) + cluster - 1) / cluster * cluster;
    const std::optional<qint64> free = freeFor(needed);
    if (free && *free < needed) {
        return Done::failure(noSpaceMessage(needed, *free));
    }
    if (Done written = writeBeside(fresh, data, *target, needed); !written)
        return written;
    // On a raw disk the data reach it before the rename does, or a power cut could leave the
    // name on clusters never written; QEMU flushes an export when a tool that wrote lets go.
    if (!resolved_->exported) {
        const Done flushed =
            injectedFault(FileStep::Flush, imageFile_ + fresh)
                ? Done::failure(failed(step("writing out", "書き出し"), ToolRunner::Result{}))
                : change.writeOut();
        if (!flushed) {
            // The old file still has its name, so dropping the new data leaves the folder as it
            // was.
            run(QStringLiteral("mdel"), {Drive + fresh});
            return flushed;
        }
    }
    if (Done renamed = renameOnto(fresh, *target); !renamed)
        return renamed;
    // Taken out and added again, so that the name is there once, whether or not it was before.
    drop(*entries, target->name);
    entries->append({target->name, Type::File, false});
    // The replaced file was given its old flags. A new file's are not known yet: any entry under
    // its name goes, so that attributesNow() asks for them.
    if (attributes) {
        if (target->exists)
            attributes->insert(target->name.toUpper(), target->flags);
        else
            attributes->remove(target->name.toUpper());
    }
    // The whole of `needed` counts as spent, though a replaced file gave its clusters back. The
    // cached free space can thus be too low, and freeFor() counts again before it refuses.
    return change.commit(dir, {*entries, attributes}, needed);
}

Done FatImageVolume::removeNow(const QString& path)
{
    Change change(*this);
    if (Done begun = change.begin(); !begun)
        return Done::failure(begun.why());
    const QString& disk = resolved_->disk;
    const auto [dir, name] = split(path);
    const Listing listing = listNow(dir);
    if (!listing.answered) {
        return Done::failure(failed(step("reading the folder", "フォルダの読み取り")));
    }
    // A folder that is not there counts as empty, so the message below serves for it too.
    QList<Entry> entries = listing.entries.value_or(QList<Entry>());
    const Entry* existing = find(entries, name);
    if (!existing || existing->type != Type::File) {
        return Done::failure(Message(QStringLiteral("%1 is not a file on the disk image %2"),
                                     QStringLiteral("ディスクイメージ %2 に %1 というファイルはありません"))
                                 .arg(path, disk));
    }
    const std::optional<QString> flags = attributesNow(path);
    if (!flags) {
        return Done::failure(failed(step("reading the attributes", "属性の読み取り")));
    }
    // Refused here, before mdel is run, with a reason the user can act on.
    if (flags->contains(u'R')) {
        return Done::failure(
            Message(QStringLiteral("%1 on the disk image %2 is read-only (its DOS read-only attribute "
                                   "is set)"),
                    QStringLiteral("ディスクイメージ %2 の %1 は読み取り専用です（DOS の読み取り専用属性）"))
                .arg(path, disk));
    }
    if (injectedFault(FileStep::Remove, imageFile_ + path)) {
        return Done::failure(failed(step("deleting", "削除")));
    }
    if (!run(QStringLiteral("mdel"), {Drive + path}).ok()) {
        return Done::failure(failed(step("deleting", "削除")));
    }
    // `existing` points into this list and must not be used any more after this.
    drop(entries, name);
    // Nothing is counted as freed; freeFor() finds the gain when the cached figure falls short.
    // The attributes are dropped, to be read again when next asked for.
    return change.commit(dir, {entries, std::nullopt}, 0);
}

CreateResult FatImageVolume::makeDirectory(const QString& path, QString* error)
{
    return changeWhenFound(CreateResult::Failed, error, [&] { return told(makeDirectoryNow(path), error); });
}

bool FatImageVolume::removeDirectory(const QString& path, QString* error)
{
    return changeWhenFound(false, error, [&] { return told(removeDirectoryNow(path), error); });
}

std::optional<DosAttributes> FatImageVolume::attributes(const QString& path) const
{
    return whenFound(std::optional<DosAttributes>(), [&]() -> std::optional<DosAttributes> {
        if (typeNow(path) != Type::File)
            return std::nullopt;
        // Each flag is looked for by its letter in mattrib's columns. For a folder, or when the
        // disk gives no answer, there are no attributes at all, rather than three that are false.
        const std::optional<QString> flags = attributesNow(path);
        if (!flags)
            return std::nullopt;
        return DosAttributes{flags->contains(u'R'), flags->contains(u'H'), flags->contains(u'S')};
    });
}

std::optional<FileSystem::Space> FatImageVolume::space() const
{
    return whenFound(std::optional<FileSystem::Space>(), [&]() -> std::optional<FileSystem::Space> {
        // Nothing is needed, so any cached figure will do, even one on the low side after a
        // replacement; the disk is counted only if there is none.
        const std::optional<qint64> free = freeFor(0);
        if (!free)
            return std::nullopt;
        return FileSystem::Space{*free, clusterBytes()};
    });
}

// Makes one folder in a parent that must exist. One already there answers Existed, which is no
// failure, while a file of that name is one.
Outcome<CreateResult> FatImageVolume::makeDirectoryNow(const QString& path)
{
    using Made = Outcome<CreateResult>;
    Change change(*this);
    if (Done begun = change.begin(); !begun)
        return Made::failure(begun.why());
    const auto [dir, name] = split(path);
    const QString& disk = resolved_->disk;
    if (Done named = checkName(name); !named)
        return Made::failure(named.why());
    if (!plain(name))
        return Made::failure(QString()); // none of ours has such a name
    const Listing listing = listNow(dir);
    if (!listing.answered) {
        return Made::failure(failed(step("reading the folder", "フォルダの読み取り")));
    }
    if (!listing.entries) {
        return Made::failure(Message(QStringLiteral("the folder %1 does not exist on the disk image %2"),
                                     QStringLiteral("ディスクイメージ %2 にフォルダ %1 がありません"))
                                 .arg(dir, disk));
    }
    QList<Entry> entries = *listing.entries;
    if (const Entry* existing = find(entries, name)) {
        // Nothing has been written up to here, so the cached folders are still right and need not
        // be forgotten.
        change.unchanged();
        if (existing->type == Type::Directory)
            return CreateResult::Existed;
        return Made::failure(
            Message(QStringLiteral("%1 on the disk image %2 is a file, not a folder"),
                    QStringLiteral("ディスクイメージ %2 の %1 はフォルダではなくファイルです"))
                .arg(path, disk));
    }
    // The folder's own cluster, and one more should its parent grow.
    const qint64 needed = 2 * clusterBytes();
    const std::optional<qint64> free = freeFor(needed);
    if (free && *free < needed) {
        return Made::failure(noSpaceMessage(needed, *free));
    }
    // Taken before mmd changes the disk: the attributes of the parent's files stay the same and
    // can be kept with its new listing.
    const std::optional<ImageSource::Folder> known = source_->cachedFolder(*resolved_, dir);
    if (injectedFault(FileStep::Commit, imageFile_ + path) ||
        !run(QStringLiteral("mmd"), {Drive + path}).ok()) {
        return Made::failure(failed(step("making the folder", "フォルダの作成")));
    }
    entries.append({name, Type::Directory, false});
    if (Done committed = change.commit(dir, {entries, known ? known->attributes : std::nullopt}, needed);
        !committed)
        return Made::failure(committed.why());
    // The new folder is known to be empty, so it is stored as such, with a map of attributes that
    // is there but empty. The key is taken after the commit, as it must stand for the disk with
    // the folder in it.
    source_->storeFolder(*resolved_, path, {{}, QHash<QString, QString>()}, source_->listingKey(*resolved_));
    return CreateResult::Created;
}

Done FatImageVolume::removeDirectoryNow(const QString& path)
{
    Change change(*this); // whatever is known of the folder goes with it
    if (Done begun = change.begin(); !begun)
        return begun;
    const auto [dir, name] = split(path);
    const QString& disk = resolved_->disk;
    const QString reading = step("reading the folder", "フォルダの読み取り");
    const Listing parent = listNow(dir);
    if (!parent.answered) {
        return Done::failure(failed(reading));
    }
    const Entry* existing = parent.entries ? find(*parent.entries, name) : nullptr;
    if (!existing || existing->type != Type::Directory) {
        return Done::failure(Message(QStringLiteral("%1 is not a folder on the disk image %2"),
                                     QStringLiteral("ディスクイメージ %2 に %1 というフォルダはありません"))
                                 .arg(path, disk));
    }
    const Listing inside = listNow(path);
    if (!inside.answered || !inside.entries) {
        return Done::failure(failed(reading));
    }
    // The listing leaves out "." and "..", which each subfolder has, so an empty list does mean an
    // empty folder. Looking first gives a clearer reason than mrd's refusal.
    if (!inside.entries->isEmpty()) {
        return Done::failure(Message(QStringLiteral("the folder %1 on the disk image %2 is not empty"),
                                     QStringLiteral("ディスクイメージ %2 のフォルダ %1 は空ではありません"))
                                 .arg(path, disk));
    }
    if (injectedFault(FileStep::Remove, imageFile_ + path) ||
        !run(QStringLiteral("mrd"), {Drive + path}).ok()) {
        return Done::failure(failed(step("removing the folder", "フォルダの削除")));
    }
    // Flushes without settling the change, so its destructor forgets all that is cached of this
    // disk, the removed folder's own listing included.
    return change.commitForgetting();
}
