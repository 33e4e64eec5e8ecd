// SPDX-License-Identifier: GPL-3.0-or-later
#include "windows/V_R_INFO/V_R_Info.h"

#include "ui/Toolkit.h"

// Lays out the program's name, version and credits as fixed labels, with one button that leads
// back to the main window. The constructor does nearly all the work: it places the labels, draws a
// frame around the upper block and calls Form_Load last, because that gives the focus to Command1,
// which must exist by then. No settings or shared state are read or changed here.
V_R_Info::V_R_Info(QWidget* mainWindow, CurrentLogoView&)
    : DialogWindow(mainWindow, VersionWindow, 4920, 3195)
{
    setObjectName(QStringLiteral("V_R_Info"));
    setWindowTitle(QStringLiteral("バージョン情報"));
    allowResizing();
    QWidget* c = client();
    // The background panel for the title block. It is created first because later siblings are
    // stacked above earlier ones in Qt; created last, it would cover the labels placed on it.
    Label7 = makeLabel(c, QStringLiteral("Label7"), QString(), 120, 120, 4695, 1095, PaleGrey);
    Label1[0] = makeLabel(c, indexedName(QStringLiteral("Label1"), 0), QStringLiteral("ゆめいろの"), 240, 240,
                          2415, 255);
    Label1[1] = makeLabel(c, indexedName(QStringLiteral("Label1"), 1),
                          QStringLiteral("Windows95起動／終了ロゴインストーラ"), 240, 480, 4695, 255);
    Label2 =
        makeLabel(c, QStringLiteral("Label2"), QStringLiteral("ZEPHLOGO   Ver 1.00"), 240, 840, 3135, 375);
    for (QLabel* label : {Label1[0], Label1[1], Label2})
        label->setFont(systemFont());
    Label6 = makeLabel(c, QStringLiteral("Label6"), QStringLiteral("(ﾌﾘｰｿﾌﾄｳｪｱ)"), 2880, 840, 1335, 375);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Label3 = makeLabel(c, QStringLiteral("Label3"), QStringLiteral("Copyright (C) 2026 ZEPHLOGO 開発チーム"),
                       120, 1320, 4695, 255, LightGrey);
    Label4[0] = makeLabel(c, indexedName(QStringLiteral("Label4"), 0),
                          QStringLiteral("企画・プログラム：ゆめいろ工房"), 120, 1680, 2895, 255);
    Label4[1] = makeLabel(c, indexedName(QStringLiteral("Label4"), 1),
                          QStringLiteral("ロゴデザイン：ゆめいろ工房の仲間たち"), 120, 1920, 3975, 255);
    Label5 = makeLabel(c, QStringLiteral("Label5"), QStringLiteral("ご意見・ご感想お待ちしてます"), 2280,
                       2280, 2655, 375);
    Command1 = place(new QPushButton(QStringLiteral("閉じる"), c), QStringLiteral("Command1"), 1200, 2640,
                     2535, 495);
    connect(Command1, &QPushButton::clicked, this, &V_R_Info::Command1_Click);

    // Black along the top and left and white along the bottom and right make the panel look
    // sunken. The ends at 4800 and 1200 lie just inside the panel's own edges, 120 + 4695 = 4815
    // and 120 + 1095 = 1215.
    makeLine(c, QStringLiteral("Line1"), 120, 120, 4800, 120, Black);
    makeLine(c, QStringLiteral("Line2"), 120, 120, 120, 1200, Black);
    makeLine(c, QStringLiteral("Line3"), 120, 1200, 4800, 1200, White);
    makeLine(c, QStringLiteral("Line4"), 4800, 120, 4800, 1200, White);
    Form_Load();
}

void V_R_Info::Form_Load()
{
    openDialog(false);
    Command1->setFocus();
}

void V_R_Info::Command1_Click()
{
    showMainAndClose();
}
