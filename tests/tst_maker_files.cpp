// SPDX-License-Identifier: GPL-3.0-or-later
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

// Runs the maker on awkward inputs and outputs and checks its exit code, its messages and what it
// leaves on the disk. initTestCase first puts a logo, a picture, a FIFO and a folder into one
// shared directory; the tests take inputs from there and, but for readsAreBounded, write into
// temporary directories of their own. Slots ending in _data fill the rows that the slot of the
// same name fetches. programDir and numbered build the program directories and the logos, each
// logo recognisable by its number.
class TestMakerFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void inputsThatAreNotFiles_data();
    void inputsThatAreNotFiles();
    void readsAreBounded();
    void outputsNotReplaced_data();
    void outputsNotReplaced();
    void outputsReplaced_data();
    void outputsReplaced();
    void diskFull_data();
    void diskFull();
    void addsAtOnce();

private:
    // Made with the test object and filled by initTestCase, which Qt Test runs before the first
    // test; removed with its contents when the object goes.
    QTemporaryDir dir_;
    QString logo_;    // a DOS/V logo
    QString picture_; // a PNG
};

namespace {
// A program directory of one entry: a doc.ini with one line and the control file it names, so
// number 01 is taken before a test adds anything.
QString programDir(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QDir().mkpath(path);
    writeFile(path + u"/doc.ini"_qs, "\"cntlv01.dat\",\"one\"\r\n");
    writeFile(path + u"/cntlv01.dat"_qs, "x");
    return path;
}

// Hidden lets a leftover temporary file with a leading dot show, System the FIFOs and devices,
// which QDir leaves out otherwise.
QStringList filesIn(const QString& path)
{
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Every pixel is entry n and the palette's red is n * 20, so two logos of different n differ in
// each pixel. For n = 13 the red is 260, which qRgb cuts to 4, still no other logo's red here.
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
    // Nobody writes to this FIFO, so a program that opens it for reading waits for ever.
    QVERIFY(::mkfifo(QFile::encodeName(dir_.filePath(u"fifo"_qs)).constData(), 0644) == 0);
    QVERIFY(QDir().mkpath(dir_.filePath(u"folder.png"_qs)));
}

void TestMakerFiles::inputsThatAreNotFiles_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("reason");
    const QString fifo = dir_.filePath(u"fifo"_qs);
    const QString folder = dir_.filePath(u"folder.png"_qs);
    const QString zero = u"/dev/zero"_qs;
    for (const char* command : {"check", "convert", "add", "play"}) {
        QTest::addRow("%s, a FIFO", command)
            << QString::fromLatin1(command) << fifo << u"a FIFO (named pipe)"_qs;
        QTest::addRow("%s, /dev/zero", command)
            << QString::fromLatin1(command) << zero << u"a character device"_qs;
        QTest::addRow("%s, a folder", command) << QString::fromLatin1(command) << folder << u"a folder"_qs;
    }
}

void TestMakerFiles::inputsThatAreNotFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, input);
    QFETCH(QString, reason);
    QTemporaryDir work;
    const QString prog = programDir(work, u"prog"_qs);
    const QStringList before = filesIn(prog);
    QStringList arguments{command};
    // For add the bad input is the second of three files, between two good logos, so that nothing
    // else can be the cause of the refusal. check and play take the file alone.
    if (command == u"convert")
        arguments << u"--series"_qs << u"dosv"_qs << u"--kind"_qs << u"startup"_qs << input << u"out.sys"_qs;
    else if (command == u"add")
        arguments << prog << u"--series"_qs << u"dosv"_qs << u"--title"_qs << u"t"_qs << logo_ << input
                  << logo_;
    else
        arguments << input;
    // The limit of 10 s turns an open that blocks on the FIFO into a failure of this test instead
    // of a hang.
    const Run run = runMaker(work.path(), arguments, 10000);
    QVERIFY2(run.finished, "it waits for the FIFO");
    QCOMPARE(run.exitCode, 1);
    // check puts its findings on standard output, the other commands their errors on standard
    // error.
    const QString said = command == u"check" ? QString::fromLocal8Bit(run.out) : run.err;
    QVERIFY2(said.contains(input + u": "_qs + reason), qPrintable(said));
    QCOMPARE(filesIn(prog), before);
    QVERIFY(!QFileInfo::exists(work.filePath(u"out.sys"_qs)));
}

void TestMakerFiles::readsAreBounded()
{
    // 64 MiB of nothing, as a sparse file: refused at once, not read.
    const QString big = dir_.filePath(u"big.sys"_qs);
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The 54 bytes of a good logo's headers (14 and 40), so that the size of the file and not its
    // start gives cause to refuse it.
    QVERIFY(file.write(bmpBytes(numbered(2)).left(54)) == 54);
    // 64 << 20 is 67108864, the number of bytes the message must name.
    QVERIFY(file.resize(qint64(64) << 20));
    file.close();
    const Run run = runMaker(dir_.path(), {u"check"_qs, big});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(": too large (67108864 bytes"), run.out.constData());
}

void TestMakerFiles::outputsNotReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a device node") << u"device"_qs
                                   << u"a character device, not a regular file; not replaced"_qs;
    QTest::newRow("a FIFO") << u"fifo"_qs << u"a FIFO (named pipe), not a regular file; not replaced"_qs;
    QTest::newRow("a folder") << u"folder"_qs << u"a folder, not a file; not replaced"_qs;
    QTest::newRow("a symbolic link") << u"link"_qs << u"a symbolic link; not replaced"_qs;
    QTest::newRow("a read-only file") << u"read-only"_qs << u"read-only; not replaced"_qs;
}

void TestMakerFiles::outputsNotReplaced()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir work;
    const QString out = work.filePath(u"out.sys"_qs);
    const QByteArray path = QFile::encodeName(out);
    const QString target = work.filePath(u"target.sys"_qs);
    // Only the link row points at this file, and its contents at the end show whether anything was
    // written through the link.
    QVERIFY(writeFile(target, "theirs"));
    if (kind == u"device") {
        // As /dev/null; only root may make one.
        if (::mknod(path.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("cannot make a device node here");
    } else if (kind == u"fifo") {
        QVERIFY(::mkfifo(path.constData(), 0644) == 0);
    } else if (kind == u"folder") {
        QVERIFY(QDir().mkdir(out));
    } else if (kind == u"link") {
        QVERIFY(QFile::link(target, out));
    } else {
        QVERIFY(writeFile(out, "theirs"));
        // Root may write to a file of mode 0444 all the same, so under root the refusal cannot
        // come from a failed open.
        QVERIFY(::chmod(path.constData(), 0444) == 0);
    }
    // lstat looks at the link itself, where stat would follow it to target.sys.
    struct stat before;
    QVERIFY(::lstat(path.constData(), &before) == 0);

    const Run run = runMaker(
        work.path(),
        {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs, picture_, u"out.sys"_qs},
        10000);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, u"zephlogo-maker: out.sys: "_qs + reason +
                          (kind == u"link" ? u" (--force replaces the file it points to)"_qs : QString()));
    struct stat after;
    QVERIFY(::lstat(path.constData(), &after) == 0);
    // A new file renamed into place has another inode, so an equal one shows that the old file is
    // still there.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(readFile(target), QByteArray("theirs"));
    // A name with a leading dot would be a temporary file left over from the refused run.
    const QStringList left = filesIn(work.path());
    QVERIFY2(left.filter(QRegularExpression(u"^\\."_qs)).isEmpty(), qPrintable(left.join(u' ')));
}

void TestMakerFiles::outputsReplaced_data()
{
    QTest::addColumn<bool>("link");
    QTest::newRow("a regular file") << false;
    QTest::newRow("a symbolic link, with --force") << true;
}

void TestMakerFiles::outputsReplaced()
{
    QFETCH(bool, link);
    QTemporaryDir work;
    const QString out = work.filePath(u"out.sys"_qs);
    const QString target = link ? work.filePath(u"target.sys"_qs) : out;
    QVERIFY(writeFile(target, "old"));
    const QByteArray targetPath = QFile::encodeName(target);
    // 0640 is not what a new file gets under the usual umask, so a lost mode shows.
    QVERIFY(::chmod(targetPath.constData(), 0640) == 0);
    const bool root = ::geteuid() == 0;
    if (root) // someone else's file, as root replaces it
        QVERIFY(::chown(targetPath.constData(), 65534, 65534) == 0);
    if (link)
        QVERIFY(QFile::link(target, out));

    QStringList arguments{u"convert"_qs,  u"--series"_qs, u"dosv"_qs,   u"--kind"_qs,
                          u"shutdown"_qs, picture_,       u"out.sys"_qs};
    if (link)
        arguments << u"--force"_qs;
    const Run run = runMaker(work.path(), arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(checkLogo(readFile(target), Series::DosV).ok);
    struct stat st;
    QVERIFY(::stat(targetPath.constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    if (root) {
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(st.st_gid, gid_t(65534));
    }
    // The new logo must have gone through the link, which a rename onto out.sys would have
    // replaced.
    if (link)
        QVERIFY(QFileInfo(out).isSymLink());
}

void TestMakerFiles::diskFull_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("convert") << u"convert"_qs;
    QTest::newRow("add") << u"add"_qs;
}

void TestMakerFiles::diskFull()
{
    QFETCH(QString, command);
    if (QStandardPaths::findExecutable(u"unshare"_qs).isEmpty())
        QSKIP("no unshare");
    // A file system of 100 KB of its own, in a mount namespace of its own: room for doc.ini,
    // not for a logo.
    QTemporaryDir work;
    QVERIFY(QDir().mkdir(work.filePath(u"disk"_qs)));
    // Leaves with 77 if it cannot mount. The file mounted, outside the disk, tells the test that
    // the mount worked. The maker's status is kept in a variable because ls and cat would
    // overwrite it, and both copy their findings out of the disk, which vanishes with the
    // namespace when the script ends.
    const QString script = u"mount -t tmpfs -o size=100k tmpfs disk || exit 77\n"
                           "printf '\"cntlv01.dat\",\"one\"\\r\\n' > disk/doc.ini && : > disk/cntlv01.dat\n"
                           ": > mounted\n"
                           "\"$@\"; status=$?\n"
                           "ls -A disk > after; cat disk/doc.ini > doc-after\n"
                           "exit $status\n"_qs;
    // unshare -r makes the user root in a user namespace, which mount needs, and -m gives the
    // mount namespace. The second sh is the script's $0, so that "$@" starts with the maker's
    // path.
    QStringList arguments{u"-rm"_qs, u"sh"_qs, u"-c"_qs, script, u"sh"_qs, maker(), command};
    if (command == u"convert")
        arguments << u"--series"_qs << u"dosv"_qs << u"--kind"_qs << u"shutdown"_qs << picture_
                  << u"disk/a.sys"_qs;
    else
        arguments << u"disk"_qs << u"--series"_qs << u"dosv"_qs << u"--title"_qs << u"t"_qs << logo_
                  << picture_ << picture_;
    QProcess process;
    process.setWorkingDirectory(work.path());
    process.start(u"unshare"_qs, arguments);
    QVERIFY(process.waitForFinished(30000));
    // Asked by the marker file, not by status 77, so that an unshare that is itself refused also
    // skips the test.
    if (!QFileInfo::exists(work.filePath(u"mounted"_qs)))
        QSKIP("cannot mount a file system of its own here");
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(u": cannot write: disk full"), qPrintable(err));
    // The text is trimmed, so a line break left in it would mean a second message.
    QVERIFY(!err.contains(u'\n'));
    // Nothing is left of the attempt: no entry, no temporary file, doc.ini as it was.
    QCOMPARE(readFile(work.filePath(u"after"_qs)), QByteArray("cntlv01.dat\ndoc.ini\n"));
    QCOMPARE(readFile(work.filePath(u"doc-after"_qs)), QByteArray("\"cntlv01.dat\",\"one\"\r\n"));
}

void TestMakerFiles::addsAtOnce()
{
    // Each add brings logos of its own, so that a mix of two entries shows.
    constexpr int Adds = 6;
    QTemporaryDir work;
    const QString prog = programDir(work, u"prog"_qs);
    std::vector<std::unique_ptr<QProcess>> processes;
    // All are started before the first is waited for, so that they run side by side.
    for (int i = 0; i < Adds; ++i) {
        const QString start = work.filePath(u"start%1.sys"_qs.arg(i));
        // Start logos have the numbers 2 to 7 and wait logos 10 to 15, so no two of these files
        // are alike.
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
    // programDir's own line and one for each add: 7.
    QCOMPARE(lines.size(), Adds + 1);
    for (int i = 0; i < Adds; ++i)
        QCOMPARE(readFile(prog + u"/doc.ini"_qs).count("\"entry " + QByteArray::number(i) + "\""), 1);
    // doc.ini and cntlv01.dat, then four files for each add: 26, so no lock or temporary file is
    // left either.
    QCOMPARE(filesIn(prog).size(), 2 + 4 * Adds);
}

QTEST_MAIN(TestMakerFiles)
#include "tst_maker_files.moc"
