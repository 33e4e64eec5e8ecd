// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/process/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdint>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// The kernel's Landlock interface, spelled out here: the system's headers may be older than
// the kernel.
constexpr unsigned CreateRulesetVersion = 1U << 0;
constexpr int RulePathBeneath = 1;

constexpr uint64_t Execute = 1ULL << 0;
constexpr uint64_t WriteFile = 1ULL << 1;
constexpr uint64_t ReadFile = 1ULL << 2;
constexpr uint64_t ReadDir = 1ULL << 3;
// Bits 0 to 12, all the file rights of the first version.
constexpr uint64_t Abi1 = (1ULL << 13) - 1; // execute .. make_sym
constexpr uint64_t Refer = 1ULL << 13;      // ABI 2
constexpr uint64_t Truncate = 1ULL << 14;   // ABI 3
constexpr uint64_t IoctlDev = 1ULL << 15;   // ABI 5
constexpr uint64_t NetBindTcp = 1ULL << 0;  // ABI 4
constexpr uint64_t NetConnectTcp = 1ULL << 1;
constexpr uint64_t ScopeAbstractUnix = 1ULL << 0; // ABI 6
constexpr uint64_t ScopeSignal = 1ULL << 1;

// The kernel reads this by layout: later versions appended fields, so the order is fixed and the
// constructor passes only the length that the running version knows.
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

// Packed to 12 bytes, as the kernel declares it.
struct __attribute__((packed)) PathBeneathAttr {
    uint64_t allowedAccess;
    int32_t parentFd;
};

long abi()
{
#ifdef SYS_landlock_create_ruleset
    // Asked once per process; negative when the kernel lacks Landlock or has it switched off.
    static const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    return version;
#else
    return -1;
#endif
}

bool addRule(int ruleset, const QString& path, uint64_t access)
{
    // O_PATH names the file without opening it for reading. A path that does not exist yields
    // false, which the constructor ignores, so a system without /lib32 simply gets no rule for it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat s {};
    const bool isDir = ::fstat(fd, &s) == 0 && S_ISDIR(s.st_mode);
    // A file takes only the rights that concern files.
    PathBeneathAttr rule{isDir ? access : access & (Execute | WriteFile | ReadFile | Truncate | IoctlDev),
                         fd};
    // The kernel refuses a rule that grants nothing, so an empty mask is not submitted.
    const bool added =
        rule.allowedAccess != 0 && syscall(SYS_landlock_add_rule, ruleset, RulePathBeneath, &rule, 0) == 0;
    ::close(fd);
    return added;
}
} // namespace

bool Sandbox::available()
{
    return abi() >= 1;
}

Sandbox::Sandbox(const QStringList& readable, const QString& program)
{
    const long version = abi();
    if (version < 1)
        return;
    // Every right handled here is denied unless a rule grants it. Rights newer than the kernel
    // would make it refuse the ruleset, hence the steps by version.
    uint64_t fs = Abi1;
    if (version >= 2)
        fs |= Refer;
    if (version >= 3)
        fs |= Truncate;
    if (version >= 5)
        fs |= IoctlDev;
    // No rule grants a port, so from version 4 on TCP bind and connect are denied altogether.
    RulesetAttr attr{fs, version >= 4 ? NetBindTcp | NetConnectTcp : 0,
                     version >= 6 ? ScopeAbstractUnix | ScopeSignal : 0};
    // Gives 8, 16 or 24 bytes; version 4, for example, takes the first two fields.
    const size_t size = version >= 6   ? sizeof(RulesetAttr)
                        : version >= 4 ? 2 * sizeof(uint64_t)
                                       : sizeof(uint64_t);
    ruleset_ = int(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset_ < 0)
        return;
    const uint64_t run = Execute | ReadFile | ReadDir;
    for (const char* system :
         {"/usr", "/lib", "/lib64", "/lib32", "/libx32", "/bin", "/sbin", "/etc", "/opt"})
        addRule(ruleset_, QString::fromLatin1(system), run);
    // A tool found elsewhere (a QEMU of its own under the user's home) runs from its tree.
    const QString found = QStandardPaths::findExecutable(program);
    if (!found.isEmpty()) {
        // Links are resolved first, then one level is climbed: /home/u/qemu/bin/tool allows
        // /home/u/qemu, which covers libraries beside bin.
        QDir tree = QFileInfo(QFileInfo(found).canonicalFilePath()).dir();
        tree.cdUp();
        addRule(ruleset_, tree.path(), run);
    }
    addRule(ruleset_, QStringLiteral("/dev/null"), ReadFile | WriteFile);
    // Without Execute, so these files can be read but not run.
    for (const QString& path : readable)
        addRule(ruleset_, path, ReadFile | ReadDir);
}

// Closing the descriptor does not lift the rules from a child that has entered them.
Sandbox::~Sandbox()
{
    if (ruleset_ >= 0)
        ::close(ruleset_);
}

// The order matters: without no_new_privs the kernel refuses an unprivileged caller. Both settings
// are irrevocable and survive exec.
bool Sandbox::enter(int ruleset)
{
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
}
