#include "hostfs/ImageSource.h"

#include "hostfs/QemuExport.h"
#include "hostfs/ToolRunner.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>

#include <sys/stat.h>

namespace {
std::atomic<int> idleMs{1500};

// Equal while the file is the same file of the same size and age.
QString identity(const QString& canonical)
{
    struct stat s {};
    if (::stat(QFile::encodeName(canonical).constData(), &s) != 0)
        return {};
    return QStringLiteral("%1:%2:%3:%4.%5")
        .arg(s.st_dev)
        .arg(s.st_ino)
        .arg(s.st_size)
        .arg(s.st_mtim.tv_sec)
        .arg(s.st_mtim.tv_nsec);
}
} // namespace

ImageSource::ImageSource() : context_(std::make_unique<QObject>()) {}

ImageSource::~ImageSource() = default;

void ImageSource::tidyLeftovers()
{
    static const QRegularExpression ours(QStringLiteral("^zephlogo-(qemu|mtools)-(\\d+)-\\w+$"));
    QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = ours.match(name);
        if (!m.hasMatch() || QFileInfo::exists(QStringLiteral("/proc/") + m.captured(2)))
            continue;
        QDir left(temp.filePath(name));
        const QStringList files = left.entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString& file : files)
            left.remove(file); // a mount point still in use is busy and stays
        temp.rmdir(name);
    }
}

void ImageSource::setIdleMs(int ms)
{
    idleMs = ms;
}

std::optional<QString> ImageSource::format(const QString& canonical)
{
    const QString key = identity(canonical);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (const auto found = formats_.constFind(key); found != formats_.constEnd())
            return *found;
    }
    // -U: a running virtual machine's lock does not stop a look at the header. The backing
    // chain too, so that an overlay whose base is missing is no disk.
    const ToolRunner::Result r = ToolRunner::run(QStringLiteral("qemu-img"),
                                                 {QStringLiteral("info"), QStringLiteral("--output=json"),
                                                  QStringLiteral("--backing-chain"), QStringLiteral("-U"),
                                                  QStringLiteral("--"), canonical},
                                                 QProcessEnvironment::systemEnvironment());
    if (!r.started)
        return QStringLiteral("raw"); // without QEMU's tools, raw data are all there is
    if (!r.ok()) {
        return std::nullopt;
    }
    const QJsonArray chain = QJsonDocument::fromJson(r.out).array();
    const QString name = chain.isEmpty() ? QString() : chain.first().toObject().value(u"format").toString();
    if (name.isEmpty())
        return std::nullopt;
    if (name != u"raw") {
        // A container cut short or pointing past its end opens, and reads zeros there: its
        // own consistency check says what it is. Leaked clusters (3) harm nothing; some
        // formats have no check (63).
        const ToolRunner::Result check =
            ToolRunner::run(QStringLiteral("qemu-img"),
                            {QStringLiteral("check"), QStringLiteral("-q"), QStringLiteral("-U"),
                             QStringLiteral("-f"), name, QStringLiteral("--"), canonical},
                            QProcessEnvironment::systemEnvironment());
        if (!check.finished || (check.exitCode != 0 && check.exitCode != 3 && check.exitCode != 63)) {
            return std::nullopt;
        }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (formats_.size() > 256)
        formats_.clear(); // every write makes a raw image look new
    formats_.insert(key, name);
    return name;
}

std::optional<ImageSource::Resolved> ImageSource::resolve(const QString& imageFile, QString* error)
{
    const QString canonical = QFileInfo(imageFile).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return std::nullopt;
    std::call_once(tidied_, [] { tidyLeftovers(); });
    std::shared_ptr<QemuExport> exported;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (auto found = exports_.find(canonical); found != exports_.end()) {
            found->lastUse = QDateTime::currentMSecsSinceEpoch();
            exported = found->exported;
        }
    }
    if (!exported) {
        const std::optional<QString> kind = format(canonical);
        if (!kind)
            return std::nullopt;
        if (*kind == u"raw") {
            const std::optional<ImageLocation> location = locateVolume(canonical);
            if (!location)
                return std::nullopt;
            return Resolved{*location, canonical, nullptr};
        }
        exported = QemuExport::start(canonical, *kind, error);
        if (!exported)
            return std::nullopt;
        std::lock_guard<std::mutex> hold(mutex_);
        exports_.insert(canonical, {exported, QDateTime::currentMSecsSinceEpoch()});
    }
    scheduleIdleClose();
    // The export's path as it is: canonical, it would name the empty mount point.
    const std::optional<ImageLocation> location = locateVolumeAt(exported->rawFile());
    if (!location)
        return std::nullopt;
    return Resolved{*location, canonical, exported};
}

void ImageSource::scheduleIdleClose()
{
    // One check pending at a time; it looks again for as long as an export is left.
    if (closePending_.exchange(true))
        return;
    QObject* context = context_.get();
    QMetaObject::invokeMethod(
        context, [this, context] { QTimer::singleShot(idleMs + 100, context, [this] { closeIdle(); }); },
        Qt::QueuedConnection);
}

void ImageSource::closeIdle()
{
    closePending_ = false;
    std::vector<std::shared_ptr<QemuExport>> closing;
    bool left;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (auto it = exports_.begin(); it != exports_.end();) {
            if (it->exported.use_count() == 1 && now - it->lastUse >= idleMs) {
                closing.push_back(std::move(it->exported));
                it = exports_.erase(it);
            } else {
                ++it;
            }
        }
        left = !exports_.isEmpty();
    }
    for (std::shared_ptr<QemuExport>& e : closing)
        QemuExport::stopSoon(std::move(e)); // outside the lock
    // Still in use, say by a write that outlasted the wait: otherwise the export, and QEMU's
    // lock on the disk, would stay until the program ends.
    if (left)
        scheduleIdleClose();
}
