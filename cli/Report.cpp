// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Report.h"

#include "core/Language.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstdio>

// Everything a run tells goes through put or raw. put escapes text bound for a terminal, adds a
// newline and writes UTF-8, while raw passes bytes on unaltered; both hand the outcome to written,
// which keeps the first failure on standard output. finish flushes, reports that failure on
// standard error and adjusts the exit status. The terminal, quiet and JSON settings are read at
// each call, so set them before the first message.
QString terminalSafe(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F)) {
            safe += c;
            continue;
        }
        switch (u) {
        case 0x1B:
            safe += QStringLiteral("\\e");
            break;
        case u'\t':
            safe += QStringLiteral("\\t");
            break;
        case u'\n':
            safe += QStringLiteral("\\n");
            break;
        case u'\r':
            safe += QStringLiteral("\\r");
            break;
        default:
            safe += u < 0x80 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        }
    }
    return safe;
}

bool japaneseLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        // An empty variable counts as unset, and the first one with a value decides alone:
        // LC_ALL=C with LANG=ja_JP.UTF-8 gives English.
        if (!value.isEmpty())
            return value.startsWith(QStringLiteral("ja"));
    }
    return false;
}

Report::Report() : japanese_(japaneseLocale()) {}

QString Report::say(const QString& english, const QString& japanese) const
{
    return japanese_ ? japanese : english;
}

void Report::setTerminals(bool output, bool errors)
{
    outputTerminal_ = output;
    errorsTerminal_ = errors;
}

void Report::written(bool toOutput, bool ok)
{
    if (!toOutput || outputError_ != 0)
        return;
    // A stream that began closed counts as failed even if fwrite reported success, since stdio may
    // merely have buffered the bytes.
    if (outputClosed_)
        outputError_ = EBADF;
    else if (!ok)
        outputError_ = errno != 0 ? errno : EIO;
}

void Report::put(bool toOutput, const QString& text)
{
    const bool terminal = toOutput ? outputTerminal_ : errorsTerminal_;
    const QByteArray bytes = (terminal ? terminalSafe(text) : text).toUtf8() + '\n';
    // Cleared so that written does not pick up a stale errno; a failure that leaves it at 0 is
    // recorded as EIO.
    errno = 0;
    const size_t n = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), toOutput ? stdout : stderr);
    written(toOutput, n == size_t(bytes.size()));
}

void Report::raw(const QByteArray& bytes)
{
    errno = 0;
    written(true, std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()));
}

void Report::line(const QString& text)
{
    if (!json_ && !quiet_)
        put(true, text);
}

void Report::note(const QString& text)
{
    if (!quiet_)
        put(false, QStringLiteral("zephlogo-cli: ") + text);
}

void Report::error(const QString& text)
{
    put(false, QStringLiteral("zephlogo-cli: ") + text);
    errors_.append(text);
}

int Report::finish(int exitStatus)
{
    if (json_) {
        // The object takes the status as passed in. A write failure found below comes too late for
        // it: "exit" may say 0 while the process returns 1.
        object_.insert(QStringLiteral("exit"), exitStatus);
        object_.insert(QStringLiteral("errors"), errors_);
        raw(QJsonDocument(object_).toJson(QJsonDocument::Indented));
    }
    errno = 0;
    // Buffered bytes may fail only when flushed, so success is not known before this point.
    written(true, std::fflush(stdout) == 0 && !std::ferror(stdout));
    if (outputError_ != 0) {
        // What was done stays done; only the telling of it failed.
        put(false,
            QStringLiteral("zephlogo-cli: ") +
                say(QStringLiteral("standard output could not be written (%1); what the command did "
                                   "stands all the same (zephlogo-cli status shows it)"),
                    QStringLiteral("標準出力に書き込めませんでした（%1）。コマンドが行ったことはそのまま"
                                   "です（zephlogo-cli status で確かめられます）"))
                    .arg(systemWords(outputError_)));
        if (exitStatus == 0)
            exitStatus = 1;
    }
    std::fflush(stderr);
    return exitStatus;
}
