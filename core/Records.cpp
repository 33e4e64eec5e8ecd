// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Records.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>

namespace {
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}
} // namespace

RecordReader::RecordReader(QString text) : text_(std::move(text)) {}

bool RecordReader::atLineEnd() const
{
    // The end of the text counts as a line end, so the loops that test this stop before at() reads
    // past it.
    return atEnd() || isLineBreak(text_.at(pos_));
}

void RecordReader::skipBlanks()
{
    while (!atEnd() && isBlank(text_.at(pos_)))
        ++pos_;
}

void RecordReader::skipLineEnd()
{
    if (atEnd())
        return;
    // CR LF is one line end; taken as two, it would put an empty record between two lines.
    if (text_.at(pos_) == u'\r') {
        ++pos_;
        if (!atEnd() && text_.at(pos_) == u'\n')
            ++pos_;
    } else if (text_.at(pos_) == u'\n') {
        ++pos_;
    }
}

// After a quoted record: whatever stands before the next comma or line end is dropped.
void RecordReader::skipToNextRecord()
{
    // In "a" x,b with only the a quoted, the x is dropped, the comma is passed and b is read next.
    while (!atLineEnd() && text_.at(pos_) != u',')
        ++pos_;
    if (atLineEnd())
        skipLineEnd();
    else
        ++pos_;
}

std::optional<QString> RecordReader::readString()
{
    skipBlanks();
    // Only blanks before the end of the text give no record. A comma or line end gives an empty
    // one: a,,b reads as a, an empty string and b.
    if (atEnd())
        return std::nullopt;

    if (text_.at(pos_) == u'"') {
        const qsizetype start = ++pos_;
        // Stops at the line end as well, so a missing closing quote spoils one line and not the
        // rest of the file.
        while (!atLineEnd() && text_.at(pos_) != u'"')
            ++pos_;
        QString value = text_.mid(start, pos_ - start);
        if (!atEnd() && text_.at(pos_) == u'"')
            ++pos_;
        skipToNextRecord();
        return value;
    }

    const qsizetype start = pos_;
    while (!atLineEnd() && text_.at(pos_) != u',')
        ++pos_;
    QString value = text_.mid(start, pos_ - start);
    // Blanks in front were skipped already. Those inside quotes are kept, as that branch has
    // returned above.
    while (!value.isEmpty() && isBlank(value.back()))
        value.chop(1);
    if (atLineEnd())
        skipLineEnd();
    else
        ++pos_;
    return value;
}

std::optional<int> RecordReader::readInteger()
{
    const std::optional<QString> record = readString();
    if (!record)
        return std::nullopt;
    // A quoted record may still have blanks around its number.
    const QString digits = record->trimmed();
    const qsizetype first = digits.startsWith(u'-') || digits.startsWith(u'+') ? 1 : 0;
    // Refuses an empty record and a sign with no digits after it.
    if (digits.size() == first)
        return std::nullopt;
    for (qsizetype i = first; i < digits.size(); ++i) {
        if (digits.at(i) < u'0' || digits.at(i) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = digits.toInt(&ok);
    // Digits alone may still be too large: 2147483648 is refused, not wrapped round.
    if (!ok)
        return std::nullopt;
    return value;
}

QString decodeShiftJis(const QByteArray& bytes)
{
    // Plain ASCII text (most settings files) reads the same in Shift-JIS; skipping the
    // converter spares start-up its set-up. Control codes other than tab and line ends are
    // mapped differently by it and take the long way.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    });
    if (plain)
        return QString::fromLatin1(bytes);
    QStringDecoder decoder("Shift_JIS");
    return decoder.decode(bytes);
}

std::optional<QByteArray> encodeShiftJis(const QString& text)
{
    QStringEncoder encoder("Shift_JIS");
    QByteArray bytes = encoder.encode(text);
    // Asked after the whole text has gone through, since encoding does not stop at a character it
    // cannot map.
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

std::optional<QString> quotedRecord(const QString& text)
{
    if (text.contains(u'"'))
        return std::nullopt;
    return u'"' + text + u'"';
}
