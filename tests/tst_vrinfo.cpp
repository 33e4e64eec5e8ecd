// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedState.h"
#include "support/WindowTest.h"
#include "ui/Toolkit.h"
#include "windows/V_R_INFO/V_R_Info.h"

#include <QPointer>
#include <QTest>

// Checks the version dialog's texts and layout, and how it behaves towards the main window. While
// open it disables the main window and records its form number; closing it by the button or the
// close box must destroy it and enable the main window again.
class TestVersion : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void texts();
    void protocol_data();
    void protocol();
};

void TestVersion::texts()
{
    Fixture world;
    QWidget main;
    RecordingLogoView logos;
    auto* d = new V_R_Info(&main, logos);
    QCOMPARE(d->windowTitle(), u"バージョン情報"_qs);
    QCOMPARE(d->client()->size(), QSize(328, 213));
    QCOMPARE(d->Label1[0]->text(), u"ゆめいろの"_qs);
    QCOMPARE(d->Label1[1]->text(), u"Windows95起動／終了ロゴインストーラ"_qs);
    QCOMPARE(d->Label2->text(), u"ZEPHLOGO   Ver 1.00"_qs);
    QCOMPARE(d->Label6->text(), u"(ﾌﾘｰｿﾌﾄｳｪｱ)"_qs);
    QCOMPARE(d->Command1->text(), u"閉じる"_qs);
    QCOMPARE(d->Label7->geometry(), twipsRect(120, 120, 4695, 1095));
    QCOMPARE(d->Label5->geometry(), twipsRect(2280, 2280, 2655, 375));
    for (QLabel* credit : {d->Label3, d->Label4[0], d->Label4[1], d->Label5})
        QVERIFY(!credit->text().isEmpty());
    // Deleted while `logos` still exists: locals go in reverse order, so `logos` would go before
    // `main`.
    delete d;
}

void TestVersion::protocol_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("閉じる") << false;
    QTest::newRow("close box") << true;
}

void TestVersion::protocol()
{
    QFETCH(bool, closeBox);
    Fixture world;
    QWidget main;
    main.show();
    RecordingLogoView logos;
    // A QPointer turns null when its object is destroyed, which is how the test sees that the
    // closed dialog is gone.
    QPointer<V_R_Info> d = new V_R_Info(&main, logos);
    d->show();
    QVERIFY(!main.isEnabled());
    QCOMPARE(shared().CurrentForm, 6);
    if (closeBox)
        d->close();
    else
        QTest::mouseClick(d->Command1, Qt::LeftButton);
    // No event loop runs here, so the deletion that closing has put off must be delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
    QVERIFY(main.isEnabled());
    QCOMPARE(shared().CurrentForm, 6); // kept after closing
}

QTEST_MAIN(TestVersion)
#include "tst_vrinfo.moc"
