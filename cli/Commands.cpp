// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Commands.h"

#include "cli/Common.h"

using namespace cli;

namespace {
// Defines the program's commands, each a stateless class that gives its options, the kinds it
// names and a check of its words, then hands the work to Cli. The order of calls matters: usage
// has to have accepted the words before run, since install's run takes the first word unchecked.
// The option makers are shared among the commands, so an option is spelt the same wherever it is
// taken. A table at the end owns one object of each class and is searched by name.
QCommandLineOption only()
{
    return QCommandLineOption(QStringLiteral("only"), QString(), QStringLiteral("kinds"));
}
QCommandLineOption noBackup()
{
    // With no value name this is a plain flag, unlike --only, whose value name makes it take an
    // argument.
    return QCommandLineOption(QStringLiteral("no-backup"));
}

// The option may be repeated and a value may list several kinds: --only startup --only
// shutting-down,shutdown gives three words. Splitting keeps empty parts, so "startup," yields a
// second, empty word.
QStringList onlyWords(const Asked& asked)
{
    QStringList words;
    for (const QString& value : asked.options->values(QStringLiteral("only")))
        words += value.split(u',');
    return words;
}
} // namespace

// The default suits commands that take no words: one stray word is enough to refuse, and the first
// is the one quoted.
QString Command::usage(const Asked& asked, const Report& r) const
{
    if (asked.words.isEmpty())
        return {};
    return r.say(QStringLiteral("unexpected %1 after %2"), QStringLiteral("%2 の後の %1 は不要です"))
        .arg(quoted(asked.words.first()), name());
}

class SetupCommand : public Command {
public:
    QString name() const override { return QStringLiteral("setup"); }
    QString usage(const Asked& asked, const Report& r) const override
    {
        return Cli::setupUsage(asked.words, r);
    }
    bool writesSettings() const override { return true; }
    int run(Cli& cli, const Asked& asked) const override { return cli.setup(asked.words); }
};

class ListCommand : public Command {
public:
    QString name() const override { return QStringLiteral("list"); }
    // The catalogue lies in the program directory.
    bool readsDrives() const override { return false; }
    int run(Cli& cli, const Asked&) const override { return cli.list(); }
};

class StatusCommand : public Command {
public:
    QString name() const override { return QStringLiteral("status"); }
    int run(Cli& cli, const Asked&) const override { return cli.status(); }
};

class BackupsCommand : public Command {
public:
    QString name() const override { return QStringLiteral("backups"); }
    int run(Cli& cli, const Asked&) const override { return cli.backups(); }
};

class InstallCommand : public Command {
public:
    QString name() const override { return QStringLiteral("install"); }
    QList<QCommandLineOption> options() const override { return {only(), noBackup()}; }
    QStringList kindWords(const Asked& asked) const override { return onlyWords(asked); }
    QString usage(const Asked& asked, const Report& r) const override
    {
        if (asked.words.isEmpty())
            return r.say(
                QStringLiteral("install needs an entry: its number, title or file"),
                QStringLiteral("install には組み込むロゴ（番号、タイトル又はファイル名）が必要です"));
        // A title with spaces must arrive as one word: Blue Sky without quotes is two, and Sky is
        // named as unexpected.
        if (asked.words.size() > 1)
            return r.say(QStringLiteral("unexpected %1 after %2"), QStringLiteral("%2 の後の %1 は不要です"))
                .arg(quoted(asked.words.at(1)), name());
        return {};
    }
    int run(Cli& cli, const Asked& asked) const override
    {
        return cli.install(asked.words.first(), asked.kinds, asked.named,
                           asked.options->isSet(QStringLiteral("no-backup")));
    }
};

class RandomCommand : public Command {
public:
    QString name() const override { return QStringLiteral("random"); }
    QList<QCommandLineOption> options() const override
    {
        return {only(), noBackup(), QCommandLineOption(QStringLiteral("exclude-current"))};
    }
    QStringList kindWords(const Asked& asked) const override { return onlyWords(asked); }
    int run(Cli& cli, const Asked& asked) const override
    {
        return cli.random(asked.kinds, asked.named, asked.options->isSet(QStringLiteral("no-backup")),
                          asked.options->isSet(QStringLiteral("exclude-current")));
    }
};

class RestoreCommand : public Command {
public:
    QString name() const override { return QStringLiteral("restore"); }
    QList<QCommandLineOption> options() const override
    {
        return {QCommandLineOption(QStringLiteral("unrecorded"))};
    }
    // Its words are the kinds.
    QStringList kindWords(const Asked& asked) const override { return asked.words; }
    // The words here are kinds, already given out by kindWords, so the inherited check, which
    // refuses any word, must not apply.
    QString usage(const Asked&, const Report&) const override { return {}; }
    int run(Cli& cli, const Asked& asked) const override
    {
        return cli.restore(asked.kinds, asked.named, asked.options->isSet(QStringLiteral("unrecorded")));
    }
};

class RotateCommand : public Command {
public:
    QString name() const override { return QStringLiteral("rotate"); }
    QList<QCommandLineOption> options() const override { return {only()}; }
    QStringList kindWords(const Asked& asked) const override { return onlyWords(asked); }
    QString usage(const Asked& asked, const Report& r) const override
    {
        // Whether --only was given is passed separately, since rotateUsage gets the words and not
        // the options.
        return Cli::rotateUsage(asked.words, asked.options->isSet(QStringLiteral("only")), r);
    }
    int run(Cli& cli, const Asked& asked) const override { return cli.rotate(asked.words, asked.kinds); }
};

const std::vector<std::unique_ptr<Command>>& commands()
{
    // Built once, on the first call, and kept for the rest of the run, so the pointers that
    // commandNamed gives out stay valid. The objects are pushed one at a time because an
    // initializer list would have to copy the unique_ptrs.
    static const std::vector<std::unique_ptr<Command>> all = [] {
        std::vector<std::unique_ptr<Command>> c;
        c.push_back(std::make_unique<SetupCommand>());
        c.push_back(std::make_unique<ListCommand>());
        c.push_back(std::make_unique<StatusCommand>());
        c.push_back(std::make_unique<InstallCommand>());
        c.push_back(std::make_unique<RandomCommand>());
        c.push_back(std::make_unique<RestoreCommand>());
        c.push_back(std::make_unique<RotateCommand>());
        c.push_back(std::make_unique<BackupsCommand>());
        return c;
    }();
    return all;
}

// The match is exact and case-sensitive, so List finds nothing. An unknown name gives null, and
// the table keeps ownership of what is returned.
const Command* commandNamed(const QString& name)
{
    for (const std::unique_ptr<Command>& c : commands()) {
        if (c->name() == name)
            return c.get();
    }
    return nullptr;
}
