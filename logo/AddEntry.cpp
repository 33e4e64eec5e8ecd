// SPDX-License-Identifier: GPL-3.0-or-later
#include "logo/AddEntry.h"

#include "logo/Convert.h"
#include "logo/Files.h"
#include "logo/Picture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStringEncoder>

#include <array>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
// Counted over every `cntl` file name of the series, not only two-digit ones, so it is a separate
// limit from running out of numbers: a folder holding just 01 to 99 passes it and is stopped by
// nextFreeNumber returning 0.
constexpr int MaxEntries = 102;

// The letter goes into file names and into the pattern of nextFreeNumber, so both must keep using
// this one mapping; any series but DosV gets `n`.
QChar seriesLetter(Series series)
{
    return series == Series::DosV ? u'v' : u'n';
}

QString seriesName(Series series)
{
    return series == Series::DosV ? QStringLiteral("DOS/V") : QStringLiteral("PC-98");
}

// The data file for one of the three: a logo file of the series as it stands, any picture
// converted for the kind. Says in `note` which it was.
QByteArray logoBytes(const QString& path, Series series, Kind kind, const AddOptions& options, QString* error,
                     QString* note)
{
    // The first 64 bytes decide the path: only what looks like a logo is read whole here, while a
    // picture is left for convertFile to open by its path.
    const ReadFile head = readFileStart(path, 64);
    if (!head.error.isEmpty()) {
        *error = path + QStringLiteral(": ") + head.error;
        return {};
    }
    Fit fit = Fit::Fit;
    if (looksLikeLogo(head.bytes)) {
        const ReadFile file = readRegularFile(path, MaxLogoBytes);
        if (!file.error.isEmpty()) {
            *error = path + QStringLiteral(": ") + file.error;
            return {};
        }
        const CheckResult check = checkLogo(file.bytes, series);
        if (check.ok) {
            *note = path + QStringLiteral(": a %1 logo, taken as it is").arg(seriesName(series));
            return file.bytes;
        }
        QString reason = check.reason;
        // Checked again without a series, only to give a better reason: a sound logo of the other
        // series is reported as such instead of with the first check's complaint.
        const CheckResult other = checkLogo(file.bytes);
        if (other.ok && other.series != series)
            reason = QStringLiteral("a %1 logo; this entry is %2")
                         .arg(seriesName(*other.series), seriesName(series));
        if (!options.convertFailedLogos) {
            *error = path + QStringLiteral(": ") + reason +
                     QStringLiteral(" (--convert converts it as a picture)");
            return {};
        }
        // A logo's pixels cover the whole screen, whatever their shape.
        fit = Fit::Stretch;
        *note =
            path + QStringLiteral(": not a logo as it is (%1); converted as a picture of the whole screen")
                       .arg(reason);
    } else {
        *note = path + QStringLiteral(": a picture, converted");
    }
    ConvertOptions convert;
    convert.series = series;
    convert.kind = kind;
    convert.fit = fit;
    const Converted converted = convertFile(path, convert);
    // Every failure here sets a non-empty `error`, as the path is always put in front. The caller
    // relies on that: it tests `error`, not the returned bytes, and `note` may already be filled
    // in by then.
    if (!converted.logo) {
        *error = path + QStringLiteral(": ") + converted.error;
        return {};
    }
    return bmpBytes(*converted.logo);
}

// The catalogue files' names, with those of data files whose entry has none: a number is free
// only when all four of its names are.
QStringList numbersInUse(const QStringList& files)
{
    // The capture keeps letter, number and extension, so `datwv07.dat` becomes `cntlv07.dat`, a
    // name nextFreeNumber understands. One entry can yield the same name four times, which is
    // harmless because that method only sets a flag per number.
    static const QRegularExpression pattern(QStringLiteral("^(?:cntl|data|datw|dats)([vn]\\d\\d\\.dat)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    for (const QString& name : files) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            names.append(QStringLiteral("cntl") + m.captured(1));
    }
    return names;
}
} // namespace

// `startUp` must be a logo that readLogo can parse, as its result is dereferenced directly.
// addEntry meets this by passing bytes that either passed checkLogo or came from bmpBytes.
QByteArray previewBytes(const QByteArray& startUp)
{
    // The screen through the same Lanczos reduction as every picture the maker takes.
    const QImage screen = toImage(*readLogo(startUp)).convertToFormat(QImage::Format_RGBX8888);
    // libvips has to be started before any image is made from `screen`, which stays a named local
    // because the libvips image works over its pixels.
    if (!picture::start(nullptr))
        return {};
    QImage small;
    try {
        // On an exception `small` stays null, which falls through to the empty result that
        // addEntry reports as a missing preview.
        small = picture::toQImage(picture::resized(picture::fromQImage(screen), QRectF(screen.rect()),
                                                   QSize(160, 120), qRgb(0, 0, 0)),
                                  nullptr);
    } catch (const vips::VError&) {
    }
    const std::optional<IndexedPicture> preview = small.isNull() ? std::nullopt : quantizePicture(small, 256);
    return preview ? bmpBytes(*preview) : QByteArray();
}

int nextFreeNumber(const QStringList& catalogueFiles, Series series)
{
    const QRegularExpression pattern(QStringLiteral("^cntl%1(\\d\\d)\\.dat$").arg(seriesLetter(series)),
                                     QRegularExpression::CaseInsensitiveOption);
    // Two captured digits give 0 to 99, so 100 flags cover every index without a range check.
    std::vector<bool> used(100, false);
    for (const QString& name : catalogueFiles) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            used[m.captured(1).toInt()] = true;
    }
    // Starts at 1 because 0 is the answer for "none free"; a file numbered 00 is flagged but never
    // looked at. With 01, 02 and 04 in use the result is 3.
    for (int n = 1; n < 100; ++n) {
        if (!used[n])
            return n;
    }
    return 0;
}

// Works in stages, so that most failures come before anything is written: check the arguments,
// take the lock, pick a number, build all contents in memory, write the temporary files, then
// place them and extend doc.ini. A new check belongs before the writing; a new step after the
// first placement must call `undo` when it fails.
AddResult addEntry(const QString& programDir, Series series, const QString& title, const QStringList& logos,
                   const AddOptions& options)
{
    const QDir dir(programDir);
    const QString docPath = dir.filePath(QStringLiteral("doc.ini"));
    if (!QFileInfo(docPath).isFile())
        return {false, docPath + QStringLiteral(": no such file; not a ZEPHLOGO program directory"), {}, {}};
    if (title.contains(u'"'))
        return {false, QStringLiteral("the title holds a double quote, which doc.ini cannot carry"), {}, {}};
    if (title.contains(u'\r') || title.contains(u'\n'))
        return {false, QStringLiteral("the title holds a line break, which doc.ini cannot carry"), {}, {}};
    QStringEncoder sjis("Shift_JIS");
    // The encoder converts only when its result is turned into a QByteArray, so the type must be
    // spelled out here: with `auto`, hasError would be asked before anything was encoded.
    const QByteArray titleBytes = sjis.encode(title);
    if (sjis.hasError())
        return {false, QStringLiteral("the title has characters that Shift-JIS cannot hold"), {}, {}};
    if (logos.size() != 3)
        return {false, QStringLiteral("three logos are needed: start-up, shutting down, shut down"), {}, {}};

    // Another add waits here until this one is done, and then sees its entry.
    QString lockError;
    // Held until the method returns. The listing of names, the reading of doc.ini and its
    // replacement all depend on it: otherwise two adds could pick the same number, or one could
    // overwrite the other's title line.
    const std::unique_ptr<FolderLock> lock = FolderLock::take(programDir, &lockError);
    if (!lock)
        return {false, programDir + QStringLiteral(": ") + lockError, {}, {}};

    const QString letter = QString(seriesLetter(series));
    const QStringList existing =
        dir.entryList({QStringLiteral("cntl") + letter + QStringLiteral("*.dat")}, QDir::Files);
    if (existing.size() >= MaxEntries)
        return {false,
                QStringLiteral("the catalogue already holds %1 entries of this series").arg(MaxEntries),
                {},
                {}};
    // Hidden and system entries are listed too, since any directory entry with one of the four
    // names, even a dangling link, would stand in the way of placing the new file.
    const int number =
        nextFreeNumber(numbersInUse(dir.entryList(QDir::Files | QDir::Hidden | QDir::System)), series);
    if (number == 0)
        return {false, QStringLiteral("no free two-digit number is left for this series"), {}, {}};
    // Padded to two digits, as the patterns above require: number 7 of DOS/V gives `v07.dat`.
    const QString suffix = letter + QStringLiteral("%1.dat").arg(number, 2, 10, QLatin1Char('0'));

    // The order is a contract with the caller's `logos` and with `names` below: index 0 is
    // start-up and goes to `data`, 1 is shutting down and goes to `datw`, 2 is shut down and goes
    // to `dats`.
    static const std::array<Kind, 3> kinds = {Kind::StartUp, Kind::ShuttingDown, Kind::ShutDown};
    std::array<QByteArray, 3> data;
    QStringList notes;
    for (int k = 0; k < 3; ++k) {
        QString error, note;
        data[k] = logoBytes(logos[k], series, kinds[k], options, &error, &note);
        if (!error.isEmpty())
            return {false, error, {}, {}};
        notes.append(note);
    }
    const ReadFile doc = readRegularFile(docPath, MaxLogoBytes);
    if (!doc.error.isEmpty())
        return {false, docPath + QStringLiteral(": ") + doc.error, {}, {}};
    // If the last line has no line end, one is added first, or the new entry would run on from it;
    // an empty file needs none. The old bytes are never decoded, and the title joins them already
    // in Shift-JIS.
    QByteArray line = doc.bytes.isEmpty() || doc.bytes.endsWith('\n') ? QByteArray() : QByteArray("\r\n");
    line += "\"cntl" + suffix.toLatin1() + "\",\"" + titleBytes + "\"\r\n";

    // Every file is written under a temporary name first; only when all are written do they
    // take their names, each only if no other file has it, and doc.ini last, so that a failure
    // leaves the catalogue as it was.
    const std::array<QString, 4> names = {QStringLiteral("data") + suffix, QStringLiteral("datw") + suffix,
                                          QStringLiteral("dats") + suffix, QStringLiteral("cntl") + suffix};
    // The preview is made from the bytes about to be stored, so it shows the converted start-up
    // logo where one was converted.
    const std::array<QByteArray, 4> contents = {data[0], data[1], data[2], previewBytes(data[0])};
    if (contents[3].isEmpty())
        return {false, QStringLiteral("the preview could not be made from the start-up logo"), {}, {}};
    std::vector<std::unique_ptr<NewFile>> files;
    for (int i = 0; i < 4; ++i) {
        auto file = std::make_unique<NewFile>(dir.filePath(names[i]));
        const QString error = file->write(contents[i]);
        if (!error.isEmpty())
            return {false, file->path() + QStringLiteral(": ") + error, {}, {}};
        files.push_back(std::move(file));
    }
    std::vector<QString> placed;
    // Removes only what this call has placed. A file whose place() failed is not in the list,
    // because its name may belong to someone else's file.
    auto undo = [&] {
        for (const QString& done : placed)
            ::unlink(QFile::encodeName(done).constData());
    };
    // Follows the order of `names`, so the `cntl` file appears only once its three data files are
    // there.
    for (auto& file : files) {
        const QString error = file->place();
        if (!error.isEmpty()) {
            undo();
            return {false, file->path() + QStringLiteral(": ") + error, {}, {}};
        }
        placed.push_back(file->path());
    }
    // The title line goes in last, when the files it refers to exist; if that fails, all four are
    // taken away again.
    const QString docError = replaceFile(docPath, doc.bytes + line, true);
    if (!docError.isEmpty()) {
        undo();
        return {false, docPath + QStringLiteral(": ") + docError, {}, {}};
    }
    return {true, QString(), QStringLiteral("cntl") + suffix, notes};
}
