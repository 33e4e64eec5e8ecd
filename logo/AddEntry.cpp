#include "logo/AddEntry.h"

#include "logo/Convert.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringEncoder>

#include <memory>
#include <vector>

namespace {
constexpr int MaxEntries = 102;

QChar seriesLetter(Series series)
{
    return series == Series::DosV ? u'v' : u'n';
}

QByteArray readAll(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = path + QStringLiteral(": ") + f.errorString();
        return {};
    }
    return f.readAll();
}

// A logo file of the series as it stands, or any picture converted for the kind.
QByteArray logoBytes(const QString& path, Series series, Kind kind, QString* error)
{
    const QByteArray bytes = readAll(path, error);
    if (!error->isEmpty())
        return {};
    if (checkLogo(bytes, series).ok)
        return bytes;
    const Loaded loaded = readPicture(path);
    if (loaded.picture.isNull()) {
        *error = path + QStringLiteral(": ") + loaded.error;
        return {};
    }
    ConvertOptions options;
    options.series = series;
    options.kind = kind;
    const Converted converted = convertPicture(loaded.picture, options);
    if (!converted.logo) {
        *error = path + QStringLiteral(": ") + converted.error;
        return {};
    }
    return bmpBytes(*converted.logo);
}

} // namespace

QByteArray previewBytes(const QByteArray& startUp)
{
    const QImage screen = toImage(*readLogo(startUp));
    return bmpBytes(
        *quantizePicture(screen.scaled(160, 120, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 256));
}

int nextFreeNumber(const QStringList& catalogueFiles, Series series)
{
    const QRegularExpression pattern(QStringLiteral("^cntl%1(\\d\\d)\\.dat$").arg(seriesLetter(series)),
                                     QRegularExpression::CaseInsensitiveOption);
    std::vector<bool> used(100, false);
    for (const QString& name : catalogueFiles) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            used[m.captured(1).toInt()] = true;
    }
    for (int n = 1; n < 100; ++n) {
        if (!used[n])
            return n;
    }
    return 0;
}

AddResult addEntry(const QString& programDir, Series series, const QString& title, const QStringList& logos)
{
    const QDir dir(programDir);
    const QString docPath = dir.filePath(QStringLiteral("doc.ini"));
    if (!QFileInfo(docPath).isFile())
        return {false, docPath + QStringLiteral(": no such file; not a ZEPHLOGO program directory"), {}};
    if (title.contains(u'"'))
        return {false, QStringLiteral("the title holds a double quote, which doc.ini cannot carry"), {}};
    if (title.contains(u'\r') || title.contains(u'\n'))
        return {false, QStringLiteral("the title holds a line break, which doc.ini cannot carry"), {}};
    QStringEncoder sjis("Shift_JIS");
    const QByteArray titleBytes = sjis.encode(title);
    if (sjis.hasError())
        return {false, QStringLiteral("the title has characters that Shift-JIS cannot hold"), {}};
    if (logos.size() != 3)
        return {false, QStringLiteral("three logos are needed: start-up, shutting down, shut down"), {}};

    const QString letter = QString(seriesLetter(series));
    const QStringList existing =
        dir.entryList({QStringLiteral("cntl") + letter + QStringLiteral("*.dat")}, QDir::Files);
    if (existing.size() >= MaxEntries)
        return {false,
                QStringLiteral("the catalogue already holds %1 entries of this series").arg(MaxEntries),
                {}};
    const int number = nextFreeNumber(existing, series);
    if (number == 0)
        return {false, QStringLiteral("no free two-digit number is left for this series"), {}};
    const QString suffix = letter + QStringLiteral("%1.dat").arg(number, 2, 10, QLatin1Char('0'));

    static const std::array<Kind, 3> kinds = {Kind::StartUp, Kind::ShuttingDown, Kind::ShutDown};
    std::array<QByteArray, 3> data;
    for (int k = 0; k < 3; ++k) {
        QString error;
        data[k] = logoBytes(logos[k], series, kinds[k], &error);
        if (!error.isEmpty())
            return {false, error, {}};
    }
    QString docError;
    const QByteArray doc = readAll(docPath, &docError);
    if (!docError.isEmpty())
        return {false, docError, {}};
    QByteArray line = doc.isEmpty() || doc.endsWith('\n') ? QByteArray() : QByteArray("\r\n");
    line += "\"cntl" + suffix.toLatin1() + "\",\"" + titleBytes + "\"\r\n";

    // Every file goes to its temporary name first; only when all are written do they take
    // their places, doc.ini last, so that a failure leaves the catalogue as it was.
    const std::array<QString, 4> names = {QStringLiteral("data") + suffix, QStringLiteral("datw") + suffix,
                                          QStringLiteral("dats") + suffix, QStringLiteral("cntl") + suffix};
    const std::array<QByteArray, 4> contents = {data[0], data[1], data[2], previewBytes(data[0])};
    std::vector<std::unique_ptr<QSaveFile>> files;
    for (int i = 0; i < 4; ++i) {
        auto file = std::make_unique<QSaveFile>(dir.filePath(names[i]));
        if (!file->open(QIODevice::WriteOnly) || file->write(contents[i]) != contents[i].size())
            return {false, file->fileName() + QStringLiteral(": ") + file->errorString(), {}};
        files.push_back(std::move(file));
    }
    QSaveFile docFile(docPath);
    if (!docFile.open(QIODevice::WriteOnly) || docFile.write(doc + line) != doc.size() + line.size())
        return {false, docPath + QStringLiteral(": ") + docFile.errorString(), {}};
    std::vector<QString> placed;
    for (auto& file : files) {
        if (!file->commit()) {
            for (const QString& done : placed)
                QFile::remove(done);
            return {false, file->fileName() + QStringLiteral(": ") + file->errorString(), {}};
        }
        placed.push_back(file->fileName());
    }
    if (!docFile.commit()) {
        for (const QString& done : placed)
            QFile::remove(done);
        return {false, docPath + QStringLiteral(": ") + docFile.errorString(), {}};
    }
    return {true, QString(), QStringLiteral("cntl") + suffix};
}
