// SPDX-License-Identifier: GPL-3.0-or-later
// A plain Qt Core program, which bench_maker times the maker's help and check against: the
// application object and a line of output.
#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fputs(qPrintable(QStringLiteral("Usage: a plain Qt Core program\n")), stdout);
    return 0;
}
