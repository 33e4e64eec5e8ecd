#pragma once

#include "logo/LogoFile.h"

#include <QString>
#include <QStringList>

// Adds a catalogue entry to a program directory under the next free number: its preview, its
// three data files, and its title in doc.ini. Either all of it is written or none.
struct AddResult {
    bool ok = false;
    QString error;         // one line, naming the file
    QString catalogueFile; // "cntlv13.dat"
};
AddResult addEntry(const QString& programDir, Series series, const QString& title, const QStringList& logos);

// The preview of an entry: its start-up logo at 160 × 120, as an 8-bit bitmap.
QByteArray previewBytes(const QByteArray& startUpLogo);

// The smallest two-digit number that no catalogue file of the series uses; 0 when none is
// free. Two digits, as the data files' names keep the whole extension only then.
int nextFreeNumber(const QStringList& catalogueFiles, Series series);
