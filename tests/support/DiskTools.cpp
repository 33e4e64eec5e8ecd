#include "support/DiskTools.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>

namespace disk {
QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    return env;
}

bool run(const QString& program, const QStringList& args, const QByteArray& input, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        // fsck.fat and mdir say what is wrong on their standard output.
        qWarning() << program << args << p.readAllStandardError() << p.readAllStandardOutput().right(4000);
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool qemuImg(const QStringList& args)
{
    return run(QStringLiteral("qemu-img"), args);
}

QString at(const QString& image, qint64 offset)
{
    return image + QStringLiteral("@@") + QString::number(offset);
}

bool put(const QString& image, const QString& path, const QByteArray& bytes, qint64 offset)
{
    QTemporaryFile f;
    return f.open() && f.write(bytes) == bytes.size() && f.flush() &&
           run(QStringLiteral("mcopy"), {QStringLiteral("-o"), QStringLiteral("-i"), at(image, offset),
                                         f.fileName(), QStringLiteral("::") + path});
}

QByteArray get(const QString& image, const QString& path, qint64 offset)
{
    // Into a file rather than through a pipe, and quietly: tests ask for files that must not
    // be there.
    QTemporaryFile out;
    if (!out.open())
        return {};
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(QStringLiteral("mcopy"), {QStringLiteral("-n"), QStringLiteral("-i"), at(image, offset),
                                      QStringLiteral("::") + path, out.fileName()});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return out.readAll();
}

bool makeWindowsDisk(const QString& file, int megabytes, const std::array<QByteArray, 3>& logos,
                     const QStringList& mkfsOptions)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(megabytes) << 20))
        return false;
    f.close();
    if (!run(QStringLiteral("sfdisk"), {QStringLiteral("-q"), file}, "start=2048, type=6, bootable\n") ||
        !run(QStringLiteral("mkfs.fat"),
             QStringList{QStringLiteral("-F"), QStringLiteral("16")} + mkfsOptions +
                 QStringList{QStringLiteral("--offset"), QStringLiteral("2048"), file}) ||
        !run(QStringLiteral("mmd"), {QStringLiteral("-i"), at(file), QStringLiteral("::/WINDOWS")}) ||
        !put(file, QStringLiteral("/MSDOS.SYS"), "[Paths]\r\nWinDir=C:\\WINDOWS\r\n"))
        return false;
    for (int k = 0; k < 3; ++k) {
        if (!put(file, LogoPaths[k], logos[k]))
            return false;
    }
    return true;
}
QString rawOf(const QString& container)
{
    const QString out = container + QStringLiteral(".check");
    QFile::remove(out);
    return run(QStringLiteral("qemu-img"), {QStringLiteral("convert"), QStringLiteral("-U"),
                                            QStringLiteral("-O"), QStringLiteral("raw"), container, out})
               ? out
               : QString();
}

bool processHasDisk(const QString& pid, const QString& file)
{
    QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    if (cmdline.readAll().contains(QFile::encodeName(file)))
        return true;
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!canonical.isEmpty() && QFileInfo(fds + u'/' + fd).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

int daemonsFor(const QString& file)
{
    int found = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        if (cmdline.readAll().split('\0').value(0).endsWith("qemu-storage-daemon") &&
            processHasDisk(pid, file))
            ++found;
    }
    return found;
}

int exportMounts()
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    return info.open(QIODevice::ReadOnly) ? int(info.readAll().count("zephlogo-qemu-")) : -1;
}
int helpersFor(const QString& file)
{
    int found = 0;
    const QStringList pids = QDir(u"/proc"_qs).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile cmdline(u"/proc/"_qs + pid + u"/cmdline"_qs);
        if (!pid.at(0).isDigit() || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        const QByteArray program = text.split('\0').value(0);
        if ((program.endsWith("qemu-storage-daemon") || program.endsWith("zephlogo-guard")) &&
            processHasDisk(pid, file))
            ++found;
    }
    return found;
}

} // namespace disk
