#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The file operations the program needs, on DOS paths ("C:\WINDOWS\logow.sys") or bare names
// (relative to the working directory). The platform layer supplies the implementation.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens the file for reading and closes it again; any failure counts as missing.
    virtual bool canOpen(const QString& path) const = 0;
    virtual std::optional<QByteArray> readFile(const QString& path) const = 0;
    // Replaces the file whole: afterwards it holds either its old contents or the new ones.
    virtual bool writeFile(const QString& path, const QByteArray& data) = 0;
    // Whole-file copy that creates or replaces the destination, atomically. Fails without
    // touching anything when both name the same file or the destination is read-only.
    virtual bool copyFile(const QString& from, const QString& to) = 0;
    virtual bool removeFile(const QString& path) = 0;
    // Whether both paths name one existing file.
    virtual bool isSameFile(const QString& a, const QString& b) const = 0;
    // Ordinary files matching a wildcard pattern such as "cntlv*.dat", without regard to
    // case, in the order the file system returns them.
    virtual QStringList listFiles(const QString& pattern) const = 0;

    // The system's Windows directory, or empty.
    virtual QString windowsDirectory() const = 0;
    // The directory that holds the program file, as a DOS path where a drive covers it.
    virtual QString programDirectory() const = 0;
};

FileSystem& fileSystem();
void setFileSystem(FileSystem* fs);
