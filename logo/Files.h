// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The maker's file handling: it reads only regular files and never more than it means to,
// replaces only what it may, and says what went wrong in words.

// "no such file", "disk full", ... for an errno value.
QString errorText(int error);

// Why the file at `path` cannot be read as a regular file; empty when it can. Does not open
// it: opening a FIFO or a device can block or act.
QString notARegularFile(const QString& path);

// A regular file opened for reading, at most `limit` bytes of it. The descriptor is checked
// again after opening, so that nothing swapped in meanwhile is read.
struct OpenedFile {
    int fd = -1;
    qint64 size = 0;
    QString error; // one line, without the path
};
OpenedFile openRegularFile(const QString& path, qint64 limit);

// The whole of a regular file of at most `limit` bytes.
struct ReadFile {
    QByteArray bytes;
    QString error; // one line, without the path
};
ReadFile readRegularFile(const QString& path, qint64 limit);

// The first `count` bytes of a regular file of any size, fewer when it is shorter.
ReadFile readFileStart(const QString& path, qint64 count);

// Writes `bytes` to `path` through a temporary file beside it that then takes its place.
// Refuses a `path` that exists and is not a regular file it may write; a symbolic link only
// with `followLink`, and then the file it points to is replaced. A replaced file keeps its
// mode, and its owner where that is allowed. Returns the reason when it does not write.
QString replaceFile(const QString& path, const QByteArray& bytes, bool followLink = false);

// Whether the two names reach one file (through links too); false when either is missing.
bool sameFile(const QString& a, const QString& b);

// A file written under a temporary name in its folder, that then takes its name only if no
// file has that name: an exclusive create that never shows half a file.
class NewFile {
public:
    explicit NewFile(QString path);
    ~NewFile(); // removes the temporary file when not placed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    QString write(const QByteArray& bytes); // the reason on failure
    QString place();                        // "exists" when the name is taken
    const QString& path() const { return path_; }

private:
    QString path_;
    QString temporary_;
};

// An exclusive lock on a folder, held until destroyed; waits for other holders. Writes
// nothing into the folder.
class FolderLock {
public:
    static std::unique_ptr<FolderLock> take(const QString& folder, QString* error);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};
