// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The maker's command line, shared by the program and its module for pictures: the commands'
// help, usage errors, failures and the parser of each command's options. Qt Core alone.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace maker {

struct Command {
    const char* name;
    const char* synopsis; // the arguments, wrapped
    const char* text;     // what it does, indented
};

const Command* findCommand(const QString& name);
QString usageText();

// One line on stderr; exit status 1.
int fail(const QString& message);
// The message and the help of `command` (or of all) on stderr; exit status 2.
int usage(const QString& message, const Command* command = nullptr);
// The help of `command` on stdout; exit status 0.
int help(const Command& command);

// Every command's parser: its options, --help, and "--" before file names that begin with "-".
struct Parsed {
    std::unique_ptr<QCommandLineParser> parser;
    std::optional<int> exit; // set when the command is done: help shown, or a usage error
};
Parsed parse(const Command& command, const QStringList& arguments, const QList<QCommandLineOption>& options);

// What the module for pictures runs: convert, add, play or export, with the arguments after the
// command's name. The name carries the interface's number, so that a module of another build
// whose interface or commands differ is not called (2: export, which one before would play).
using ModuleCommand = int (*)(const QString& command, const QStringList& arguments, int argc, char** argv);
inline constexpr char ModuleEntry[] = "zephlogo_maker_command_2";

} // namespace maker
