// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostfs/diskfile/OpenWatch.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

// Reports which of a fixed set of files other processes have opened, through a fanotify group. The
// constructor marks each descriptor's file and keeps its kernel handle; since() drains the queued
// events and matches them to those handles through whichHandle(). Entry i of handles_ and of the
// result both belong to fds[i]. If setup fails for one file, nothing is watched and since()
// returns false.
OpenWatch::OpenWatch(const std::vector<int>& fds)
{
    // Unprivileged fanotify names files by their handles.
    notify_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY);
    for (size_t i = 0; notify_ >= 0 && i < fds.size(); ++i) {
        alignas(file_handle) char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
        auto* h = reinterpret_cast<file_handle*>(buffer);
        h->handle_bytes = MAX_HANDLE_SZ;
        int mount = 0;
        // The very file open here, whatever its name leads to now.
        if (::name_to_handle_at(fds[i], "", h, &mount, AT_EMPTY_PATH) != 0 ||
            ::fanotify_mark(notify_, FAN_MARK_ADD, FAN_OPEN, fds[i], nullptr) != 0) {
            ::close(notify_);
            notify_ = -1;
            handles_.clear();
            break;
        }
        // Cut to the bytes the kernel filled in: whichHandle() compares stored handles as
        // prefixes, and the buffer's unused tail would defeat the match.
        handles_.push_back(QByteArray(buffer, qsizetype(sizeof(file_handle) + h->handle_bytes)));
    }
}

namespace {
// Which of `handles` the event's information records, from `info` up to `next` in `buffer`,
// name; -1 for none.
qsizetype whichHandle(const std::vector<QByteArray>& handles, const char* buffer, ssize_t info, ssize_t next)
{
    qsizetype which = -1;
    while (info + ssize_t(sizeof(fanotify_event_info_fid)) <= next) {
        fanotify_event_info_header h{};
        std::memcpy(&h, buffer + info, sizeof h);
        // A length of 0 would keep the loop in place forever.
        if (h.len < sizeof h || info + ssize_t(h.len) > next)
            break;
        if (h.info_type == FAN_EVENT_INFO_TYPE_FID && h.len > sizeof(fanotify_event_info_fid)) {
            const QByteArray handle(buffer + info + sizeof(fanotify_event_info_fid),
                                    qsizetype(h.len - sizeof(fanotify_event_info_fid)));
            for (size_t i = 0; i < handles.size(); ++i) {
                // A prefix match, because the kernel pads records to 4 bytes: an 18-byte handle
                // after the 12 bytes before it makes 30, padded to 32, so 20 bytes arrive here.
                if (handle.startsWith(handles[i]))
                    which = qsizetype(i);
            }
        }
        info += h.len;
    }
    return which;
}
} // namespace

OpenWatch::~OpenWatch()
{
    if (notify_ >= 0)
        ::close(notify_);
}

// True only if the queue was read until empty and each event of another process was matched to a
// file. Reading consumes the events, so a second call does not repeat them.
bool OpenWatch::since(pid_t ours, std::vector<Opens>& opens) const
{
    opens.assign(handles_.size(), {});
    if (notify_ < 0)
        return false;
    bool known = true;
    char buffer[16384];
    const pid_t self = ::getpid();
    for (;;) {
        const ssize_t n = ::read(notify_, buffer, sizeof buffer);
        if (n < 0)
            return known && errno == EAGAIN;
        // Records follow each other at any offset: each is copied out before it is read.
        for (ssize_t at = 0; at + ssize_t(sizeof(fanotify_event_metadata)) <= n;) {
            fanotify_event_metadata m{};
            std::memcpy(&m, buffer + at, sizeof m);
            if (m.event_len < sizeof m || at + ssize_t(m.event_len) > n)
                return false;
            const ssize_t next = at + ssize_t(m.event_len);
            if (m.fd >= 0)
                ::close(m.fd);
            // An overflow means events were dropped, so the result is false, but reading goes on
            // to empty the queue.
            if (m.vers != FANOTIFY_METADATA_VERSION || (m.mask & FAN_Q_OVERFLOW)) {
                known = false;
            } else if (m.pid != self) {
                // A listener without privileges gets pid 0 for other processes, so such opens,
                // perhaps by `ours`, are only counted.
                const qsizetype which = whichHandle(handles_, buffer, at + m.metadata_len, next);
                if (which < 0)
                    known = false;
                else if (m.pid == 0)
                    ++opens[size_t(which)].unnamed;
                else if (m.pid != ours)
                    opens[size_t(which)].other = true;
            }
            at = next;
        }
    }
}
