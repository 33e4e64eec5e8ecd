#include "hostfs/FatImageVolume.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>

#include <unistd.h>

namespace {
constexpr int ToolTimeoutMs = 30000;

std::pair<QString, QString> split(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(u'/');
    return {cut <= 0 ? QStringLiteral("/") : path.left(cut), path.mid(cut + 1)};
}

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}
} // namespace

FatImageVolume::FatImageVolume(ImageLocation location) : location_(std::move(location)) {}

FatImageVolume::Run FatImageVolume::run(const QString& tool, QStringList args) const
{
    args.prepend(location_.image + QStringLiteral("@@") + QString::number(location_.offset));
    args.prepend(QStringLiteral("-i"));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.start(tool, args);
    if (!process.waitForFinished(ToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput()};
}

QString FatImageVolume::target(const QString& path) const
{
    return QStringLiteral("::") + path;
}

bool FatImageVolume::ready() const
{
    return list(QStringLiteral("/")).has_value();
}

std::optional<QList<Volume::Entry>> FatImageVolume::list(const QString& dir) const
{
    const Run r = run(QStringLiteral("mdir"), {QStringLiteral("-b"), QStringLiteral("-a"), target(dir)});
    if (r.exitCode != 0)
        return std::nullopt;
    QList<Entry> found;
    for (const QByteArray& raw : r.out.split('\n')) {
        QString line = QString::fromLocal8Bit(raw).trimmed();
        if (line.isEmpty())
            continue;
        const bool directory = line.endsWith(u'/');
        if (directory)
            line.chop(1);
        const QString name = line.mid(line.lastIndexOf(u'/') + 1);
        if (!name.isEmpty() && name != u'.' && name != QStringLiteral(".."))
            found.append({name, directory ? Type::Directory : Type::File, false});
    }
    return found;
}

Volume::Type FatImageVolume::typeOf(const QString& path) const
{
    if (path == u'/')
        return ready() ? Type::Directory : Type::Missing;
    const std::pair<QString, QString> parts = split(path);
    const QString& name = parts.second;
    const auto entries = list(parts.first);
    if (!entries)
        return Type::Missing;
    const auto found = std::find_if(entries->begin(), entries->end(), [&](const Entry& e) {
        return e.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    return found == entries->end() ? Type::Missing : found->type;
}

Volume::Stat FatImageVolume::stat(const QString& path) const
{
    Stat s;
    s.type = typeOf(path);
    if (s.type == Type::Missing)
        return s;
    if (s.type == Type::File)
        s.readOnly = attributes(path).value_or(QString()).contains(u'R');
    s.identity = QStringLiteral("%1@%2:%3").arg(location_.image).arg(location_.offset).arg(path.toUpper());
    return s;
}

std::optional<QString> FatImageVolume::spelled(const QString& path) const
{
    if (typeOf(path) == Type::Missing)
        return std::nullopt;
    return path;
}

bool FatImageVolume::canOpen(const QString& path) const
{
    return typeOf(path) == Type::File;
}

std::optional<QByteArray> FatImageVolume::read(const QString& path, bool, qint64 limit) const
{
    if (typeOf(path) != Type::File)
        return std::nullopt;
    const Run r = run(QStringLiteral("mcopy"), {QStringLiteral("-n"), target(path), QStringLiteral("-")});
    if (r.exitCode != 0)
        return std::nullopt;
    return limit < 0 ? r.out : r.out.left(limit);
}

std::optional<QString> FatImageVolume::attributes(const QString& path) const
{
    const Run r = run(QStringLiteral("mattrib"), {target(path)});
    if (r.exitCode != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(r.out.left(12));
}

bool FatImageVolume::writable(QString* error) const
{
    if (imageInUseByOthers(location_.image)) {
        setError(error,
                 QStringLiteral("ディスクイメージ %1 "
                                "は他のプログラム（仮想マシンなど）が使用中です。何も書き込んでいません。")
                     .arg(location_.image));
        return false;
    }
    return true;
}

bool FatImageVolume::replace(const QString& path, const QByteArray& data, QString* error, const WriteOptions&)
{
    if (!writable(error))
        return false;
    const auto [dir, name] = split(path);
    if (typeOf(dir) != Type::Directory)
        return false;
    const bool exists = typeOf(path) == Type::File;
    const QString flags = exists ? attributes(path).value_or(QString()) : QString();
    if (flags.contains(u'R'))
        return false; // read-only, as DOS has it

    QTemporaryFile source;
    if (!source.open() || source.write(data) != data.size() || !source.flush())
        return false;
    const QString folder = dir.endsWith(u'/') ? dir : dir + u'/';
    const QString temporary =
        folder + QStringLiteral("ZL%1.TMP").arg(::getpid() % 1000000, 6, 10, QLatin1Char('0'));
    // What an earlier, interrupted write left: our temporary names only.
    static const QRegularExpression ours(QStringLiteral("^ZL\\d{6}\\.TMP$"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (const Entry& e : list(dir).value_or(QList<Entry>())) {
        if (e.type == Type::File && ours.match(e.name).hasMatch())
            run(QStringLiteral("mdel"), {target(folder + e.name)});
    }
    if (run(QStringLiteral("mcopy"), {QStringLiteral("-o"), source.fileName(), target(temporary)}).exitCode !=
            0 ||
        typeOf(temporary) != Type::File) {
        run(QStringLiteral("mdel"), {target(temporary)});
        return false;
    }
    if (exists && run(QStringLiteral("mdel"), {target(path)}).exitCode != 0) {
        run(QStringLiteral("mdel"), {target(temporary)});
        return false;
    }
    if (run(QStringLiteral("mren"), {target(temporary), target(path)}).exitCode != 0)
        return false; // the new data stay whole under the temporary name
    QStringList keep;
    if (flags.contains(u'H'))
        keep << QStringLiteral("+h");
    if (flags.contains(u'S'))
        keep << QStringLiteral("+s");
    if (!keep.isEmpty())
        run(QStringLiteral("mattrib"), keep << target(path));
    return true;
}

bool FatImageVolume::remove(const QString& path, QString* error)
{
    if (!writable(error) || typeOf(path) != Type::File || attributes(path).value_or(QString()).contains(u'R'))
        return false;
    return run(QStringLiteral("mdel"), {target(path)}).exitCode == 0;
}
