#include "hostfs/QemuExport.h"

#include "hostfs/ToolRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
constexpr int StartMs = 10000;
// The daemon runs under a watcher that the program's death signal reaches. The watcher lets
// a tool still writing through the export (mtools outlives a killed program and finishes its
// write) end first, for a bounded time, then stops the daemon, which unmounts; should the
// watcher itself be killed, the daemon gets its own death signal.
const char* const Watcher = R"(raw=$1; shift
daemon=
tidy() { rm -f -- "$raw"; rmdir -- "${raw%/*}" 2>/dev/null; }
stop() {
    for _ in $(seq 300); do
        busy=
        for f in /proc/[0-9]*/fd/*; do
            [ "$f" -ef "$raw" ] && { busy=1; break; }
        done 2>/dev/null
        [ -z "$busy" ] && break
        sleep 0.1
    done
    [ -n "$daemon" ] && { kill -TERM "$daemon"; wait "$daemon"; }
    tidy
    exit 0
}
trap stop TERM
"$@" &
daemon=$!
wait "$daemon"
tidy)";
constexpr int StopMs = 5000;

// The daemon's death signal follows the thread that forked it, so it is forked on the
// application's thread, which lives as long as the program.
void onAppThread(const std::function<void()>& f)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, f, Qt::BlockingQueuedConnection);
}

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool mountedIn(qint64 pid, const QString& mountpoint)
{
    QFile info(QStringLiteral("/proc/%1/mountinfo").arg(pid));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    // Field 5 is the mount point, with blanks and backslashes written as octal escapes.
    QByteArray escaped = QFile::encodeName(mountpoint);
    escaped.replace('\\', "\\134").replace(' ', "\\040").replace('\t', "\\011").replace('\n', "\\012");
    for (const QByteArray& line : info.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == escaped)
            return true;
    }
    return false;
}

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}
} // namespace

std::unique_ptr<QemuExport> QemuExport::start(const QString& image, const QString& format, QString* error)
{
    bool lockRefused = false;
    std::unique_ptr<QemuExport> e = launch(image, format, false, error, &lockRefused);
    if (e || !lockRefused)
        return e;
    const QString blocked = QStringLiteral("ディスクイメージ %1 "
                                           "は実行中の仮想マシンが使用中です。何も書き込んでいません。")
                                .arg(image);
    e = launch(image, format, true, error, &lockRefused);
    if (e)
        e->blocked_ = blocked;
    else if (error)
        *error = blocked;
    return e;
}

std::unique_ptr<QemuExport> QemuExport::launch(const QString& image, const QString& format, bool readOnly,
                                               QString* error, bool* lockRefused)
{
    std::unique_ptr<QemuExport> e(new QemuExport);
    QByteArray dirTemplate =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/zephlogo-qemu-%1-XXXXXX").arg(::getpid()));
    if (!::mkdtemp(dirTemplate.data()))
        return nullptr;
    e->dir_ = QFile::decodeName(dirTemplate);
    const QString mountpoint = e->dir_ + QStringLiteral("/raw");
    QFile point(mountpoint);
    if (!point.open(QIODevice::WriteOnly))
        return nullptr;
    point.close();

    const QStringList args = {
        QStringLiteral("--blockdev"),
        json({{QStringLiteral("driver"), QStringLiteral("file")},
              {QStringLiteral("node-name"), QStringLiteral("file")},
              {QStringLiteral("filename"), image},
              {QStringLiteral("read-only"), readOnly}}),
        QStringLiteral("--blockdev"),
        json({{QStringLiteral("driver"), format},
              {QStringLiteral("node-name"), QStringLiteral("disk")},
              {QStringLiteral("file"), QStringLiteral("file")},
              {QStringLiteral("read-only"), readOnly}}),
        QStringLiteral("--export"),
        json({{QStringLiteral("type"), QStringLiteral("fuse")},
              {QStringLiteral("id"), QStringLiteral("export")},
              {QStringLiteral("node-name"), QStringLiteral("disk")},
              {QStringLiteral("mountpoint"), mountpoint},
              {QStringLiteral("writable"), !readOnly}}),
    };
    qint64 pid = 0;
    onAppThread([&] {
        e->daemon_ = std::make_unique<QProcess>();
        const pid_t parent = ::getpid();
        e->daemon_->setChildProcessModifier([parent] {
            // A mount namespace of its own where allowed: its mount dies with it.
            if (::unshare(CLONE_NEWNS) == 0)
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
        });
        e->daemon_->setProcessChannelMode(QProcess::SeparateChannels);
        e->daemon_->setStandardInputFile(QProcess::nullDevice());
        e->daemon_->setStandardOutputFile(QProcess::nullDevice());
        e->daemon_->start(
            QStringLiteral("bash"),
            QStringList{QStringLiteral("-c"), QString::fromLatin1(Watcher), QStringLiteral("zephlogo-export"),
                        mountpoint, QStringLiteral("setpriv"), QStringLiteral("--pdeathsig"),
                        QStringLiteral("TERM"), QStringLiteral("--"), QStringLiteral("qemu-storage-daemon")} +
                args);
        if (e->daemon_->waitForStarted(StartMs))
            pid = e->daemon_->processId();
    });
    if (pid <= 0) {
        if (error)
            *error = QStringLiteral("qemu-storage-daemon を起動出来ませんでした。");
        return nullptr;
    }
    const QDeadlineTimer deadline(StartMs);
    bool mounted = false;
    while (!deadline.hasExpired() && alive(pid) && !(mounted = mountedIn(pid, mountpoint)))
        QThread::msleep(5);
    if (!mounted) {
        QByteArray why;
        onAppThread([&] {
            e->daemon_->kill();
            e->daemon_->waitForFinished(StopMs);
            why = e->daemon_->readAllStandardError();
        });
        *lockRefused = why.contains("lock");
        if (error && !*lockRefused)
            *error = QStringLiteral("ディスクイメージ %1 を QEMU で開けませんでした。").arg(image);
        return nullptr;
    }
    const bool ownNamespace = QFileInfo(QStringLiteral("/proc/%1/ns/mnt").arg(pid)).symLinkTarget() !=
                              QFileInfo(QStringLiteral("/proc/self/ns/mnt")).symLinkTarget();
    e->rawFile_ = ownNamespace ? QStringLiteral("/proc/%1/root%2").arg(pid).arg(mountpoint) : mountpoint;
    return e;
}

QemuExport::~QemuExport()
{
    if (daemon_) {
        onAppThread([&] {
            daemon_->terminate(); // QEMU unmounts and closes the image on SIGTERM
            if (!daemon_->waitForFinished(StopMs)) {
                daemon_->kill();
                daemon_->waitForFinished(StopMs);
            }
            daemon_.reset();
        });
    }
    if (!dir_.isEmpty()) {
        const QString mountpoint = dir_ + QStringLiteral("/raw");
        if (mountedIn(::getpid(), mountpoint))
            ToolRunner::run(QStringLiteral("fusermount3"),
                            {QStringLiteral("-u"), QStringLiteral("-z"), mountpoint},
                            QProcessEnvironment::systemEnvironment());
        QFile::remove(mountpoint);
        QDir().rmdir(dir_);
    }
}

void QemuExport::stopSoon(std::shared_ptr<QemuExport> e)
{
    QProcess* daemon = e->daemon_.release();
    if (!daemon)
        return;
    // The last reference goes with the process object, once it has ended.
    QObject::connect(daemon, &QProcess::finished, daemon, [daemon, e] { daemon->deleteLater(); });
    QTimer::singleShot(StopMs, daemon, [daemon] { daemon->kill(); });
    daemon->terminate();
}

bool QemuExport::flush() const
{
    const int fd = ::open(QFile::encodeName(rawFile_).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}
