/*
 * Reads and changes files on a FAT disk image by running mtools commands and parsing what they
 * print. Each public operation but heldBy passes a lambda to OffThread::run, which calls found()
 * and only then the helpers ending in Now; these rely on the resolved image, private folder and
 * environment that found() sets up, so none may run before it returns true. A write takes a
 * WriteLock for its whole length, checks its steps by asking the disk again, and ends with
 * flushNow. replaceNow also tidies what an interrupted write left behind before it starts its own.
 */
#include "hostfs/FatImageVolume.h"

#include "hostfs/FaultInjector.h"
#include "hostfs/OffThread.h"
#include "hostfs/QemuExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Must name the same drive as the "drive x:" line that found() writes. Volume paths start with a
// slash and are simply appended: "/A/LOGO.SYS" becomes "x:/A/LOGO.SYS".
const QString Drive = QStringLiteral("x:");
// Our temporary names: the new data (TMP), the old file set aside (OLD) and the note that
// names the file they belong to (JNL), sharing one tag per write.
const QRegularExpression Ours(QStringLiteral("^ZL([0-9A-Z]{6})\\.(TMP|OLD|JNL)$"),
                              QRegularExpression::CaseInsensitiveOption);

// Parent directory and last name of a volume path. "/A/B.TXT" gives "/A" and "B.TXT"; "/B.TXT" has
// its slash at 0, so the parent is "/" rather than an empty string.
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

// Looks a name up without regard to case, as FAT does. The pointer leads into the list passed in,
// so that list must outlive it and stay unchanged.
const Volume::Entry* find(const QList<Volume::Entry>& entries, const QString& name)
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const Volume::Entry& e) {
        return e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    return found == entries.end() ? nullptr : &*found;
}

// Names mtools 4 writes faithfully: it cannot make a double-byte Shift-JIS short name.
bool writableName(const QString& name)
{
    // Printable ASCII and half-width katakana, which take one byte each in code page 932. "ｱ"
    // (U+FF71) passes, the full-width "ア" (U+30A2) does not.
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c.unicode() >= 0x20 && c.unicode() < 0x7F) ||
               (c.unicode() >= 0xFF61 && c.unicode() <= 0xFF9F);
    });
}

// The image held for one write. A raw image: an OFD lock over the whole file, which every
// other writer of ours, and QEMU, would conflict with. An export: QEMU holds the image for
// its one daemon, and writes within the program take turns. Either way whatever temporary
// file is left meanwhile is provably stale.
class WriteLock {
public:
    ~WriteLock()
    {
        // Closing the descriptor also gives up the OFD lock, so the lock lasts as long as this
        // object. A turn on an export ends with turn_'s own destructor.
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool acquire(const ImageSource::Resolved& image, QString* error)
    {
        if (image.exported) {
            if (!image.exported->writable()) {
                setError(error, image.exported->blocked());
                return false;
            }
            // Waits for the turn, unlike the raw branch below, which fails at once when the image
            // is locked. The mutex is static, so writes to different exports queue behind each
            // other too.
            turn_ = std::unique_lock<std::mutex>(exportWrites);
            return true;
        }
        if (!imageWritable(image.location.image)) {
            setError(error, QStringLiteral("ディスクイメージ %1 は読み取り専用です。何も書き込んでいません。")
                                .arg(image.disk));
            return false;
        }
        // O_CLOEXEC keeps the descriptor out of the mtools processes started meanwhile: an OFD
        // lock belongs to the open file description, and an inherited copy would hold it past our
        // close.
        fd_ = ::open(QFile::encodeName(image.location.image).constData(), O_RDWR | O_CLOEXEC);
        // Zeroed on purpose: l_start and l_len of 0 cover the file from its start to whatever its
        // end becomes, and OFD locks require l_pid to be 0.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd_ < 0 || ::fcntl(fd_, F_OFD_SETLK, &lock) != 0 ||
            imageInUseByOthers(image.location.image, true)) {
            setError(error, QStringLiteral(
                                "ディスクイメージ %1 "
                                "は他のプログラム（仮想マシンなど）が使用中です。何も書き込んでいません。")
                                .arg(image.disk));
            return false;
        }
        return true;
    }

private:
    static std::mutex exportWrites;
    int fd_ = -1;
    std::unique_lock<std::mutex> turn_;
};
std::mutex WriteLock::exportWrites;
} // namespace

FatImageVolume::FatImageVolume(QString imageFile, std::shared_ptr<ImageSource> source)
    : imageFile_(std::move(imageFile)), source_(std::move(source))
{
}

// Resolves the image on the first call and sets up mtools for it; later calls only repeat the
// outcome. The helpers dereference resolved_ without a test, so true here is their precondition.
bool FatImageVolume::found() const
{
    if (looked_)
        return resolved_.has_value();
    // Set before the attempt, so a failure is remembered as well: a volume object that found
    // nothing does not look again, and whyNot_ keeps the reason resolve() gave.
    looked_ = true;
    resolved_ = source_->resolve(imageFile_, &whyNot_);
    if (!resolved_)
        return false;
    private_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                               QStringLiteral("/zephlogo-mtools-%1-XXXXXX").arg(::getpid()));
    // The image through a link of our own naming, so that no character of its path reaches
    // mtools' configuration syntax.
    const QString link = private_->filePath(QStringLiteral("disk"));
    const QString rc = private_->filePath(QStringLiteral("mtoolsrc"));
    QFile config(rc);
    // The link's path stands between quotes on a single configuration line, so a quote or line
    // break in the temporary folder's name would end it early; such a folder is refused.
    if (!private_->isValid() || link.contains(u'"') || link.contains(u'\n') ||
        !QFile::link(resolved_->location.image, link) || !config.open(QIODevice::WriteOnly) ||
        config.write(QStringLiteral("mtools_skip_check=1\nmtools_no_vfat=0\nmtools_lower_case=0\n"
                                    "drive x: file=\"%1\" offset=%2 codepage=932\n")
                         .arg(link)
                         .arg(resolved_->location.offset)
                         .toUtf8()) < 0) {
        // found() answers from resolved_ on later calls, so a half-made setup has to clear it.
        // whyNot_ is not filled in here, and replace() and remove() then leave the caller's error
        // text alone.
        resolved_.reset();
        return false;
    }
    // Writes out what QFile still buffers; mtools reads this file from another process and could
    // otherwise see it empty.
    config.close();
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert(QStringLiteral("MTOOLSRC"), rc);
    env_.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    // No ~/.mtoolsrc of the user's: its settings would change how names are written.
    env_.insert(QStringLiteral("HOME"), private_->path());
    // Names as UTF-8, short names read as Shift-JIS (code page 932).
    env_.remove(QStringLiteral("LANGUAGE"));
    env_.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return true;
}

bool FatImageVolume::flushNow(QString* error) const
{
    // An export is flushed through its own session. For a raw image a fresh read-only descriptor
    // will do, since fsync writes out the file's cached data whichever process wrote it. The
    // change itself has been made by now: false means it may not have reached the disk, not that
    // it was undone.
    const bool flushed = resolved_->exported ? resolved_->exported->flush() : [this] {
        const int fd = ::open(QFile::encodeName(resolved_->location.image).constData(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        return synced;
    }();
    if (!flushed)
        setError(error, failed(QStringLiteral("ディスクへの書き出し")));
    return flushed;
}

ToolRunner::Result FatImageVolume::run(const QString& tool, const QStringList& args) const
{
    return ToolRunner::run(tool, args, env_);
}

QString FatImageVolume::failed(const QString& step) const
{
    return QStringLiteral("ディスクイメージ %1 の操作（%2）が失敗しました。").arg(resolved_->disk, step);
}

// Lists a directory with three outcomes: the tool did not finish (answered is false), it finished
// but reported failure (answered, no entries), or it succeeded, where an empty directory gives an
// empty list. typeNow and replaceNow depend on telling the first two apart.
FatImageVolume::Listing FatImageVolume::listNow(const QString& dir) const
{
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
        // The bare listing prints a path per line and ends directories with a slash. "X:/WINDOWS/"
        // loses that slash and gives the directory "WINDOWS"; "X:/A/LOGO.SYS" gives the file
        // "LOGO.SYS". The slash must go first, or the part after the last one would be empty.
        const bool directory = line.endsWith(u'/');
        if (directory)
            line.chop(1);
        const QString name = line.mid(line.lastIndexOf(u'/') + 1);
        if (!name.isEmpty() && name != u'.' && name != QStringLiteral(".."))
            found.append({name, directory ? Type::Directory : Type::File, false});
    }
    listing.entries = found;
    return listing;
}

// Finds the type by listing the parent directory, at the cost of one mdir run per call. A path
// whose parent cannot be listed counts as Missing, but only if mdir ran to its end.
std::optional<Volume::Type> FatImageVolume::typeNow(const QString& path) const
{
    // The root has no parent to be listed in, so it is a directory if it can itself be listed.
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

std::optional<QString> FatImageVolume::attributesNow(const QString& path) const
{
    const ToolRunner::Result r = run(QStringLiteral("mattrib"), {Drive + path});
    if (!r.ok())
        return std::nullopt;
    // Only the flag columns are kept. Callers search this text for R, H and S, and the path
    // printed after them would give false hits: "SHARE.TXT" contains all three.
    return QString::fromUtf8(r.out.left(12));
}

std::optional<QByteArray> FatImageVolume::readNow(const QString& path) const
{
    // Lets only plain files through to mcopy. An unanswered typeNow is also unequal to File, so it
    // yields nothing rather than a guess.
    if (typeNow(path) != Type::File)
        return std::nullopt;
    // The target "-" sends the content to standard output, so the bytes come back in r.out without
    // a host file in between.
    const ToolRunner::Result r =
        run(QStringLiteral("mcopy"), {QStringLiteral("-n"), Drive + path, QStringLiteral("-")});
    if (!r.ok())
        return std::nullopt;
    return r.out;
}

bool FatImageVolume::putNow(const QByteArray& data, const QString& path) const
{
    // One fixed name in the private folder, so two puts on the same volume must not overlap.
    QFile source(private_->filePath(QStringLiteral("data")));
    if (!source.open(QIODevice::WriteOnly | QIODevice::Truncate) || source.write(data) != data.size() ||
        !source.flush())
        return false;
    source.close();
    // "-D s" has mcopy skip a name that already exists instead of asking about it. A skipped copy
    // is then caught by the comparison below, unless the existing file holds the same bytes.
    const bool copied = run(QStringLiteral("mcopy"),
                            {QStringLiteral("-D"), QStringLiteral("s"), source.fileName(), Drive + path})
                            .ok();
    source.remove();
    // What the disk now holds, not what mcopy says it wrote.
    return copied && readNow(path) == data;
}

bool FatImageVolume::ready() const
{
    // Results come back through locals captured by reference, here and in the operations below, so
    // the lambda must have finished by the time run() returns.
    bool answer = false;
    OffThread::run([&] { answer = found() && listNow(QStringLiteral("/")).entries.has_value(); });
    return answer;
}

std::optional<QList<Volume::Entry>> FatImageVolume::list(const QString& dir) const
{
    std::optional<QList<Entry>> entries;
    OffThread::run([&] {
        if (found())
            entries = listNow(dir).entries;
    });
    return entries;
}

Volume::Stat FatImageVolume::stat(const QString& path) const
{
    Stat s;
    OffThread::run([&] {
        if (!found())
            return;
        // A tool that failed to answer reads as Missing here. The write path calls typeNow itself,
        // where the two cases stay apart.
        s.type = typeNow(path).value_or(Type::Missing);
        if (s.type != Type::Missing)
            s.identity = QStringLiteral("%1@%2:%3")
                             .arg(resolved_->disk)
                             .arg(resolved_->location.offset)
                             .arg(path.toUpper());
    });
    return s;
}

std::optional<QString> FatImageVolume::spelled(const QString& path) const
{
    std::optional<Type> type;
    OffThread::run([&] {
        if (found())
            type = typeNow(path);
    });
    if (type.value_or(Type::Missing) == Type::Missing)
        return std::nullopt;
    return path;
}

bool FatImageVolume::canOpen(const QString& path) const
{
    std::optional<Type> type;
    OffThread::run([&] {
        if (found())
            type = typeNow(path);
    });
    return type == Type::File;
}

std::optional<QByteArray> FatImageVolume::read(const QString& path, bool copying, qint64 limit) const
{
    if (copying && injectedFault(FileStep::Read, imageFile_ + path))
        return std::nullopt;
    std::optional<QByteArray> data;
    OffThread::run([&] {
        if (found())
            data = readNow(path);
    });
    // The whole file has been read by now; the limit only shortens the result. A negative limit
    // returns everything, 0 returns an empty array.
    if (data && limit >= 0)
        data->truncate(limit);
    return data;
}

bool FatImageVolume::replace(const QString& path, const QByteArray& data, QString* error, const WriteOptions&)
{
    bool done = false;
    OffThread::run([&] {
        if (found())
            done = replaceNow(path, data, error);
        else if (!whyNot_.isEmpty())
            setError(error, whyNot_);
    });
    return done;
}

bool FatImageVolume::remove(const QString& path, QString* error)
{
    bool done = false;
    OffThread::run([&] {
        if (found())
            done = removeNow(path, error);
        else if (!whyNot_.isEmpty())
            setError(error, whyNot_);
    });
    return done;
}

// Clears up after interrupted writes in one directory. It is only correct under the WriteLock,
// since otherwise the temporary files could belong to a write still running. The entries are a
// snapshot that the work here makes out of date, so the caller must list again afterwards.
bool FatImageVolume::tidyNow(const QString& folder, const QList<Entry>& entries, QString* error)
{
    QStringList tags;
    for (const Entry& e : entries) {
        const QRegularExpressionMatch m = Ours.match(e.name);
        // Up to three files share a tag, in any case of letters; each tag is taken once, in upper
        // case.
        if (e.type == Type::File && m.hasMatch() && !tags.contains(m.captured(1).toUpper()))
            tags.append(m.captured(1).toUpper());
    }
    for (const QString& tag : tags) {
        const QString base = folder + QStringLiteral("ZL") + tag;
        const bool hasOld = find(entries, QStringLiteral("ZL%1.OLD").arg(tag));
        const bool hasNote = find(entries, QStringLiteral("ZL%1.JNL").arg(tag));
        if (hasOld && !hasNote)
            continue; // not ours to judge: an old file is set aside only after its note
        if (hasOld) {
            const std::optional<QByteArray> note = readNow(base + QStringLiteral(".JNL"));
            if (!note)
                return false;
            const QString name = QString::fromUtf8(*note).trimmed();
            if (!name.isEmpty() && !name.contains(u'/') && !find(entries, name)) {
                // Killed between setting the old file aside and renaming the new one in.
                if (!run(QStringLiteral("mren"), {base + QStringLiteral(".OLD"), Drive + folder + name})
                         .ok()) {
                    setError(error, failed(QStringLiteral("元のファイルの復元")));
                    return false;
                }
            } else if (!run(QStringLiteral("mdel"), {Drive + base + QStringLiteral(".OLD")}).ok()) {
                return false;
            }
        }
        // The note goes last, after the old file and the new data are dealt with: an early return
        // then leaves it to explain what remains. Names are looked up first because deleting an
        // absent file would count as a failure.
        for (const char* ext : {".TMP", ".JNL"}) {
            const QString name = QStringLiteral("ZL") + tag + QLatin1String(ext);
            if (find(entries, name) && !run(QStringLiteral("mdel"), {Drive + folder + name}).ok())
                return false;
        }
    }
    return true;
}

// Order matters throughout: lock, tidy, write the new data under a temporary name, write the note,
// move the old file aside, move the new one in, delete the old file, delete the note. Refusals
// such as a read-only target or a missing directory return false without setting an error; failed
// steps do set one.
bool FatImageVolume::replaceNow(const QString& path, const QByteArray& data, QString* error)
{
    WriteLock lock;
    if (!lock.acquire(*resolved_, error))
        return false;
    const auto [dir, name] = split(path);
    if (!writableName(name))
        return false;
    const QString folder = dir.endsWith(u'/') ? dir : dir + u'/';
    const std::optional<Type> dirType = typeNow(dir);
    Listing listing = listNow(dir);
    // A tool that gave no answer is reported as a failure. A directory that is plainly absent, or
    // is a file, is only refused, by the next test.
    if (!dirType || !listing.answered) {
        setError(error, failed(QStringLiteral("ディレクトリの読み取り")));
        return false;
    }
    if (*dirType != Type::Directory || !listing.entries)
        return false;
    if (!tidyNow(folder, *listing.entries, error))
        return false;
    listing = listNow(dir);
    if (!listing.entries) {
        setError(error, failed(QStringLiteral("ディレクトリの読み取り")));
        return false;
    }
    // Points into listing.entries, so listing must not be assigned again below this line.
    const Entry* existing = find(*listing.entries, name);
    if (existing && existing->type != Type::File)
        return false;
    // Keeps the spelling on the disk: saving "logo.sys" over "LOGO.SYS" writes to "LOGO.SYS".
    const QString finalPath = folder + (existing ? existing->name : name);
    QString flags;
    if (existing) {
        const std::optional<QString> attributes = attributesNow(finalPath);
        if (!attributes) {
            setError(error, failed(QStringLiteral("属性の読み取り")));
            return false;
        }
        flags = *attributes;
        if (flags.contains(u'R'))
            return false; // read-only, as DOS has it
    }

    QString tag;
    do {
        tag.clear();
        for (int i = 0; i < 6; ++i)
            tag += QChar(u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[QRandomGenerator::system()->bounded(36)]);
    } while (find(*listing.entries, QStringLiteral("ZL%1.TMP").arg(tag)));
    const QString base = folder + QStringLiteral("ZL") + tag;
    const QString fresh = base + QStringLiteral(".TMP");
    const QString aside = base + QStringLiteral(".OLD");
    const QString note = base + QStringLiteral(".JNL");
    // The result is ignored on purpose: the file may never have been made, and one that could not
    // be deleted still matches Ours for a later tidyNow.
    auto drop = [&](const QString& file) { run(QStringLiteral("mdel"), {Drive + file}); };

    if (injectedFault(FileStep::Open, imageFile_ + fresh) ||
        injectedFault(FileStep::Write, imageFile_ + fresh) || !putNow(data, fresh)) {
        drop(fresh);
        setError(error, failed(QStringLiteral("書き込み")));
        return false;
    }
    QStringList keep;
    if (flags.contains(u'H'))
        keep << QStringLiteral("+h");
    if (flags.contains(u'S'))
        keep << QStringLiteral("+s");
    if (!keep.isEmpty()) {
        const bool set = !injectedFault(FileStep::Flush, imageFile_ + fresh) &&
                         run(QStringLiteral("mattrib"), QStringList(keep) << Drive + fresh).ok();
        // Read back rather than taken from mattrib's exit status. If reading fails the text is
        // empty, which cannot match, because this block only runs when H or S is wanted. Doing
        // this before the renames means the file never appears under its final name without its
        // flags.
        const QString now = attributesNow(fresh).value_or(QString());
        if (!set || now.contains(u'H') != flags.contains(u'H') ||
            now.contains(u'S') != flags.contains(u'S')) {
            drop(fresh);
            setError(error, failed(QStringLiteral("属性の設定")));
            return false;
        }
    }
    if (existing) {
        // The note has to be on the disk before the old file moves, as tidyNow leaves an .OLD
        // without a note alone. It holds the name as the disk spells it.
        if (!putNow(existing->name.toUtf8(), note)) {
            drop(note);
            drop(fresh);
            setError(error, failed(QStringLiteral("書き込み")));
            return false;
        }
        if (injectedFault(FileStep::Commit, imageFile_ + finalPath) ||
            !run(QStringLiteral("mren"), {Drive + finalPath, Drive + aside}).ok() ||
            typeNow(aside) != Type::File) {
            // The note stays until the old file is back, so that the next write can do it.
            if (typeNow(finalPath) == Type::File ||
                run(QStringLiteral("mren"), {Drive + aside, Drive + finalPath}).ok())
                drop(note);
            // The new data can go in either case: the old content is still on the disk, under its
            // own name or as .OLD.
            drop(fresh);
            setError(error, failed(QStringLiteral("名前の変更")));
            return false;
        }
    }
    if (injectedFault(FileStep::Commit, imageFile_ + fresh) ||
        !run(QStringLiteral("mren"), {Drive + fresh, Drive + finalPath}).ok() ||
        typeNow(finalPath) != Type::File) {
        // Put the old one back; if even that fails, its note lets the next write do it.
        if (typeNow(finalPath) == Type::Missing && existing &&
            run(QStringLiteral("mren"), {Drive + aside, Drive + finalPath}).ok())
            drop(note);
        drop(fresh);
        if (!existing)
            drop(note);
        setError(error, failed(QStringLiteral("名前の変更")));
        return false;
    }
    // The old file is deleted before its note, never the other way round. A failure here does not
    // fail the write, since the new data already have their final name.
    if (existing) {
        // The new data are in place; what is left of the old is tidied by the next write.
        if (!injectedFault(FileStep::Remove, imageFile_ + aside) &&
            run(QStringLiteral("mdel"), {Drive + aside}).ok())
            drop(note);
    }
    return flushNow(error);
}

bool FatImageVolume::removeNow(const QString& path, QString* error)
{
    WriteLock lock;
    if (!lock.acquire(*resolved_, error))
        return false;
    // Needs no temporary files, so nothing is tidied here. An absent path or a directory returns
    // false without an error text; only an unanswered query counts as a failed operation.
    const std::optional<Type> type = typeNow(path);
    if (!type) {
        setError(error, failed(QStringLiteral("ディレクトリの読み取り")));
        return false;
    }
    if (*type != Type::File)
        return false;
    const std::optional<QString> flags = attributesNow(path);
    if (!flags) {
        setError(error, failed(QStringLiteral("属性の読み取り")));
        return false;
    }
    if (flags->contains(u'R') || injectedFault(FileStep::Remove, imageFile_ + path))
        return false;
    // Success needs a listing that no longer shows the name. If that listing gets no answer, the
    // result is unequal to Missing and the removal is reported as failed.
    if (!run(QStringLiteral("mdel"), {Drive + path}).ok() || typeNow(path) != Type::Missing) {
        setError(error, failed(QStringLiteral("削除")));
        return false;
    }
    return flushNow(error);
}

QString FatImageVolume::heldBy() const
{
    // Asks about the image file itself and skips found(), so the question neither sets up mtools
    // nor starts an export.
    return imageInUseByOthers(imageFile_) ? QFileInfo(imageFile_).canonicalFilePath() : QString();
}
