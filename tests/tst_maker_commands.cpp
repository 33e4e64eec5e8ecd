// SPDX-License-Identifier: GPL-3.0-or-later
// The check of logo files and the command line.
#include "MakerSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
// Checks how logo files are judged and how the command line program behaves: its messages, exit
// codes, help and the libraries it loads. The table for checkLogo() starts from valid logos and
// changes them in one place at a time; the other tests run the program in a temporary folder,
// prepared before it starts. Failures are expected to give exit code 1, a short reason and no new
// files. The last two tests look at the separate module for pictures, first through the trace of
// the dynamic linker, then by copying program and module to various places.
class TestMakerCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_data();
    void check();
    void commandLineErrors_data();
    void commandLineErrors();
    void commandLineConvertAndCheck();
    void checkReport_data();
    void checkReport();
    void commandHelp_data();
    void commandHelp();
    void startsWithoutPictures_data();
    void startsWithoutPictures();
    void module_data();
    void module();
};

using namespace maker_test;

namespace {
// Runs `program` in `dir` with `environment` added to this process's; a run that does not end
// in time is killed.
Run runIn(const QString& program, const QString& dir, const QStringList& arguments,
          const QStringList& environment = {})
{
    QProcess process;
    process.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each setting is NAME=value, split at the first equals sign only, so the value may contain
    // others. A name already in the environment gets the new value.
    for (const QString& setting : environment)
        env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run run;
    run.finished = process.waitForFinished(30000);
    if (!run.finished) {
        // The second wait lets the killed process really end before its exit status and output are
        // read.
        process.kill();
        process.waitForFinished();
    }
    // A run that crashed or was killed gives -1, which no test mistakes for a code of the
    // program's own.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    // Without the final line break, a line break still found in the text means a message of more
    // than one line.
    run.err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return run;
}

const QString ModuleName = u"zephlogo-maker-pictures.so"_qs; // in modules/ of the program's folder
} // namespace

void TestMakerCommands::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");

    // The rows below patch these two by byte offset in the bitmap header, one field at a time, so
    // the reason can only come from that field.
    const QByteArray dosv = bmpBytes(blank(Series::DosV));
    const QByteArray pc98 = bmpBytes(blank(Series::Pc98));
    // 14 bytes of file header, 40 of bitmap header, 256 x 4 of palette and 320 x 400 of pixels
    // make 129078. The offsets and cuts below rest on this layout.
    QVERIFY(dosv.size() == 129078);
    QTest::newRow("DOS/V") << dosv << true << QString();
    QTest::newRow("PC-98") << pc98 << true << QString();
    // Offset 50 is biClrImportant, which holds the first rotating entry; 0xEC is 236.
    QTest::newRow("DOS/V animated") << patch32(dosv, 50, 0xEC) << true << QString();
    QTest::newRow("empty") << QByteArray() << false << u"empty file"_qs;
    // Four copies make 96 bytes, more than both headers together, so the text is refused for what
    // it is and not for being short.
    QTest::newRow("text") << QByteArray("Windows 95 logo, honest\n").repeated(4) << false
                          << u"not a Windows bitmap"_qs;
    // Offset 14 is the size of the bitmap header: 40 in a Windows bitmap, 12 in the old OS/2 kind.
    QTest::newRow("OS/2 header") << patch32(dosv, 14, 12) << false << u"old OS/2 bitmap header"_qs;
    QTest::newRow("two planes") << patch16(dosv, 26, 2) << false << u"colour planes"_qs;
    QTest::newRow("wrong width") << patch32(dosv, 18, 400) << false
                                 << u"size 400 x 400; a DOS/V logo is 320 x 400"_qs;
    QTest::newRow("wrong height") << patch32(dosv, 22, 480) << false << u"size 320 x 480"_qs;
    // A negative height marks a bitmap stored from the top row down. The cast writes the bit
    // pattern of -400 into the unsigned field.
    QTest::newRow("top-down") << patch32(dosv, 22, quint32(-400)) << false << u"top-down"_qs;
    QTest::newRow("24 bits") << patch16(dosv, 28, 24) << false << u"24 bits per pixel"_qs;
    QTest::newRow("RLE") << patch32(dosv, 30, 1) << false << u"compressed"_qs;
    // Offset 46 is the number of colours used.
    QTest::newRow("short palette") << patch32(dosv, 46, 200) << false << u"palette of 200 colours"_qs;
    // Offset 10 says where the pixels begin. The palette runs from byte 54 to 1078, so 100 lies
    // inside it.
    QTest::newRow("pixel data in the palette") << patch32(dosv, 10, 100) << false << u"inside the palette"_qs;
    // One byte too few is enough to be refused, and the message gives the real size.
    QTest::newRow("truncated pixels") << dosv.left(dosv.size() - 1) << false << u"truncated: 129077 bytes"_qs;
    // 300 bytes end inside the palette, before any pixel.
    QTest::newRow("truncated palette") << dosv.left(300) << false << u"truncated: the palette"_qs;
    // What other tools write by default: the colour count, rotating nothing.
    QTest::newRow("DOS/V, the colour count as first rotating entry")
        << patch32(dosv, 50, 256) << true << QString();
    // Any number past the last entry is accepted, not just the colour count itself.
    QTest::newRow("DOS/V, an entry far past the palette") << patch32(dosv, 50, 100000) << true << QString();
    QTest::newRow("PC-98, the colour count as first rotating entry")
        << patch32(pc98, 50, 16) << true << QString();
    // Entry 5 exists among the 16 of a PC-98 logo, so it would ask for rotation. The 16 of the row
    // before is past the last entry and asks for nothing.
    QTest::newRow("PC-98 animated") << patch32(pc98, 50, 5) << false << u"do not animate"_qs;
    // The series is told from the size of the picture, so a wrong depth is reported against PC-98,
    // even with the 8 bits of a DOS/V logo.
    QTest::newRow("PC-98 size, 8 bits")
        << patch16(pc98, 28, 8) << false << u"8 bits per pixel; a PC-98 logo has 4"_qs;
    QTest::newRow("PC-98 size, 24 bits")
        << patch16(pc98, 28, 24) << false << u"24 bits per pixel; a PC-98 logo has 4"_qs;
}

void TestMakerCommands::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    const CheckResult result = checkLogo(bytes);
    QCOMPARE(result.ok, ok);
    QVERIFY2(result.reason.contains(reason), qPrintable(result.reason));
    QVERIFY(!result.reason.contains(u'\n'));
    if (ok) {
        // What passes the check must also be readable, and writing it again must give the same
        // bytes. That includes a rotating entry past the palette, which may not be tidied away.
        const std::optional<IndexedPicture> read = readLogo(bytes);
        QVERIFY(read);
        QCOMPARE(bmpBytes(*read), bytes);
    }
}

void TestMakerCommands::commandLineErrors_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("zero-byte") << u"empty.png"_qs << u"out.sys"_qs << u"empty file"_qs;
    QTest::newRow("not a picture") << u"text.png"_qs << u"out.sys"_qs << u"not a picture"_qs;
    QTest::newRow("truncated") << u"truncated.png"_qs << u"out.sys"_qs << u"text.png"_qs;
    QTest::newRow("huge") << u"huge.png"_qs << u"out.sys"_qs << u"too large (20000 x 20000)"_qs;
    QTest::newRow("missing") << u"missing.png"_qs << u"out.sys"_qs << u"no such file"_qs;
    // The picture is good here, so the failure can only come from writing.
    QTest::newRow("output in a missing folder")
        << u"good.png"_qs << u"nowhere/out.sys"_qs << u"cannot write"_qs;
}

void TestMakerCommands::commandLineErrors()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QByteArray png;
    {
        // The inner block closes the buffer before the bytes are used to build the other files.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        photo(QSize(200, 150)).save(&buffer, "PNG");
    }
    QVERIFY(writeFile(dir.filePath(u"good.png"_qs), png));
    QVERIFY(writeFile(dir.filePath(u"empty.png"_qs), QByteArray()));
    QVERIFY(writeFile(dir.filePath(u"text.png"_qs), "just some text"));
    QVERIFY(writeFile(dir.filePath(u"truncated.png"_qs), png.left(png.size() / 2)));
    // A header that claims 20000 × 20000 pixels.
    QByteArray huge = png;
    // In a PNG the width is at byte 16 and the height at 20. The checksum at 29 covers the 17
    // bytes from 12, the chunk's type and its data, and has to be made anew; otherwise the file
    // could be refused as damaged before its size is looked at.
    qToBigEndian<quint32>(20000, huge.data() + 16);
    qToBigEndian<quint32>(20000, huge.data() + 20);
    qToBigEndian<quint32>(crc32(huge.constData() + 12, 17), huge.data() + 29);
    QVERIFY(writeFile(dir.filePath(u"huge.png"_qs), huge));
    if (QByteArray(QTest::currentDataTag()) == "truncated")
        reason = u"truncated.png"_qs;

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(maker(),
                  {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"startup"_qs, input, output});
    QVERIFY(process.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(err.contains(reason), qPrintable(err));
    QVERIFY(!err.contains(u'\n'));
    QVERIFY(!QFileInfo::exists(dir.filePath(output)));
    // The five files written above and nothing else; hidden ones count too, so a temporary file
    // left by the failed run would show.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

void TestMakerCommands::commandLineConvertAndCheck()
{
    QTemporaryDir dir;
    QVERIFY(photo(QSize(1024, 768)).save(dir.filePath(u"in.jpg"_qs)));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(maker(), {u"convert"_qs, u"--series"_qs, u"pc98"_qs, u"--kind"_qs, u"shutdown"_qs,
                            u"--fill"_qs, u"in.jpg"_qs, u"logos.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(writeFile(dir.filePath(u"bad.sys"_qs), "nope"));
    // The same QProcess is used for each run in this test, which is possible because the one
    // before has ended.
    process.start(maker(), {u"check"_qs, u"logos.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("logos.sys: ok, PC-98 logo\n"));
    // One bad file makes the exit code 1, but the good one is still reported.
    process.start(maker(), {u"check"_qs, u"logos.sys"_qs, u"bad.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 1);
    // Two lines, each with its line break, split into three parts, the last one empty.
    QCOMPARE(process.readAllStandardOutput().split('\n').size(), 3);
    // An animated GIF gives its first frame.
    const QByteArray gif =
        QByteArray::fromHex("47494638396102000200800000000000ffffff21ff0b4e45545343415045322e30030100000021f9"
                            "04000a0000002c0000000002"
                            "0002000002040cc330050021f904000a0000002c000000000200020000020404411005003b");
    QVERIFY(writeFile(dir.filePath(u"anim.gif"_qs), gif));
    process.start(maker(), {u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"startup"_qs,
                            u"--fill"_qs, u"--animate-from"_qs, u"240"_qs, u"anim.gif"_qs, u"logo.sys"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const std::optional<IndexedPicture> logo = readLogo(readFile(dir.filePath(u"logo.sys"_qs)));
    QVERIFY(logo);
    // The number given with --animate-from is stored as it is in the logo.
    QCOMPARE(logo->firstAnimated, 240u);
    QCOMPARE(logo->palette[quint8(logo->pixels[0])], qRgb(255, 255, 255)); // the first frame is white

    process.start(maker(), {u"--help"_qs});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(process.readAllStandardOutput().contains("--animate-from"));
}

void TestMakerCommands::checkReport_data()
{
    QTest::addColumn<int>("series");
    QTest::addColumn<quint32>("firstAnimated");
    QTest::addColumn<QByteArray>("report");
    // The second column goes into the header as the first rotating entry; 0 stands for a still
    // logo.
    QTest::newRow("still") << int(Series::DosV) << 0u << QByteArray("logo.sys: ok, DOS/V logo\n");
    // Rotation runs from the given entry to the end of the palette, hence 236 to 255.
    QTest::newRow("rotating") << int(Series::DosV) << 236u
                              << QByteArray("logo.sys: ok, DOS/V logo, entries 236 to 255 rotate\n");
    QTest::newRow("the colour count, as other tools write")
        << int(Series::DosV) << 256u
        << QByteArray("logo.sys: ok, DOS/V logo, not animated (biClrImportant 256 is past the last entry)\n");
    // With 16 colours the last entry is 15, so 16 is already past it, as 256 is for DOS/V.
    QTest::newRow("PC-98, the colour count")
        << int(Series::Pc98) << 16u
        << QByteArray("logo.sys: ok, PC-98 logo, not animated (biClrImportant 16 is past the last entry)\n");
}

void TestMakerCommands::checkReport()
{
    QFETCH(int, series);
    QFETCH(quint32, firstAnimated);
    QFETCH(QByteArray, report);
    QTemporaryDir dir;
    IndexedPicture logo = blank(Series(series));
    logo.firstAnimated = firstAnimated;
    QVERIFY(writeFile(dir.filePath(u"logo.sys"_qs), bmpBytes(logo)));
    const Run run = runMaker(dir.path(), {u"check"_qs, u"logo.sys"_qs});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, report);
}

void TestMakerCommands::commandHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("usage");
    // Each command is asked in three ways, and all three must print the same beginning.
    for (const char* command : {"check", "convert", "add", "play", "export"}) {
        const QString name = QString::fromLatin1(command);
        // The space at the end makes sure that the command's name is complete in the usage line.
        const QByteArray usage = QByteArray("Usage: zephlogo-maker ") + command + ' ';
        QTest::addRow("%s --help", command) << QStringList{name, u"--help"_qs} << usage;
        // x.sys is not there, so help must win before any file is opened.
        QTest::addRow("%s -h after other arguments", command)
            << QStringList{name, u"x.sys"_qs, u"-h"_qs} << usage;
        QTest::addRow("help %s", command) << QStringList{u"help"_qs, name} << usage;
    }
}

void TestMakerCommands::commandHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, usage);
    QTemporaryDir dir;
    const Run run = runMaker(dir.path(), arguments);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(usage), run.out.constData());
    QVERIFY(run.err.isEmpty());
    // The folder started empty, so asking for help may not create anything, even for the commands
    // that write files.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    // After "--" it is a file name like any other.
    if (arguments.first() == u"check") {
        // The double dash ends the options. The missing file is then reported on standard output,
        // like other results of check, with exit code 1.
        const Run file = runMaker(dir.path(), {u"check"_qs, u"--"_qs, u"--help"_qs});
        QCOMPARE(file.exitCode, 1);
        QCOMPARE(file.out, QByteArray("--help: no such file\n"));
    }
}

// What does not convert a picture loads neither libvips nor Qt Gui, as the dynamic linker tells.
void TestMakerCommands::startsWithoutPictures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("pictures");
    QTest::newRow("--help") << QStringList{u"--help"_qs} << false;
    QTest::newRow("help convert") << QStringList{u"help"_qs, u"convert"_qs} << false;
    QTest::newRow("check") << QStringList{u"check"_qs, u"logo.sys"_qs} << false;
    // Without a command the program ends with 2 instead of 0, but it must not load the picture
    // libraries for that either.
    QTest::newRow("no command") << QStringList{} << false;
    // The same look sees them where they are loaded.
    QTest::newRow("convert") << QStringList{u"convert"_qs,  u"--series"_qs, u"dosv"_qs,   u"--kind"_qs,
                                            u"shutdown"_qs, u"in.png"_qs,   u"out.sys"_qs}
                             << true;
}

void TestMakerCommands::startsWithoutPictures()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, pictures);
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath(u"logo.sys"_qs), bmpBytes(blank(Series::DosV))));
    QVERIFY(photo(QSize(64, 48)).save(dir.filePath(u"in.png"_qs)));
    // With this variable the dynamic linker writes each library it deals with to standard error,
    // where the tests below look for the names.
    const Run run = runIn(maker(), dir.path(), arguments, {u"LD_DEBUG=files"_qs});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, arguments.isEmpty() ? 2 : 0);
    // Qt Core is needed in every case. Finding it proves that the trace was written, without which
    // the absence of the other two would mean nothing.
    QVERIFY2(run.err.contains(u"file=libQt6Core.so"), qPrintable(run.err.left(2000)));
    // Each library must be present exactly when the row expects pictures, so one loaded without
    // need fails as well as one missing.
    for (const char* library : {"file=libvips.so", "file=libQt6Gui.so"})
        QVERIFY2(run.err.contains(QLatin1StringView(library)) == pictures, library);
}

// The module is loaded from the program's own folder alone; when it is missing or broken the
// program says what to install in one line.
void TestMakerCommands::module_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("works");
    // Only the first row puts a usable module where the program looks. The last two put a good one
    // elsewhere, and it must not be picked up.
    QTest::newRow("beside the program") << u"beside"_qs << true;
    QTest::newRow("missing") << u"nowhere"_qs << false;
    QTest::newRow("broken") << u"broken"_qs << false;
    QTest::newRow("in the working directory only") << u"cwd"_qs << false;
    QTest::newRow("on LD_LIBRARY_PATH only") << u"path"_qs << false;
}

void TestMakerCommands::module()
{
    QFETCH(QString, where);
    QFETCH(bool, works);
    QTemporaryDir dir;
    // A copy of the program gets a folder of its own, so the module that belongs to the real one
    // is not found beside it.
    const QString program = dir.filePath(u"program/zephlogo-maker"_qs);
    const QString work = dir.filePath(u"work"_qs), library = dir.filePath(u"lib"_qs);
    const QString module = QFileInfo(maker()).dir().filePath(u"modules/"_qs + ModuleName);
    QVERIFY(QDir().mkpath(dir.filePath(u"program/modules"_qs)) && QDir().mkpath(work + u"/modules"_qs) &&
            QDir().mkpath(library));
    QVERIFY(QFile::copy(maker(), program));
    // "nowhere" and "broken" give no path, so the real module is not copied for them; "broken"
    // gets its own file below.
    const QString placed = where == u"beside" ? dir.filePath(u"program/modules/"_qs + ModuleName)
                           : where == u"cwd"  ? work + u"/modules/"_qs + ModuleName
                           : where == u"path" ? library + u'/' + ModuleName
                                              : QString();
    if (!placed.isEmpty())
        QVERIFY(QFile::copy(module, placed));
    // The string is in two pieces because E is a hexadecimal digit and would otherwise be read as
    // part of the \x7f escape. The bytes begin like a real library, then stop.
    if (where == u"broken")
        QVERIFY(writeFile(dir.filePath(u"program/modules/"_qs + ModuleName), QByteArray("\x7f"
                                                                                        "ELF, cut short")));
    QVERIFY(photo(QSize(64, 48)).save(work + u"/in.png"_qs));
    QVERIFY(writeFile(work + u"/logo.sys"_qs, bmpBytes(blank(Series::DosV))));
    // An empty list and no catalogue files, so the entry added below gets number 01.
    QVERIFY(writeFile(work + u"/doc.ini"_qs, QByteArray()));

    // Set in every row, but the folder holds a module only in the "path" row.
    const QStringList environment{u"LD_LIBRARY_PATH="_qs + library};
    // All three need the module: convert for a picture, add even though its inputs are finished
    // logos, and play even when asked only for help.
    for (const QStringList& arguments :
         {QStringList{u"convert"_qs, u"--series"_qs, u"dosv"_qs, u"--kind"_qs, u"shutdown"_qs, u"in.png"_qs,
                      u"out.sys"_qs},
          QStringList{u"add"_qs, work, u"--series"_qs, u"dosv"_qs, u"--title"_qs, u"T"_qs, u"logo.sys"_qs,
                      u"logo.sys"_qs, u"logo.sys"_qs},
          QStringList{u"play"_qs, u"--help"_qs}}) {
        const Run run = runIn(program, work, arguments, environment);
        QVERIFY(run.finished);
        if (works) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.err));
            continue;
        }
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(!run.err.contains(u'\n'), qPrintable(run.err));
        // The message names the place beside the program, also when a module lies in the working
        // directory or on the library path.
        QVERIFY2(run.err.startsWith(u"zephlogo-maker: cannot load its part for pictures ("_qs +
                                    dir.filePath(u"program/modules/"_qs + ModuleName)),
                 qPrintable(run.err));
        QVERIFY2(run.err.endsWith(u"): install ZEPHLOGO again"_qs), qPrintable(run.err));
    }
    // The two results exist exactly when the module could be loaded, so a failed start leaves
    // neither a converted logo nor a new entry.
    QCOMPARE(QFileInfo::exists(work + u"/out.sys"_qs), works);
    QCOMPARE(QFileInfo::exists(work + u"/cntlv01.dat"_qs), works);
    // Help and check need no module.
    QCOMPARE(runIn(program, work, {u"check"_qs, u"logo.sys"_qs}).exitCode, 0);
    QCOMPARE(runIn(program, work, {u"--help"_qs}).exitCode, 0);
}

QTEST_MAIN(TestMakerCommands)
#include "tst_maker_commands.moc"
