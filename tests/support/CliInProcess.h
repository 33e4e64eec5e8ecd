// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// zephlogo-cli run in the test's own process, so that a file step can be made to fail.

#include "cli/Cli.h"
#include "hostfs/HostFileSystem.h"
#include "hostfs/files/FaultInjector.h"
#include "support/Fixture.h"

#include <QDir>

#include <memory>

struct InProcessRun {
    int exit = -1;
    int steps = 0; // the file steps reached
};

// zephlogo-cli with these arguments on the world's drive map, the n-th file step failing
// (none: 0).
inline InProcessRun runCliFailing(Fixture& w, const QStringList& args, int failing)
{
    const QString here = QDir::currentPath();
    std::unique_ptr<HostFileSystem> files;
    CliHost host;
    host.defaultProgramDir = w.programDir();
    host.unusableProgramDir = [](const QString&) { return std::optional<QString>(); };
    host.openFiles = [&](const QString& dir, const QList<GivenDrive>&) {
        files = std::make_unique<HostFileSystem>(DriveMap(w.dosdevices()), dir);
        setFileSystem(files.get());
    };
    auto seen = std::make_shared<int>(0);
    setFaultInjector([seen, failing](FileStep, const QString&) { return ++*seen == failing; });
    InProcessRun run;
    run.exit = Cli(host).run(QStringList{QStringLiteral("zephlogo-cli"), QStringLiteral("--program-dir"),
                                         w.programDir(), QStringLiteral("--quiet")} +
                             args);
    setFaultInjector(nullptr);
    setFileSystem(&w.files());
    QDir::setCurrent(here);
    run.steps = *seen;
    return run;
}
