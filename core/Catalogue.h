// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

inline const QString TitleFileName = QStringLiteral("doc.ini");

QString cataloguePattern(int machineType);

// Lists the catalogue files of the machine's series into LogoFiles / LogoCount: at most
// MaxLogos names in listing order, then in ascending order.
void ListCatalogue();
// The same two steps without the shared state, for any thread: the names, and storing them.
QStringList listCatalogue(int machineType);
void storeCatalogue(const QStringList& names);

// The exchange sort of the catalogue: ascending, by the names' characters.
void exchangeSort(QStringList& names);

// Reads doc.ini's fields into DocFields and pairs them with the listed names into LogoTitles.
void ReadTitles();
// The same two steps without the shared state, for any thread.
struct TitleFile {
    bool read = false; // without doc.ini the titles stay as they were
    QStringList fields;
    QStringList titles; // one for each name
};
TitleFile readTitleFile(const QStringList& names);
void storeTitles(const TitleFile& file);

// The pairing rule on its own: a title for each name, "" where none; fields beyond the
// DocFields limit give no titles at all.
QStringList pairTitles(const QStringList& names, const QByteArray& docIni);
