// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Disk images for the image tests: a Windows 95 disk with an MBR, PC-98 disks as Neko Project
// and T98-Next keep them, stand-ins for mtools' programs, and what the tests read back.

#include "support/DiskTools.h"
#include "support/Fixture.h"

#include "hostfs/process/ToolRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace images {
using namespace disk;

// Points the temporary folder elsewhere while it lives.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const QString& dir) : old_(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TemporaryFolder()
    {
        if (old_.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", old_);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

private:
    QByteArray old_;
};

// A 64 MB disk with an MBR and one FAT16 partition holding a small Windows 95 tree.
inline QString makeDisk(const QString& dir, bool vhd = false, int megabytes = 64)
{
    const QString image = dir + (vhd ? QStringLiteral("/disk.vhd") : QStringLiteral("/disk.img"));
    if (!makeWindowsDisk(image, megabytes, {bmp(Qt::red), bmp(Qt::green), bmp(Qt::blue)}))
        return {};
    if (vhd) {
        QFile v(image);
        if (!v.open(QIODevice::Append))
            return {};
        QByteArray footer(512, '\0');
        footer.replace(0, 8, "conectix");
        v.write(footer);
    }
    return image;
}

// A listing or attributes that the tool could not give fail the test: they are never taken for
// an empty folder or a file without flags.
inline QByteArrayList namesIn(const QString& image, qint64 offset, const QString& dir)
{
    QByteArray out;
    if (!run(u"mdir"_qs, {u"-b"_qs, u"-a"_qs, u"-i"_qs, at(image, offset), u"::"_qs + dir}, {}, &out)) {
        QTest::qFail("the test's fixture: mdir could not list the folder", __FILE__, __LINE__);
        return {"(mdir failed)"};
    }
    QByteArrayList names;
    for (const QByteArray& line : out.trimmed().split('\n'))
        names.append(line.mid(line.lastIndexOf('/') + 1));
    std::sort(names.begin(), names.end());
    return names;
}

inline QString flagsOf(const QString& image, qint64 offset, const QString& path)
{
    QByteArray out;
    if (!run(u"mattrib"_qs, {u"-i"_qs, at(image, offset), u"::"_qs + path}, {}, &out)) {
        QTest::qFail("the test's fixture: mattrib could not read the attributes", __FILE__, __LINE__);
        return u"(mattrib failed)"_qs;
    }
    return QString::fromLatin1(out.left(12)).simplified();
}

// A folder of stand-ins for mtools' programs, first on PATH while it lives.
class FakeTools {
public:
    FakeTools() : oldPath_(qgetenv("PATH")) { qputenv("PATH", dir_.path().toUtf8() + ':' + oldPath_); }
    ~FakeTools()
    {
        qputenv("PATH", oldPath_);
        ToolRunner::setTimeoutMs(20000);
    }
    void add(const QString& tool, const QByteArray& script)
    {
        QFile f(dir_.filePath(tool));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + script + '\n');
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private:
    QTemporaryDir dir_;
    QByteArray oldPath_;
};

// A PC-98 disk as Neko Project (HDI) or T98-Next (NHD) keeps it: 8 heads, 17 sectors of 512
// bytes per track; the partition table in the second sector; a FAT volume from cylinder
// `first` to the last one holding a small Windows 95 tree. With `inactiveFirst`, table entry 0
// is an inactive, empty FAT volume on cylinders 1 to first - 1.
struct Pc98 {
    QString image;
    qint64 offset = 0; // of the Windows volume in the file
};
constexpr int Heads = 8, Sectors = 17, CylinderBytes = Heads * Sectors * 512;

inline QByteArray pc98Entry(bool active, int firstCylinder, int lastCylinder)
{
    QByteArray e(32, '\0');
    e[0] = char(0xA0);                                              // bootable, MS-DOS
    e[1] = char(active ? 0xA1 : 0x21);                              // FAT
    qToLittleEndian<quint16>(quint16(firstCylinder), e.data() + 6); // IPL
    qToLittleEndian<quint16>(quint16(firstCylinder), e.data() + 10);
    e[12] = char(Sectors - 1);
    e[13] = char(Heads - 1);
    qToLittleEndian<quint16>(quint16(lastCylinder), e.data() + 14);
    e.replace(16, 16, QByteArray("MS-DOS 6.20     "));
    return e;
}

inline QByteArray fatVolume(const QString& dir, int fatBits, int cylinders, qint64 hidden, bool tree)
{
    const QString file = dir + QStringLiteral("/volume.tmp");
    QFile::remove(file);
    QStringList args{u"-C"_qs, u"-F"_qs, QString::number(fatBits), u"-h"_qs, QString::number(hidden)};
    if (fatBits != 12)
        args << u"-s"_qs << u"1"_qs; // enough clusters for FAT16 and FAT32 on a small disk
    args << file << QString::number(qint64(cylinders) * CylinderBytes / 1024);
    if (!run(u"mkfs.fat"_qs, args))
        return {};
    if (tree && (!run(u"mmd"_qs, {u"-i"_qs, file, u"::/WINDOWS"_qs}) ||
                 !put(file, u"/MSDOS.SYS"_qs, "[Paths]\r\nWinDir=A:\\WINDOWS\r\n", 0) ||
                 !put(file, u"/LOGO.SYS"_qs, bmp(Qt::red), 0) ||
                 !put(file, u"/WINDOWS/LOGOW.SYS"_qs, bmp(Qt::green), 0) ||
                 !put(file, u"/WINDOWS/LOGOS.SYS"_qs, bmp(Qt::blue), 0)))
        return {};
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    f.remove();
    return bytes;
}

// With `bare`, the disk as it is on a card, with neither header: no geometry but its own.
inline Pc98 makePc98Disk(const QString& dir, bool nhd, int fatBits, bool inactiveFirst = false,
                         bool bare = false)
{
    const int cylinders = fatBits == 32 ? 500 : fatBits == 16 ? 60 : 30;
    const int first = inactiveFirst ? 10 : 1;
    QByteArray header;
    if (bare) {
    } else if (nhd) {
        header = QByteArray(512, '\0');
        header.replace(0, 15, QByteArray("T98HDDIMAGE.R0\0", 15));
        header.replace(16, 13, "ZEPHLOGO test");
        qToLittleEndian<quint32>(512, header.data() + 0x110);
        qToLittleEndian<quint32>(cylinders, header.data() + 0x114);
        qToLittleEndian<quint16>(Heads, header.data() + 0x118);
        qToLittleEndian<quint16>(Sectors, header.data() + 0x11A);
        qToLittleEndian<quint16>(512, header.data() + 0x11C);
    } else {
        header = QByteArray(4096, '\0');
        const quint32 words[8] = {0,   0,       4096,  quint32(cylinders * CylinderBytes),
                                  512, Sectors, Heads, quint32(cylinders)};
        for (int i = 0; i < 8; ++i)
            qToLittleEndian<quint32>(words[i], header.data() + 4 * i);
    }
    QByteArray table;
    if (inactiveFirst)
        table += pc98Entry(false, 1, first - 1);
    table += pc98Entry(true, first, cylinders - 1);
    const QByteArray windows =
        fatVolume(dir, fatBits, cylinders - first, qint64(first) * Heads * Sectors, true);
    const QByteArray empty =
        inactiveFirst ? fatVolume(dir, 12, first - 1, Heads * Sectors, false) : QByteArray();
    if (windows.isEmpty() || (inactiveFirst && empty.isEmpty()))
        return {};
    Pc98 disk;
    disk.image = dir + (bare  ? QStringLiteral("/pc98.img")
                        : nhd ? QStringLiteral("/pc98.nhd")
                              : QStringLiteral("/pc98.hdi"));
    disk.offset = header.size() + qint64(first) * CylinderBytes;
    QFile f(disk.image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(header.size() + qint64(cylinders) * CylinderBytes) ||
        f.write(header) != header.size() || !f.seek(header.size() + 512) || f.write(table) != table.size() ||
        !f.seek(disk.offset) || f.write(windows) != windows.size())
        return {};
    if (inactiveFirst && (!f.seek(header.size() + CylinderBytes) || f.write(empty) != empty.size()))
        return {};
    return disk;
}

// fsck.fat -n on the partition, copied out of the image.
inline bool fsckClean(const QString& image, qint64 offset)
{
    QFile in(image);
    QFile out(image + QStringLiteral(".part"));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(offset))
        return false;
    qint64 left = in.size() - offset - (image.endsWith(QStringLiteral(".vhd")) ? 512 : 0);
    while (left > 0) {
        const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
        out.write(chunk);
        left -= chunk.size();
    }
    out.close();
    const bool clean = run(QStringLiteral("fsck.fat"), {QStringLiteral("-n"), out.fileName()});
    QFile::remove(out.fileName());
    return clean;
}
} // namespace images
