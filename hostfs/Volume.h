#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The files of one drive. Paths are the volume's own, "/" separated and rooted
// ("/WINDOWS/LOGOW.SYS", "/" the root); names match as on FAT: exactly, else without regard
// to case. A failing operation says why through `error` when there is more to say than that.
class Volume {
public:
    enum class Type { Missing, File, Directory, Other };

    struct Entry {
        QString name;
        Type type = Type::File;
        bool hidden = false; // a host file whose name starts with a dot
    };

    struct Stat {
        Type type = Type::Missing;
        bool readOnly = false;
        // Equal for two paths that name one file; empty when there is none.
        QString identity;
    };

    virtual ~Volume() = default;

    // The root can be listed.
    virtual bool ready() const = 0;
    virtual Stat stat(const QString& path) const = 0;
    // The path spelled as the volume names it; nothing when it does not exist.
    virtual std::optional<QString> spelled(const QString& path) const = 0;
    // Nothing when the directory cannot be listed.
    virtual std::optional<QList<Entry>> list(const QString& dir) const = 0;
    // Opens the file for reading and closes it again.
    virtual bool canOpen(const QString& path) const = 0;
    // `copying`: the read is the first half of a copy, a step of a write as the fault seam
    // sees it.
    virtual std::optional<QByteArray> read(const QString& path, bool copying = false) const = 0;
    // Puts the data in place of the file, or as a new one, so that it never holds half of
    // them; a read-only file is not replaced.
    virtual bool replace(const QString& path, const QByteArray& data, QString* error = nullptr) = 0;
    virtual bool remove(const QString& path, QString* error = nullptr) = 0;
};
