// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What zephlogo-cli's commands share: exit statuses, the kinds' names, and how paths and
// catalogue entries are shown.

#include "core/LogoPaths.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <array>
#include <optional>

namespace cli {
enum Exit { Done = 0, Failed = 1, Usage = 2 };

// The choices of `random` and the order of `rotate install`: the same for a seed in
// ZEPHLOGO_CLI_SEED, for tests.
QRandomGenerator choosing();

// The kinds' names on the command line and in the JSON object.
extern const std::array<QString, 3> KindIds;
std::optional<int> kindOf(const QString& id);

QString quoted(const QString& text);
// A path as the user spells it: a program directory that no drive covers is a host folder.
QString shown(const QString& path);
QJsonValue orNull(const QString& text);
// The catalogue's entry (1-based) whose file this is, or 0.
int entryOfFile(const QString& file);
// One kind of an install or restore as the JSON object tells it.
QJsonObject kindObject(int kind, const QString& result, const QString& path, const QString& reason);
// A catalogue entry (1-based) as the JSON object tells it; the first of several, or null.
QJsonObject entryObject(int entry);
QJsonValue entryValue(const QList<int>& entries);
} // namespace cli
