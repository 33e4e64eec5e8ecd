// SPDX-License-Identifier: GPL-3.0-or-later
// Loading the catalogue as the main window does, against its floor: reading and decoding the
// same files and nothing else. 102 entries of real 129,078-byte logos.
#include "core/SharedState.h"
#include "hostfs/HostFileSystem.h"
#include "ui/Toolkit.h"
#include "windows/FORM1/Form1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {
constexpr int Entries = 102;
constexpr int Rounds = 15;

QString entryName(int i)
{
    // The index counts from 0 and the names from 1, padded to three digits: 0 gives cntlv001.dat
    // and 101 gives cntlv102.dat.
    return QStringLiteral("cntlv%1.dat").arg(i + 1, 3, 10, QLatin1Char('0'));
}

// Takes its own copy to sort. The 15 rounds give index 7, the true middle; an even count would
// give the upper of the middle two, and an empty list has no answer.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyLookAndFeel();

    QTemporaryDir dir;
    QFile logo(QStringLiteral(ZEPHLOGO_PROGRAM_DIR "/datav01.dat"));
    if (!logo.open(QIODevice::ReadOnly) || logo.size() != 129078) {
        std::fprintf(stderr, "bench_catalogue: build the program first (%s)\n", qPrintable(logo.fileName()));
        return 1;
    }
    const QByteArray bytes = logo.readAll();
    QByteArray doc;
    for (int i = 0; i < Entries; ++i) {
        QFile f(dir.filePath(entryName(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return 1;
        doc += "\"" + entryName(i).toLatin1() + "\",\"Title " + QByteArray::number(i) + "\"\r\n";
    }
    QFile docIni(dir.filePath(QStringLiteral("doc.ini")));
    if (!docIni.open(QIODevice::WriteOnly) || docIni.write(doc) != doc.size())
        return 1;
    // Unlike the files in the loop, this one lives until main ends, so its buffered bytes must be
    // written out here before the window reads them.
    docIni.close();
    QDir::setCurrent(dir.path());
    HostFileSystem files(DriveMap(dir.filePath(QStringLiteral("dosdevices"))), dir.path());
    setFileSystem(&files);
    shared().MachineType = 1;

    std::vector<double> catalogue, floor;
    for (int round = 0; round < Rounds; ++round) {
        // A new window each round, so that no round finds pictures an earlier one cached. It is
        // built before the clock starts.
        Form1 window;
        QElapsedTimer timer;
        timer.start();
        window.LoadCatalogue();
        window.fillCache();
        catalogue.push_back(timer.nsecsElapsed() / 1e6);
        if (shared().LogoCount != Entries || !window.SaveCG[Entries - 1]->hasPicture())
            return 1;

        timer.restart();
        for (int i = 0; i < Entries; ++i) {
            QImageReader reader(dir.filePath(entryName(i)));
            // The extension .dat names no image format, so Qt has to look at the bytes.
            reader.setDecideFormatFromContent(true);
            if (reader.read().isNull())
                return 1;
        }
        floor.push_back(timer.nsecsElapsed() / 1e6);
    }
    // The printed ratio is that of the two medians, not a median of each round's ratio.
    const double a = median(catalogue), b = median(floor);
    std::printf(
        "catalogue of %d logos: load %.2f ms, read and decode alone %.2f ms, ratio %.2f (target <= 1.30)\n",
        Entries, a, b, a / b);
    return 0;
}
