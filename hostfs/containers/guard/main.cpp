// SPDX-License-Identifier: GPL-3.0-or-later
// zephlogo-guard: keeps one qemu-storage-daemon export of a disk for the program that started
// it, and takes it all down once that program is gone, however it went.
//
//   zephlogo-guard PROGRAM-PID MARK-FD TMPDIR START-MS -- DAEMON ARGS...
//
// MARK-FD is the disk, open and marked by the program as a ZEPHLOGO's (an OFD lock), handed
// over so that the mark lasts as long as the export.
// An argument holding @MOUNTPOINT@ gets the mount point there, written as a JSON string's
// contents. Standard input is the program's end of a pipe: its end of file (the program
// closed it, or died) means stop. Standard output gets one line: "ready PID PATH" (the daemon's
// process and the raw data as the program reaches them) or "failed", then what the daemon
// said.
//
// Beside the raw data lies the lease, an empty file: every tool of the program that reaches the
// raw data holds a shared flock() on an open of it of its own, from its fork to its end.
// Stopping after the program's death waits, bounded, until the lease can be had whole (mtools
// outlives a killed program and finishes its write), then stops the daemon, takes down the
// mount and the temporary folder, and lets go of the disk.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr int WritersMs = 30000;
constexpr int DaemonStopMs = 2000;

pid_t program = 0;
pid_t daemonPid = 0;
std::string dir;
std::string mountpoint;
std::string lease;
bool ownNamespace = false;
int markFd = -1;
bool toldIdle = false; // the program said that none of its tools still writes

long long nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string readSmall(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 22))
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// /proc's mountinfo writes blanks and backslashes of a mount point as octal escapes.
std::string escapedMountpoint()
{
    std::string out;
    for (const char c : mountpoint) {
        if (c == ' ')
            out += "\\040";
        else if (c == '\t')
            out += "\\011";
        else if (c == '\n')
            out += "\\012";
        else if (c == '\\')
            out += "\\134";
        else
            out += c;
    }
    return out;
}

bool mountedIn(pid_t pid)
{
    const std::string info = readSmall("/proc/" + std::to_string(pid) + "/mountinfo");
    const std::string wanted = " " + escapedMountpoint() + " ";
    size_t at = 0;
    while ((at = info.find(wanted, at)) != std::string::npos) {
        // Field 5 is the mount point: four fields before it on its line.
        const size_t line = info.rfind('\n', at);
        const std::string before = info.substr(line == std::string::npos ? 0 : line + 1,
                                               at - (line == std::string::npos ? 0 : line + 1));
        int blanks = 0;
        for (const char c : before)
            blanks += c == ' ';
        if (blanks == 3)
            return true;
        at += wanted.size();
    }
    return false;
}

std::string jsonEscaped(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool reaped(pid_t pid, int waitMs)
{
    // Woken by its end through a pidfd, where the kernel gives one; else looked at each ms.
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    const long long end = nowMs() + waitMs;
    bool gone = false;
    for (;;) {
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            gone = true;
            break;
        }
        const long long left = end - nowMs();
        if (left <= 0)
            break;
        pollfd p{pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&p, 1, int(left < 1000 ? left : 1000)) < 0)
            usleep(1000);
    }
    if (pidfd >= 0)
        close(pidfd);
    return gone;
}

// No tool of the program's may still write the raw data: nobody else holds the lease. Once the
// program is gone no new holder can come, and ours is kept until we exit.
bool leaseTaken()
{
    static int own = -1;
    if (own < 0)
        own = open(lease.c_str(), O_RDONLY | O_CLOEXEC);
    return own < 0 || flock(own, LOCK_EX | LOCK_NB) == 0;
}

// Starts `command` with its standard streams on /dev/null, standard error on `err` when one is
// given, and no signal blocked; with `dieWith`, it gets that signal once we are gone. Should it
// not start, `missing` is what it says.
pid_t start(const std::vector<std::string>& command, int err, int dieWith, const char* missing)
{
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (dieWith) {
        prctl(PR_SET_PDEATHSIG, dieWith);
        if (getppid() != self)
            _exit(127);
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err >= 0 ? err : null, 2);
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv.data());
    if (missing)
        (void)!write(2, missing, std::strlen(missing));
    _exit(127);
}

// Asks the child to end with `ask` (none: waits for its own end), waits at most `waitMs`, and
// kills it when it has not ended by then.
void stop(pid_t pid, int ask, int waitMs)
{
    if (pid <= 0)
        return;
    if (ask)
        kill(pid, ask);
    if (!reaped(pid, waitMs)) {
        kill(pid, SIGKILL);
        reaped(pid, 1000);
    }
}

void run(const std::vector<std::string>& command, int waitMs)
{
    stop(start(command, -1, 0, nullptr), 0, waitMs);
}

// The daemon stopped, the mount down, the folder gone; the disk is free once we exit.
void takeDown(bool waitForWriters)
{
    const bool mounted = daemonPid > 0 && mountedIn(daemonPid);
    if (waitForWriters && mounted) {
        const long long end = nowMs() + WritersMs;
        while (!leaseTaken() && nowMs() < end)
            usleep(20000);
    }
    // QEMU unmounts and closes the disk on SIGTERM.
    stop(daemonPid, SIGTERM, DaemonStopMs);
    if (!mountpoint.empty() && mountedIn(getpid())) {
        if (ownNamespace)
            umount2(mountpoint.c_str(), MNT_DETACH);
        else
            run({"fusermount3", "-u", "-z", mountpoint}, 2000);
    }
    if (!mountpoint.empty())
        unlink(mountpoint.c_str());
    if (!lease.empty())
        unlink(lease.c_str());
    if (!dir.empty())
        rmdir(dir.c_str());
    if (markFd >= 0)
        close(markFd);
}

// Closes every descriptor but the standard ones, the mark's and `keep`.
void closeHandedOver(int keep)
{
    std::vector<int> open;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (*end == '\0' && e->d_name[0] != '\0' && fd > 2 && fd != own && fd != markFd && fd != keep)
                open.push_back(int(fd));
        }
        closedir(d);
    }
    for (const int fd : open)
        close(fd);
}

bool programGone()
{
    return getppid() != program;
}

// Our folder under `tmp`, with the empty file the daemon mounts over and the lease; on failure
// "nofolder" is said.
bool makeFolder(const std::string& tmp)
{
    std::string made = tmp + "/zephlogo-qemu-" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> name(made.begin(), made.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
        writeAll(1, "nofolder " + tmp + "\n" + std::strerror(errno) + "\n");
        return false;
    }
    dir = name.data();
    mountpoint = dir + "/raw";
    const int point = open(mountpoint.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    const int leaseFile =
        point < 0 ? -1 : open((dir + "/lease").c_str(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0600);
    if (leaseFile >= 0)
        lease = dir + "/lease";
    if (leaseFile < 0 || mountpoint.find('\n') != std::string::npos) {
        writeAll(1, "nofolder " + dir + "\n" + std::strerror(errno) + "\n");
        for (const int fd : {point, leaseFile})
            if (fd >= 0)
                close(fd);
        takeDown(false);
        return false;
    }
    close(point);
    close(leaseFile);
    return true;
}

// The program's requests and death, and what the daemon says, taken in turn.
struct Listener {
    sigset_t handled;
    int err = -1; // the daemon's standard error
    bool errOpen = true;
    std::string said;
    bool stop = false;

    void listen(int timeoutMs)
    {
        pollfd fds[2] = {{0, POLLIN, 0}, {err, POLLIN, 0}};
        if (poll(fds, errOpen ? 2 : 1, timeoutMs) > 0) {
            char buffer[4096];
            if (fds[0].revents) {
                const ssize_t n = read(0, buffer, sizeof buffer);
                if (n > 0)
                    toldIdle = true;
                else
                    stop = true; // the program closed its end, or is gone
            }
            if (errOpen && fds[1].revents) {
                const ssize_t n = read(err, buffer, sizeof buffer);
                if (n <= 0)
                    errOpen = false;
                else if (said.size() < 16384)
                    said.append(buffer, size_t(n));
            }
        }
        const timespec none{0, 0};
        int s;
        while ((s = sigtimedwait(&handled, nullptr, &none)) > 0) {
            // The death signal also comes when the thread that started us ends; only a new
            // parent says that the program is gone.
            if (s == SIGTERM || s == SIGINT || s == SIGHUP || (s == SIGUSR1 && programGone()))
                stop = true;
        }
        if (programGone())
            stop = true;
    }
};

// The daemon's export is there within `startMs`; else "timeout" or "failed" is said, with the
// daemon's words, unless the program asked us to stop.
bool awaitReady(Listener& l, int startMs)
{
    const long long end = nowMs() + startMs;
    while (!l.stop) {
        l.listen(1);
        if (waitpid(daemonPid, nullptr, WNOHANG) == daemonPid) {
            daemonPid = 0;
            break;
        }
        if (mountedIn(daemonPid))
            return true;
        if (nowMs() >= end)
            break;
    }
    // What the daemon said on its way out.
    if (daemonPid == 0)
        while (l.errOpen)
            l.listen(50);
    if (!l.stop)
        writeAll(1, (daemonPid ? "timeout\n" : "failed\n") + l.said);
    return false;
}

// The daemon's command line, the mount point where @MOUNTPOINT@ stands.
std::vector<std::string> daemonCommand(int argc, char** argv)
{
    std::vector<std::string> command;
    for (int i = 6; i < argc; ++i) {
        std::string a = argv[i];
        const size_t at = a.find("@MOUNTPOINT@");
        if (at != std::string::npos)
            a.replace(at, 12, jsonEscaped(mountpoint));
        command.push_back(a);
    }
    return command;
}

// The program's death and our stop requests, taken in turn by the listener.
void takeSignals(Listener& l)
{
    sigemptyset(&l.handled);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD, SIGPIPE})
        sigaddset(&l.handled, s);
    sigprocmask(SIG_BLOCK, &l.handled, nullptr);
}

// The daemon started with its standard error to the listener, and the disk's files, handed
// over open for it, closed here: only it keeps them. False when it could not be started.
bool startDaemon(Listener& l, int argc, char** argv)
{
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return false;
    daemonPid = start(daemonCommand(argc, argv), errPipe[1], SIGTERM,
                      "cannot start qemu-storage-daemon: install qemu-system-common\n");
    close(errPipe[1]);
    l.err = errPipe[0];
    closeHandedOver(errPipe[0]);
    if (daemonPid < 0) {
        daemonPid = 0;
        return false;
    }
    return true;
}

// Says where the export is, then keeps it until told to stop or the daemon goes.
void serve(Listener& l)
{
    const std::string raw =
        ownNamespace ? "/proc/" + std::to_string(daemonPid) + "/root" + mountpoint : mountpoint;
    if (!writeAll(1, "ready " + std::to_string(daemonPid) + " " + raw + "\n"))
        l.stop = true;
    close(1);
    open("/dev/null", O_WRONLY);
    while (!l.stop) {
        l.listen(250);
        if (waitpid(daemonPid, nullptr, WNOHANG) == daemonPid) {
            daemonPid = 0; // it went by itself: nothing to wait for
            break;
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[5], "--") != 0)
        return 2;
    program = pid_t(std::atol(argv[1]));
    markFd = std::atoi(argv[2]);
    const std::string tmp = argv[3];
    const int startMs = std::atoi(argv[4]);

    Listener l;
    takeSignals(l);
    if (programGone())
        return 1;

    if (markFd <= 2 || fcntl(markFd, F_SETFD, FD_CLOEXEC) != 0)
        return 2;
    // A mount namespace of our own where the system allows it: the mount is seen by nobody
    // else and goes with the last of us.
    ownNamespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!makeFolder(tmp))
        return 1;
    if (!startDaemon(l, argc, argv) || !awaitReady(l, startMs)) {
        takeDown(false);
        return 1;
    }
    serve(l);
    // After the program's death its tools may still be writing; when it asked, none is.
    takeDown(!toldIdle || programGone());
    return 0;
}
