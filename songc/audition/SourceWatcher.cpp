/*
 * Watches the folders of the given files through one inotify descriptor and looks the names in
 * their events up in a set of absolute paths. The descriptor does not block: drain empties its
 * queue, and wait is where time is spent. changed drains once, and only after a hit alternates the
 * two until the folders are quiet.
 */
#include "songc/audition/SourceWatcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace {
// IN_CREATE also reports names that appear without being written, such as links.
constexpr std::uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_CREATE;
constexpr std::size_t kEventBufferBytes = 16 * 1024;

// Normalised, because drain compares whole strings: 'a/../b' must become the same path as 'b'. If
// the path cannot be resolved it is kept as given.
std::string absolute(const std::string& path) {
    std::error_code error;
    const auto full = std::filesystem::absolute(path, error).lexically_normal();
    return error ? path : full.string();
}
}  // namespace

SourceWatcher::SourceWatcher() {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error(std::string("cannot watch files: ") + std::strerror(errno));
}

SourceWatcher::~SourceWatcher() {
    if (fd >= 0) close(fd);
}

void SourceWatcher::watch(const std::vector<std::string>& paths) {
    files.clear();
    for (const std::string& path : paths) {
        const std::string file = absolute(path);
        files.insert(file);
        const std::string folder = std::filesystem::path(file).parent_path().string();
        bool known = false;
        // Folders stay watched from earlier calls; events for files no longer in the set are
        // dropped by name in drain.
        for (const auto& [wd, name] : folders) known = known || name == folder;
        if (known) continue;
        const int wd = inotify_add_watch(fd, folder.c_str(), kEvents);
        if (wd >= 0) folders[wd] = folder;
    }
}

bool SourceWatcher::drain() {
    alignas(inotify_event) char buffer[kEventBufferBytes];
    bool hit = false;
    for (;;) {
        const ssize_t length = read(fd, buffer, sizeof buffer);
        // An empty queue makes read fail at once, which ends the loop.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length, the name following the header. Stepping on before the checks
            // lets continue go to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto folder = folders.find(event->wd);
            // Without a name the event concerns the folder itself; an unknown descriptor comes,
            // for one, with a queue overflow.
            if (folder == folders.end() || event->len == 0) continue;
            const std::string file = folder->second + "/" + event->name;
            if (files.count(file) != 0) hit = true;
        }
    }
    return hit;
}

bool SourceWatcher::wait(int milliseconds) const {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, milliseconds) > 0 && (ready.revents & POLLIN) != 0;
}

bool SourceWatcher::changed() {
    if (!drain()) return false;
    using Clock = std::chrono::steady_clock;
    // Fixed at the first hit, so a steady stream of events cannot put the report off beyond it.
    const auto until = Clock::now() + std::chrono::milliseconds(kSettleMilliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // With 5 ms left it waits 5, not 20. An event for any file in the folders prolongs the
        // gathering, not just one for a watched file.
        if (left <= 0 || !wait(static_cast<int>(std::min<long long>(left, kQuietMilliseconds))))
            break;
        drain();
    }
    // Takes what is still queued, so that the same save is not reported again by the next call.
    drain();
    return true;
}
