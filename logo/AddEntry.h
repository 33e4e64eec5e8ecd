// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "logo/LogoFile.h"

#include <QString>
#include <QStringList>

// Adds a catalogue entry to a program directory under the next free number: its preview, its
// three data files, and its title in doc.ini. Either all of it is written or none. A logo
// file of the series goes in byte for byte; any other picture is converted. A file meant as a
// logo (looksLikeLogo) that fails the check is refused with the check's reason, unless
// `convertFailedLogos`: then it is converted as a picture of the whole screen. The program
// directory is locked for the whole add, so that adds at once take numbers one after the other.
struct AddOptions {
    bool convertFailedLogos = false;
};
struct AddResult {
    bool ok = false;
    QString error;         // one line, naming the file
    QString catalogueFile; // "cntlv13.dat"
    QStringList notes;     // a line for each of the three: taken as it is, or converted
};
AddResult addEntry(const QString& programDir, Series series, const QString& title, const QStringList& logos,
                   const AddOptions& options = {});

// The preview of an entry: its start-up logo at 160 × 120, as an 8-bit bitmap; empty when
// libvips cannot make it.
QByteArray previewBytes(const QByteArray& startUpLogo);

// The smallest two-digit number that no catalogue file of the series uses; 0 when none is
// free. Two digits, as the data files' names keep the whole extension only then.
int nextFreeNumber(const QStringList& catalogueFiles, Series series);
