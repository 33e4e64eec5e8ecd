// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/Services.h"

#include <QPointer>
#include <QTextBrowser>

// Shows the HTML help that stands beside the Windows help file name ("zephlogo.hlp" is
// read from "zephlogo.html"); topic n is the anchor "topic-n".
class SystemHelpViewer : public HelpViewer {
public:
    void showContents(QWidget* owner, const QString& helpFile) override;
    void showTopic(QWidget* owner, const QString& helpFile, int topic) override;

    static QString htmlFileFor(const QString& helpFile);

private:
    void show(QWidget* owner, const QString& helpFile, const QString& anchor);

    QPointer<QTextBrowser> window_;
};
