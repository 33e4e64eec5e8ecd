#pragma once

#include <QDir>
#include <QFile>
#include <QString>

// Replaces a host file whole, like QSaveFile, but writes the new data in a hidden folder beside
// it, ".zephlogo~", and renames them into place: a write cut short (even by SIGKILL) leaves no
// half-written or stray file among the logos, only in that folder, which the next write of the
// same folder empties.
class ReplacingFile {
public:
    explicit ReplacingFile(const QString& target);
    ~ReplacingFile();

    bool open();
    qint64 write(const QByteArray& data);
    // Data on the disk, not only in the cache.
    bool flush();
    void cancelWriting();
    bool commit();

private:
    QString target_;
    QDir work_;
    QString temporary_;
    QFile file_;
};
