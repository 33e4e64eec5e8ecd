// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ContainerWorld.h"

#include "support/DiskTools.h"

#include <QFile>
#include <QStringList>
#include <QTest>

using namespace disk;

namespace containers {
// Builds the disks the container tests work on and checks them afterwards. makeContainer has
// makeRaw write a raw disk into the directory, lets qemu-img turn it into the wanted format and
// deletes the raw one. The disk carries the old logos and writeData puts the new ones into the
// program directory; both have the same length but differ in every byte, so comparing contents
// shows which set a disk holds.
QByteArray oldLogo(int k)
{
    return QByteArray(129078, char('a' + k));
}

QByteArray newLogo(int k)
{
    return QByteArray(129078, char('A' + k));
}

// A 16 MB raw disk: an MBR and a FAT16 partition holding a small Windows 95 tree.
QString makeRaw(const QString& file)
{
    // One sector per cluster keeps this small volume a valid FAT16: 15 MB after the partition's
    // start give about 30,000 clusters, where 4 KB clusters would give at most 3,840, below the
    // 4,085 that FAT16 needs.
    return makeWindowsDisk(file, 16, {oldLogo(0), oldLogo(1), oldLogo(2)}, {u"-s"_qs, u"1"_qs}) ? file
                                                                                                : QString();
}

bool fsckClean(const QString& raw)
{
    QFile in(raw);
    QFile out(raw + QStringLiteral(".part"));
    // Seeking past the MBR puts the volume's boot sector at byte 0 of the copy, where fsck.fat
    // looks for it.
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(PartitionStart))
        return false;
    out.write(in.readAll());
    out.close();
    const bool clean = run(u"fsck.fat"_qs, {u"-n"_qs, out.fileName()});
    QFile::remove(out.fileName());
    return clean;
}

// The container made from a fresh raw disk; `overlay`: a qcow2 overlay on a qcow2 base.
QString makeContainer(const QString& dir, const QString& format, bool overlay, QString* base)
{
    const QString raw = makeRaw(dir + u"/source.raw"_qs);
    if (raw.isEmpty())
        return {};
    // Named as no format: the contents say what it is.
    const QString disk = dir + u"/win95.img"_qs;
    if (overlay) {
        const QString b = dir + u"/base.qcow2"_qs;
        if (!run(u"qemu-img"_qs, {u"convert"_qs, u"-O"_qs, u"qcow2"_qs, raw, b}) ||
            !run(u"qemu-img"_qs,
                 {u"create"_qs, u"-q"_qs, u"-f"_qs, u"qcow2"_qs, u"-b"_qs, b, u"-F"_qs, u"qcow2"_qs, disk}))
            return {};
        if (base)
            *base = b;
    } else {
        QStringList args{u"convert"_qs, u"-O"_qs, format};
        // Without force_size the VHD's size would follow from a CHS geometry and could differ from
        // the raw disk's.
        if (format == u"vpc")
            args << u"-o"_qs << u"subformat=dynamic,force_size=on"_qs;
        if (!run(u"qemu-img"_qs, args << raw << disk))
            return {};
    }
    QFile::remove(raw);
    return disk;
}

void writeData(Fixture& world)
{
    const QStringList data = {u"prog/datav01.dat"_qs, u"prog/datwv01.dat"_qs, u"prog/datsv01.dat"_qs};
    for (int k = 0; k < 3; ++k)
        world.write(data[k], newLogo(k));
}
void addFormatRows()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("overlay");
    QTest::newRow("qcow2") << QStringLiteral("qcow2") << false;
    QTest::newRow("qcow2 overlay") << QStringLiteral("qcow2") << true;
    QTest::newRow("VDI") << QStringLiteral("vdi") << false;
    QTest::newRow("VMDK") << QStringLiteral("vmdk") << false;
    QTest::newRow("dynamic VHD") << QStringLiteral("vpc") << false;
    QTest::newRow("VHDX") << QStringLiteral("vhdx") << false;
}
} // namespace containers
