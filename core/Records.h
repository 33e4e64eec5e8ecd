// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Reads the comma- and line-separated records of cntl.ini and doc.ini: blanks before a record
// are skipped; a record that begins with a double quote runs to the closing quote (or the end
// of its line, when the quote is missing); any other record ends at a comma or a line end.
class RecordReader {
public:
    explicit RecordReader(QString text);

    bool atEnd() const { return pos_ >= text_.size(); }

    // The next record's text; nothing when the input is used up.
    std::optional<QString> readString();
    // The next record as a decimal integer; nothing when the input is used up or the record
    // is not a number that fits. The record is consumed either way.
    std::optional<int> readInteger();

private:
    bool atLineEnd() const;
    void skipBlanks();
    void skipLineEnd();
    void skipToNextRecord();

    QString text_;
    qsizetype pos_ = 0;
};

QString decodeShiftJis(const QByteArray& bytes);
// Nothing when the text has a character that Shift-JIS cannot hold.
std::optional<QByteArray> encodeShiftJis(const QString& text);

// A string record as written: the text between double quotes. Nothing when the text holds a
// double quote, which the record syntax cannot carry.
std::optional<QString> quotedRecord(const QString& text);

inline const QString CrLf = QStringLiteral("\r\n");
