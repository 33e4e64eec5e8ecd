// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The main window: the installed logos, the catalogue previews, the menus and help.

#include "core/LogoPaths.h"
#include "core/SharedState.h"
#include "ui/Toolkit.h"
#include "ui/Window.h"
#include "windows/FORM1/CatalogueLoader.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <array>
#include <memory>
#include <thread>
#include <vector>

inline const QString HelpFile = QStringLiteral("zephlogo.hlp");

// The main window: the installed logos above, the catalogue below.
class Form1 : public FixedWindow, public CurrentLogoView {
    Q_OBJECT
public:
    Form1();
    ~Form1() override;

    // Creates the main window if needed, runs its opening sequence and shows it.
    static void open();
    static Form1* instance();

    // The opening sequence; false when the program ended during it.
    bool Form_Load();

    void showCurrentLogo(int kind, const QString& path) override;

    // The catalogue part of the opening sequence: list, sort, cache, previews, titles; false
    // when there is no catalogue and the program ended. The cache holds the first previews
    // when it returns; the others are read once the window has been drawn.
    bool LoadCatalogue();
    // Waits for the rest of the previews and puts them in the cache; done at once after the
    // first paint, and before anything shows an entry from the cache.
    void fillCache();

    std::array<QLabel*, 2> Label3{};
    QLabel* Label1 = nullptr;
    std::array<PictureBox*, 3> Image1{};
    std::array<QLabel*, 3> none0{};
    QLabel* Label2 = nullptr;
    std::array<PictureBox*, 3> Image2{};
    std::array<QLabel*, 3> N_c{};
    QScrollBar* HScroll1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* S_help = nullptr;
    std::array<PictureBox*, MaxLogos> SaveCG{};
    QTimer* Timer1 = nullptr;

    QMenu* menuFile = nullptr;
    QMenu* menuEnv = nullptr;
    QMenu* menuH = nullptr;
    QAction* menuExit = nullptr;
    QAction* menuBkup = nullptr;
    QAction* menuChdrv = nullptr;
    QAction* menuChdir = nullptr;
    std::array<QAction*, 1> menuHelp{};
    QAction* menuVer = nullptr;

    void Command1_Click();
    void Command2_Click();
    void menuExit_Click();
    void menuBkup_Click();
    void menuChdrv_Click();
    void menuChdir_Click();
    void menuHelp_Click(int index);
    void menuVer_Click();
    void Form_HelpKey();
    void Form_MouseMove();
    void HScroll1_Change();
    void HScroll1_GotFocus();
    void N_c_Click(int k);
    void N_c_MouseMove(int k, double x, double y);
    void S_help_MouseMove();
    void Label3_Click(int k);
    void none0_Click(int k);
    void Timer1_Timer();
    void HideTitle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct LogoReading;
    // Reads the installed logos, and what the disks they are on allow, off the GUI thread.
    void startReadingLogos();
    // Shows the logos read, unless shown already, and once the reasons a disk cannot be used.
    void logosRead(const std::shared_ptr<LogoReading>& reading);
    // Starts reading the catalogue off the GUI thread.
    void startCatalogue();
    // The first `count` hidden cache boxes, those not built yet.
    void buildCache(int count);
    void buildControls();
    void buildLines();
    void buildMenus();

    CatalogueLoader catalogue_;
    std::shared_ptr<LogoReading> reading_;
    std::vector<std::thread> readers_; // joined when the window goes
    bool restReleased_ = false;
    bool cacheFilled_ = false;
};
