// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HelpWindow.h"

#include "core/FileSystem.h"

// Turns a Windows help file name into the name of its HTML twin, reads that through the file
// system layer and shows it in one browser window that later requests reuse. Both public calls end
// in show() and differ only in the anchor: empty for the contents, "topic-3" for topic 3.
QString SystemHelpViewer::htmlFileFor(const QString& helpFile)
{
    const qsizetype dot = helpFile.lastIndexOf(u'.');
    return (dot < 0 ? helpFile : helpFile.left(dot)) + QStringLiteral(".html");
}

void SystemHelpViewer::showContents(QWidget* owner, const QString& helpFile)
{
    show(owner, helpFile, QString());
}

void SystemHelpViewer::showTopic(QWidget* owner, const QString& helpFile, int topic)
{
    show(owner, helpFile, QStringLiteral("topic-%1").arg(topic));
}

void SystemHelpViewer::show(QWidget*, const QString& helpFile, const QString& anchor)
{
    const std::optional<QByteArray> html = fileSystem().readFile(htmlFileFor(helpFile));
    if (!html)
        return; // a missing help file is not reported
    // Closing the window destroys it and nulls the QPointer, so the next request builds a new one.
    if (!window_) {
        // A window of its own: the dialogs disable the main window, never the help.
        window_ = new QTextBrowser;
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setObjectName(QStringLiteral("HelpWindow"));
        window_->setOpenLinks(true);
        window_->resize(560, 480);
    }
    window_->setHtml(QString::fromUtf8(*html));
    // Anchors are found in the loaded document, so this must follow setHtml().
    if (!anchor.isEmpty())
        window_->scrollToAnchor(anchor);
    window_->setWindowTitle(window_->documentTitle());
    window_->show();
    window_->raise();
    window_->activateWindow();
}
