// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/Cli.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What a command was asked on the command line: the words after it, the kinds it names
// (all three when none is named) and every option given.
struct Asked {
    QStringList words;
    Kinds kinds{};
    bool named = false; // kinds were named
    const QCommandLineParser* options = nullptr;
};

// One class per command: the options it takes besides everyone's, what its words must be, and
// its work. An option that it does not declare is refused for it, whichever command has it.
class Command {
public:
    virtual ~Command() = default;
    virtual QString name() const = 0;
    virtual QList<QCommandLineOption> options() const { return {}; }
    // The kinds it is asked for by name, from its words or its options.
    virtual QStringList kindWords(const Asked&) const { return {}; }
    // Why its words are wrong, for a usage error; empty when they are right. None by default.
    virtual QString usage(const Asked& asked, const Report& r) const;
    // Its work, once the program directory is open (without reading the settings, when it
    // writes them); an exit status.
    virtual bool writesSettings() const { return false; }
    // Whether it looks at the drives at all: one that does not opens no disk.
    virtual bool readsDrives() const { return true; }
    virtual int run(Cli& cli, const Asked& asked) const = 0;
};

// Every command, by name.
const std::vector<std::unique_ptr<Command>>& commands();
const Command* commandNamed(const QString& name);
