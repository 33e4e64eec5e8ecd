// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/CliWorld.h"

#include "core/Backups.h"

#include "support/DiskTools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QtEndian>

#include <unistd.h>

const QStringList Titles = {u"夜明けの海"_qs, u"さくら並木"_qs, u"星降る夜"_qs, u"霊峰の朝"_qs,
                            u"夏の入道雲"_qs};
const QStringList Installed = {u"prefix/drive_c/LOGO.SYS"_qs, u"prefix/drive_c/WINDOWS/LOGOW.SYS"_qs,
                               u"prefix/drive_c/WINDOWS/LOGOS.SYS"_qs};
const QStringList Backups = {u"prog/logo.sys"_qs, u"prog/logow.sys"_qs, u"prog/logos.sys"_qs};
const QStringList DosVData = {u"datav"_qs, u"datwv"_qs, u"datsv"_qs};
const QStringList Pc98Data = {u"datan"_qs, u"datwn"_qs, u"datsn"_qs};
const QByteArray DosVSettings = "2\r\n1\r\n99\r\n\"C\"\r\n\"C:\\WINDOWS\"\r\n";

QString two(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

// A logo of its own colour for each entry and kind; `pc98` ones differ from the DOS/V ones.
QByteArray data(int entry, int kind, bool pc98)
{
    return bmp(QColor::fromHsv((37 * entry + 120 * kind + (pc98 ? 13 : 0)) % 360, 255, 255));
}

// What Windows had before: dark greys, none of them in the catalogue.
QByteArray old(int kind)
{
    return bmp(QColor(20 + 10 * kind, 20 + 10 * kind, 20 + 10 * kind));
}

// DOS/V entries 1-6 (5 without a shut-down logo, 6 without any data file or title), PC-98
// entries 1-3, their titles in Shift-JIS, settings for a DOS/V PC, and C: with a Windows 95
// tree holding the old logos.
void makeWorld(Fixture& w)
{
    w.makeWindows95();
    QByteArray doc;
    QStringEncoder sjis("Shift_JIS");
    for (int e = 1; e <= Entries; ++e) {
        w.write(u"prog/cntlv"_qs + two(e) + u".dat"_qs, bmp(Qt::white));
        for (int k = 0; k < 3; ++k) {
            if (e < 5 || (e == 5 && k < 2))
                w.write(u"prog/"_qs + DosVData[k] + two(e) + u".dat"_qs, data(e, k));
        }
        if (e <= Titles.size())
            doc += sjis(QStringLiteral("\"cntlv%1.dat\",\"%2\"\r\n").arg(two(e), Titles[e - 1]));
    }
    for (int e = 1; e <= 3; ++e) {
        w.write(u"prog/cntln"_qs + two(e) + u".dat"_qs, bmp(Qt::white));
        for (int k = 0; k < 3; ++k)
            w.write(u"prog/"_qs + Pc98Data[k] + two(e) + u".dat"_qs, data(e, k, true));
        doc += sjis(QStringLiteral("\"cntln%1.dat\",\"PC-98 %2\"\r\n").arg(two(e)).arg(e));
    }
    w.write(u"prog/doc.ini"_qs, doc);
    w.write(u"prog/cntl.ini"_qs, DosVSettings);
    for (int k = 0; k < 3; ++k)
        w.write(Installed[k], old(k));
}

// An installed logo; one that was not there is made under the name the program spells.
QByteArray readInstalled(const Fixture& w, int kind)
{
    const QString& path = Installed[kind];
    const qsizetype cut = path.lastIndexOf(u'/') + 1;
    return w.exists(path) ? w.read(path) : w.read(path.left(cut) + path.mid(cut).toLower());
}

// Runs zephlogo-cli on the world from its root (not the program directory), in an English
// locale unless `env` ("NAME=value", "NAME=" removes) says otherwise.
Result cli(const Fixture& w, QStringList args, const QStringList& env, const QString& program)
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(u"WINEPREFIX"_qs, w.root() + u"/prefix"_qs);
    e.insert(u"MTOOLS_SKIP_CHECK"_qs, u"1"_qs);
    e.insert(u"LC_ALL"_qs, u"C.UTF-8"_qs);
    e.remove(u"LC_MESSAGES"_qs);
    e.remove(u"LANG"_qs);
    e.remove(u"ZEPHLOGO_CLI_SEED"_qs);
    // What a run keeps for the next is this test's own, beside the worlds it compares.
    static const QTemporaryDir cache;
    e.insert(u"XDG_CACHE_HOME"_qs, cache.path());
    for (const QString& setting : env) {
        const qsizetype eq = setting.indexOf(u'=');
        if (eq == setting.size() - 1)
            e.remove(setting.left(eq));
        else
            e.insert(setting.left(eq), setting.mid(eq + 1));
    }
    for (QString& arg : args)
        arg.replace(u"@root"_qs, w.root());
    QProcess p;
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(w.root());
    if (program == QStringLiteral(ZEPHLOGO_CLI))
        args = QStringList{u"--program-dir"_qs, w.programDir()} + args;
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(60000)) {
        qWarning() << "zephlogo-cli did not finish" << args;
        return r;
    }
    r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QByteArray out = p.readAllStandardOutput();
    r.out = QString::fromUtf8(out);
    r.errLines = QString::fromUtf8(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    if (args.contains(u"--json"_qs)) {
        QJsonParseError error;
        r.json = QJsonDocument::fromJson(out, &error).object();
        if (error.error != QJsonParseError::NoError)
            qWarning() << "not one JSON object:" << error.errorString() << out;
    }
    return r;
}

// Every file under the world's root, by content.
QMap<QString, QByteArray> snapshot(const Fixture& w)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(w.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        // A disk's record names the disk by host path and inode, which differ from world to
        // world: which disk of the world it names is what counts.
        if (it.fileName() == DiskRecordName) {
            if (const std::optional<DiskIdentity> disk = readDiskRecord(bytes)) {
                files.insert(QDir(w.root()).relativeFilePath(path),
                             "record of " + QDir(w.root()).relativeFilePath(disk->path).toUtf8() + ' ' +
                                 disk->serial.toUtf8() + ' ' + disk->label.toUtf8());
                continue;
            }
        }
        files.insert(QDir(w.root()).relativeFilePath(path),
                     f.isOpen() ? QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)
                                : QByteArray("unreadable"));
    }
    return files;
}

QStringList jsonKinds(const QJsonObject& json, const QString& field)
{
    QStringList values;
    for (const QJsonValue& kind : json.value(u"kinds"_qs).toArray()) {
        const QJsonValue value = kind.toObject().value(field);
        values.append(value.isNull() ? u"null"_qs : value.toString());
    }
    return values;
}

QStringList sortedKeys(const QJsonObject& object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The world's C: as a 32 MB disk image with one FAT16 partition holding the old logos, the
// disk the program directory's backups are recorded for.
QString makeDisk(Fixture& w)
{
    const QString image = w.path(u"win95.img"_qs);
    if (!disk::makeWindowsDisk(image, 32, {old(0), old(1), old(2)}))
        return {};
    w.mapDriveTo(u'C', image);
    w.recordBackupsOf(u'C');
    return image;
}
