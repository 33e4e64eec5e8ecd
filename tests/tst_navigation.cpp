// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Navigation.h"
#include "core/SharedState.h"

#include <QTest>

// Registers seven fake windows in slots 0 to 6, records one in shared().CurrentForm and checks
// what a single SwitchForm() call does. The recorded window must come forward once if it is open
// and is not the caller; otherwise no window may. The record and the open flags must come out
// unchanged.
class TestNavigation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { resetShared(); }
    void switchForm_data();
    void switchForm();
};

namespace {
struct FakeWindow : NavigableWindow {
    bool open = true;
    int forward = 0;
    bool isOpen() const override { return open; }
    void bringForward() override { ++forward; }
};
} // namespace

void TestNavigation::switchForm_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("caller");
    QTest::addColumn<bool>("recordedOpen");
    QTest::addColumn<bool>("broughtForward");

    QTest::newRow("caller is the recorded window") << 1 << 1 << true << false;
    QTest::newRow("recorded dialog open") << 6 << 1 << true << true;
    QTest::newRow("recorded dialog already closed") << 6 << 1 << false << false;
    // Slot 0 holds an open window too, so this row shows that a record of 0 brings nothing forward
    // even then.
    QTest::newRow("nothing recorded") << 0 << 3 << true << false;
    QTest::newRow("out of range") << 9 << 1 << true << false;
    QTest::newRow("main window from a dialog") << 1 << 3 << true << true;
}

void TestNavigation::switchForm()
{
    QFETCH(int, current);
    QFETCH(int, caller);
    QFETCH(bool, recordedOpen);
    QFETCH(bool, broughtForward);

    std::array<FakeWindow, 7> windows;
    for (int i = 0; i < 7; ++i)
        registerWindow(i, &windows[i]);
    // The record 9 has no slot among the seven, so it must not index the array.
    if (current >= 0 && current < 7)
        windows[current].open = recordedOpen;
    shared().CurrentForm = current;

    SwitchForm(caller);
    int forward = 0;
    for (const FakeWindow& w : windows)
        forward += w.forward;
    // The sum rules out a second window or a repeated call; the next check shows it was the right
    // one.
    QCOMPARE(forward, broughtForward ? 1 : 0);
    if (broughtForward)
        QCOMPARE(windows[current].forward, 1);
    QCOMPARE(shared().CurrentForm, current);
    for (int i = 0; i < 7; ++i) {
        QCOMPARE(windows[i].open, i == current ? recordedOpen : true);
        unregisterWindow(i, &windows[i]);
    }
}

QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
