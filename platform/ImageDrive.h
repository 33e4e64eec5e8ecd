#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Where the FAT volume of a disk image file starts: the active FAT partition of its MBR, else
// the first FAT one; a bare FAT volume (a floppy) at 0. A fixed VHD is raw data and a footer.
struct ImageLocation {
    QString image; // canonical host path
    qint64 offset = 0;
};
std::optional<ImageLocation> locateVolume(const QString& imagePath);

// A FAT volume inside an image file, reached through mtools. Paths are the volume's own,
// "/WINDOWS/LOGOW.SYS"; names match without regard to case, as on FAT.
class ImageVolume {
public:
    explicit ImageVolume(ImageLocation location);

    const ImageLocation& location() const { return location_; }
    bool ready() const;

    struct Entry {
        QString name;
        bool directory = false;
    };
    // Nothing when the directory cannot be listed.
    std::optional<QList<Entry>> entries(const QString& dir) const;
    bool isFile(const QString& path) const;
    bool isDirectory(const QString& path) const;
    std::optional<QByteArray> read(const QString& path) const;

    // Puts the data in place of the file (or as a new one) without the image ever holding a
    // half-written file: the data go under a temporary 8.3 name in the same directory first.
    // A hidden or system file keeps its attributes; a read-only one is not replaced.
    bool replace(const QString& path, const QByteArray& data);
    bool remove(const QString& path);

    // Why the last replace or remove failed, for the user; empty when no reason is known.
    QString lastError() const { return error_; }

    // Another process holds the image open for writing or locked, as a running virtual
    // machine does.
    static bool inUseByOthers(const QString& image);

private:
    struct Run {
        int exitCode = -1;
        QByteArray out;
    };
    Run run(const QString& tool, QStringList args) const;
    QString target(const QString& path) const;
    std::optional<QString> attributes(const QString& path) const;
    bool writable();

    ImageLocation location_;
    QString error_;
};

// The components of a path, "\" and "/" both separating, "." and ".." folded without
// climbing above the start.
QStringList dosPathParts(const QString& path);

// The volume's own path for the part of a DOS path after "X:".
QString volumePath(const QString& rest);
