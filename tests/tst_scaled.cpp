// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "windows/FORM1/Form1.h"
#include "windows/FORM2/Form2.h"

#include <QApplication>
#include <QTest>

#include <algorithm>

// On a screen scaled to 200 %, pictures are kept at the screen's pixels, not the layout's.
class TestScaled : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void picturesAtDevicePixels();
    void warningIsNotCut();
};

// The window's own size stays in layout units while the pictures are counted in device pixels: 300
// by 224 here covers 150 by 112 of the layout.
void TestScaled::picturesAtDevicePixels()
{
    Fixture world;
    ScriptedBoxes boxes;
    world.makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    world.write(u"prog/default.dat"_qs, bmp(Qt::blue, QSize(320, 400)));
    world.write(u"prog/nf.dat"_qs, bmp(Qt::gray, QSize(320, 400)));
    world.write(u"prog/cntlv01.dat"_qs, bmp(Qt::red, QSize(320, 400)));
    Form1 w;
    QVERIFY(w.Form_Load());
    w.show();
    // Shows that the scale factor took hold; at a ratio of 1 the sizes below would prove nothing.
    QCOMPARE(w.devicePixelRatioF(), 2.0);
    QCOMPARE(w.client()->size(), QSize(535, 390));
    QCOMPARE(w.Image1[0]->picture().size(), QSize(300, 224));
    QCOMPARE(w.SaveCG[0]->picture().size(), QSize(300, 224));
    QCOMPARE(w.Image2[0]->picture().size(), QSize(300, 224));
}

void TestScaled::warningIsNotCut()
{
    // At 200 % the Windows directory dialog's warning keeps its letters inside its border too.
    Fixture world;
    ScriptedBoxes boxes;
    world.makeWindows95();
    shared().MachineType = 1;
    shared().setBootDrive(u"C"_qs);
    shared().WindowsDir = u"C:\\WINDOWS"_qs;
    QWidget main;
    RecordingLogoView logos;
    Form2 dialog(&main, logos);
    dialog.show();
    QCOMPARE(dialog.devicePixelRatioF(), 2.0);
    const QList<int> rows = letterRows(dialog.Label3);
    QCOMPARE(rows.size(), 30);
    // Counts the pixel rows of the label that hold any part of a letter. Letters cut by the border
    // would lose rows against the uncut count.
    const auto lettered = std::count_if(rows.begin(), rows.end(), [](int n) { return n > 0; });
    QCOMPARE(lettered, uncutLetterRows(dialog.Label3));
    // Two blank renderings would also agree with each other, so a least number of lettered rows is
    // asked for.
    QVERIFY(lettered >= 20);
}

int main(int argc, char** argv)
{
    // Qt reads this variable while the application object is built, so it must be set before that.
    // This is why the test has a main() of its own.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestScaled test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scaled.moc"
