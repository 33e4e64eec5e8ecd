// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/DiskTools.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace disk {
// Makes FAT disk images with sfdisk, mkfs.fat and mtools, reads them back, and looks through /proc
// for processes and mounts that still hold on to them. Tools are started through run, except in
// get, which has to tell a missing file from a failed mcopy; both use this environment. The /proc
// functions see one passing moment: a process that ends during the scan can no longer be opened
// and is skipped, so a caller waiting for a count to change has to ask again.
QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    return env;
}

// True only when the program started, ended by itself within 60 seconds and returned 0. On failure
// `out` keeps its old value, since the output goes into the warning instead.
bool run(const QString& program, const QStringList& args, const QByteArray& input, QByteArray* out)
{
    QProcess p;
    p.setProcessEnvironment(toolEnvironment());
    p.start(program, args);
    p.write(input);
    // A tool that reads its standard input, as sfdisk does for its script, waits for the end of
    // it; closing the channel gives that end, also when the input is empty.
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

// The mtools spelling for a volume inside an image, with the offset in bytes: a partition at
// sector 2048 of disk.img is disk.img@@1048576.
QString at(const QString& image, qint64 offset)
{
    return image + QStringLiteral("@@") + QString::number(offset);
}

// The flush matters because mcopy opens the temporary file by name and would miss bytes still
// buffered here. With -o an existing file is overwritten without a question.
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
    // The temporary file exists already, so -n is needed to keep mcopy from asking whether to
    // overwrite it.
    p.start(QStringLiteral("mcopy"), {QStringLiteral("-n"), QStringLiteral("-i"), at(image, offset),
                                      QStringLiteral("::") + path, out.fileName()});
    const bool finished = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit;
    if (finished && p.exitCode() == 0)
        return out.readAll();
    // A file that is not there is an answer; mcopy failing is none, and must not pass for one.
    const QByteArray said = p.readAllStandardError();
    // The caller gets the same empty array for a missing file as for an empty one.
    if (finished && said.contains("not found"))
        return {};
    const QByteArray why = "the test's fixture: mcopy could not read " + QFile::encodeName(path) + " from " +
                           QFile::encodeName(image) + ": " +
                           (finished ? said.trimmed() : "it did not finish");
    // Qt Test records failures on the main thread only; a worker's caller sees the sentinel,
    // which matches no file.
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        QTest::qFail(why.constData(), __FILE__, __LINE__);
    else
        qWarning("%s", why.constData());
    return "(mcopy failed)";
}

// Each step needs the one before: the partition table, the file system in it, the directory, then
// the files. A failure part way leaves the unfinished image in place.
bool makeWindowsDisk(const QString& file, int megabytes, const std::array<QByteArray, 3>& logos,
                     const QStringList& mkfsOptions)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(megabytes) << 20))
        return false;
    f.close();
    // sfdisk and mkfs.fat both count in sectors, so the two 2048s must agree, and at() must name
    // the same place in bytes, 2048 * 512 = 1048576. Type 6 is FAT16.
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
// Copies the container's contents into a raw file beside it, replacing an earlier copy. With -U
// qemu-img reads the container even while another process has it locked for writing; what it reads
// then may be in the middle of a change.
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
    // The links under /proc/PID/fd show resolved paths, so the file's own path has to be resolved
    // before comparing.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    const QString fds = QStringLiteral("/proc/") + pid + QStringLiteral("/fd");
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // A missing file has an empty canonical path, and a descriptor closed since the listing
        // has an empty target; without the first test those two would count as a match.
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
        // The arguments are separated by NUL bytes, and the first is the program, with or without
        // its directory. A daemon that has ended but not been reaped has an empty command line and
        // is not counted.
        if (cmdline.readAll().split('\0').value(0).endsWith("qemu-storage-daemon") &&
            processHasDisk(pid, file))
            ++found;
    }
    return found;
}

namespace {
// This process and every process below it.
QSet<int> ourProcesses()
{
    QMultiHash<int, int> children;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!pid.at(0).isDigit() || !stat.open(QIODevice::ReadOnly))
            continue;
        // The parent follows the name, which is in parentheses and may hold anything.
        const QByteArray text = stat.readAll();
        // Searching for the last parenthesis copes with names that contain one: "812 (a) b) S 42
        // ..." leaves "S 42 ...", so index 1 is the parent, 42.
        const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1)
            children.insert(after[1].toInt(), pid.toInt());
    }
    QSet<int> ours{int(::getpid())};
    QList<int> next{int(::getpid())};
    while (!next.isEmpty()) {
        for (const int child : children.values(next.takeLast())) {
            // The stat files are read one after another while processes come and go, so the links
            // need not form a proper tree; visiting each process once makes the walk end
            // regardless.
            if (!ours.contains(child)) {
                ours.insert(child);
                next.append(child);
            }
        }
    }
    return ours;
}
} // namespace

int exportMounts(const QString& under)
{
    // An export's mount is seen in the namespace of the guard that made it: its own below us
    // when the system gives it one, else the one we share with every other test running now,
    // whose exports are not ours to count. A mount whose guard is gone counts: it was left.
    const QSet<int> ours = ourProcesses();
    // Processes sharing a namespace list the same mounts, so a set keeps one mount from being
    // counted several times.
    QSet<QByteArray> points;
    for (const int pid : ours) {
        QFile info(QStringLiteral("/proc/%1/mountinfo").arg(pid));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            // The fifth field of a mountinfo line is the mount point.
            const QByteArray point = line.split(' ').value(4);
            const qsizetype at = point.indexOf("/zephlogo-qemu-");
            // The added slash keeps /tmp/w1 from also taking in /tmp/w10. An empty `under` accepts
            // any directory.
            if (at < 0 || (!under.isEmpty() && !point.startsWith(QFile::encodeName(under) + '/')))
                continue;
            // The prefix is 15 characters long and the guard's process number follows it:
            // /tmp/zephlogo-qemu-812-x gives 812.
            const int guard = point.mid(at + 15).split('-').value(0).toInt();
            if (ours.contains(guard) || !QFile::exists(QStringLiteral("/proc/%1").arg(guard)))
                points.insert(point);
        }
    }
    return int(points.size());
}
// Counts guards as well as storage daemons, so a guard that outlives its daemon still shows here
// though daemonsFor no longer finds anything. Either counts only if the disk is in its command
// line or among its open descriptors.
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
