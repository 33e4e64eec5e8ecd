// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The worlds of zephlogo-cli's tests: a program directory with DOS/V and PC-98 entries, titles
// in Shift-JIS, a Windows 95 tree on C:, and the real executable run on them.

#include "support/Fixture.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

extern const QStringList Titles;
inline constexpr int Entries = 6; // the sixth has no title and no data files
extern const QStringList Installed;
extern const QStringList Backups;
extern const QStringList DosVData;
extern const QStringList Pc98Data;
extern const QByteArray DosVSettings;

QString two(int n);
// A logo of its own colour for each entry and kind; `pc98` ones differ from the DOS/V ones.
QByteArray data(int entry, int kind, bool pc98 = false);
// What Windows had before: dark greys, none of them in the catalogue.
QByteArray old(int kind);
// DOS/V entries 1-6 (5 without a shut-down logo, 6 without any data file or title), PC-98
// entries 1-3, their titles in Shift-JIS, settings for a DOS/V PC, and C: with a Windows 95
// tree holding the old logos.
void makeWorld(Fixture& w);
// An installed logo; one that was not there is made under the name the program spells.
QByteArray readInstalled(const Fixture& w, int kind);

struct Result {
    int exit = -1;
    QString out;
    QStringList errLines;
    QJsonObject json;
};

// Runs zephlogo-cli on the world from its root (not the program directory), in an English
// locale unless `env` ("NAME=value", "NAME=" removes) says otherwise.
Result cli(const Fixture& w, QStringList args, const QStringList& env = {},
           const QString& program = QStringLiteral(ZEPHLOGO_CLI));
// Every file under the world's root, by content.
QMap<QString, QByteArray> snapshot(const Fixture& w);
QStringList jsonKinds(const QJsonObject& json, const QString& field);
QStringList sortedKeys(const QJsonObject& object);
// The world's C: as a 32 MB disk image with one FAT16 partition holding the old logos.
QString makeDisk(Fixture& w);
