// zephlogo-maker and the files it is given: what is not a regular file, what it must not
// replace, a full disk, and adds at once on one program directory.
#include "logo/LogoFile.h"

#include "MakerSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace maker_test;

class TestMakerFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void addsAtOnce();

private:
    QTemporaryDir dir_;
    QString logo_;    // a DOS/V logo
    QString picture_; // a PNG
};

namespace {
QString programDir(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    writeFile(path + u"/doc.ini"_qs, "\"cntlv01.dat\",\"one\"\r\n");
    writeFile(path + u"/cntlv01.dat"_qs, "x");
    return path;
}

QStringList filesIn(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

IndexedPicture numbered(int n)
{
    const LogoFormat f = logoFormat(Series::DosV);
    IndexedPicture p;
    p.width = f.width;
    p.height = f.height;
    for (int i = 0; i < 256; ++i)
        p.palette.append(qRgb(n * 20, i, 255 - i));
    p.pixels = QByteArray(qsizetype(f.width) * f.height, char(n));
    return p;
}
} // namespace

void TestMakerFiles::initTestCase()
{
    QVERIFY(dir_.isValid());
    logo_ = dir_.filePath(u"logo.sys"_qs);
    picture_ = dir_.filePath(u"picture.png"_qs);
    QVERIFY(writeFile(logo_, bmpBytes(numbered(1))));
    QVERIFY(photo(QSize(400, 300)).save(picture_));
    QVERIFY(::mkfifo(QFile::encodeName(dir_.filePath(u"fifo"_qs)).constData(), 0644) == 0);
    QVERIFY(QDir().mkpath(dir_.filePath(u"folder.png"_qs)));
}

void TestMakerFiles::addsAtOnce()
{
    // Each add brings logos of its own, so that a mix of two entries shows.
    constexpr int Adds = 6;
    QTemporaryDir work;
    const QString prog = programDir(work, u"prog"_qs);
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < Adds; ++i) {
        const QString start = work.filePath(u"start%1.sys"_qs.arg(i));
        QVERIFY(writeFile(start, bmpBytes(numbered(i + 2))));
        QVERIFY(writeFile(work.filePath(u"wait%1.sys"_qs.arg(i)), bmpBytes(numbered(i + 10))));
        auto process = std::make_unique<QProcess>();
        process->start(maker(),
                       {u"add"_qs, prog, u"--series"_qs, u"dosv"_qs, u"--title"_qs, u"entry %1"_qs.arg(i),
                        start, work.filePath(u"wait%1.sys"_qs.arg(i)), picture_});
        processes.push_back(std::move(process));
    }
    QSet<QString> numbers;
    for (int i = 0; i < Adds; ++i) {
        QProcess& process = *processes[size_t(i)];
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QString said =
            QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().split(u'\n').last();
        const QRegularExpressionMatch m = QRegularExpression(u"^added cntlv(\\d\\d)\\.dat$"_qs).match(said);
        QVERIFY2(m.hasMatch(), qPrintable(said));
        const QString n = m.captured(1);
        QVERIFY2(!numbers.contains(n), qPrintable(u"two adds took %1"_qs.arg(n)));
        numbers.insert(n);
        // The entry's files are all this add's own.
        QCOMPARE(readFile(prog + u"/datav"_qs + n + u".dat"_qs), bmpBytes(numbered(i + 2)));
        QCOMPARE(readFile(prog + u"/datwv"_qs + n + u".dat"_qs), bmpBytes(numbered(i + 10)));
        QVERIFY(QFileInfo::exists(prog + u"/cntlv"_qs + n + u".dat"_qs));
        QVERIFY(QFileInfo::exists(prog + u"/datsv"_qs + n + u".dat"_qs));
    }
    // One line for each, each title once.
    const QList<QByteArray> lines = readFile(prog + u"/doc.ini"_qs).trimmed().split('\n');
    QCOMPARE(lines.size(), Adds + 1);
    for (int i = 0; i < Adds; ++i)
        QCOMPARE(readFile(prog + u"/doc.ini"_qs).count("\"entry " + QByteArray::number(i) + "\""), 1);
    QCOMPARE(filesIn(prog).size(), 2 + 4 * Adds);
}

QTEST_MAIN(TestMakerFiles)
#include "tst_maker_files.moc"
