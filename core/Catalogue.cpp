// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Catalogue.h"

#include "core/FileSystem.h"
#include "core/LogoPaths.h"
#include "core/Records.h"
#include "core/SharedState.h"

#include <utility>

namespace {
// Turns the directory listing and doc.ini into the shared logo names and titles. Listing, reading
// and pairing work on plain values, while storeCatalogue and storeTitles put the results into
// SharedState. Names must be stored before titles, because storeCatalogue empties LogoTitles and
// storeTitles is bounded by LogoCount.
struct DocFields {
    QStringList fields;
    bool overflow = false; // more fields than the file may hold
};

DocFields readDocFields(const QByteArray& bytes)
{
    DocFields doc;
    RecordReader reader(decodeShiftJis(bytes));
    while (const std::optional<QString> field = reader.readString()) {
        // Checked before appending, so exactly MaxDocFields fields still count as complete; only a
        // further one sets overflow, and the list never outgrows the limit.
        if (doc.fields.size() == MaxDocFields) {
            doc.overflow = true;
            break;
        }
        doc.fields.append(*field);
    }
    return doc;
}

// Titles by position: fields 0, 2, 4 … are names, each followed by its title. The first name
// without a match ends the assignment, for it and every later entry.
QStringList assignTitles(const QStringList& names, const DocFields& doc)
{
    QStringList titles(names.size());
    if (doc.overflow)
        return titles;
    const qsizetype n = doc.fields.size();
    for (qsizetype j = 0; j < names.size(); ++j) {
        // Each name searches from the first field again, so doc.ini need not follow the sorted
        // order. With the fields A.DAT, One, B.DAT, the name b.dat matches at i = 2; 3 < 3 then
        // fails, so its title is empty.
        qsizetype i = 0;
        while (i + 1 <= n && doc.fields.at(i).compare(names.at(j), Qt::CaseInsensitive) != 0)
            i += 2;
        if (i + 1 > n)
            break;
        titles[j] = i + 1 < n ? doc.fields.at(i + 1) : QString();
    }
    return titles;
}
} // namespace

QString cataloguePattern(int machineType)
{
    return machineType == 1 ? QStringLiteral("cntlv*.dat") : QStringLiteral("cntln*.dat");
}

void exchangeSort(QStringList& names)
{
    // After pass i, position i holds the smallest of the names from there on. Case counts: B.DAT
    // sorts before a.dat.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            if (QString::compare(names.at(i), names.at(j), Qt::CaseSensitive) > 0)
                std::swap(names[i], names[j]);
        }
    }
}

QStringList listCatalogue(int machineType)
{
    // The cut comes before the sort, so with too many files the listing order decides which are
    // kept.
    QStringList names = fileSystem().listFiles(cataloguePattern(machineType)).mid(0, MaxLogos);
    exchangeSort(names);
    return names;
}

void storeCatalogue(const QStringList& names)
{
    SharedState& s = shared();
    s.LogoFiles.fill(QString());
    s.LogoTitles.fill(QString());
    s.LogoCount = int(names.size());
    for (int i = 0; i < s.LogoCount; ++i)
        s.LogoFiles[i] = names.at(i);
}

void ListCatalogue()
{
    storeCatalogue(listCatalogue(shared().MachineType));
}

QStringList pairTitles(const QStringList& names, const QByteArray& docIni)
{
    return assignTitles(names, readDocFields(docIni));
}

TitleFile readTitleFile(const QStringList& names)
{
    TitleFile file;
    const std::optional<QByteArray> bytes = fileSystem().readFile(TitleFileName, MaxTitleFileSize);
    if (!bytes)
        return file;
    const DocFields doc = readDocFields(*bytes);
    file.read = true;
    file.fields = doc.fields;
    file.titles = assignTitles(names, doc);
    return file;
}

void storeTitles(const TitleFile& file)
{
    SharedState& s = shared();
    s.DocFields.fill(QString());
    // DocFields is already cleared at this point, but LogoTitles keeps its contents.
    if (!file.read)
        return;
    for (qsizetype i = 0; i < file.fields.size(); ++i)
        s.DocFields[i] = file.fields.at(i);
    // The second bound keeps titles within the names stored now, should the list have become
    // shorter since the file was read.
    for (qsizetype i = 0; i < file.titles.size() && i < s.LogoCount; ++i)
        s.LogoTitles[i] = file.titles.at(i);
}

void ReadTitles()
{
    const SharedState& s = shared();
    QStringList names;
    for (int i = 0; i < s.LogoCount; ++i)
        names.append(s.LogoFiles.at(i));
    storeTitles(readTitleFile(names));
}
