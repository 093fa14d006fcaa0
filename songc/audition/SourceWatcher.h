#pragma once
// Tells when files change, through inotify. Editors often save by writing a new file and
// renaming it over the old one, so the folders are watched and their events matched by name:
// a file that is written and closed, moved into place or deleted counts as changed.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class SourceWatcher {
public:
    // A save often comes as several events (write, rename, touch of a sample): after the first
    // one, events are gathered until none has come for kQuietMilliseconds, but for no longer
    // than kSettleMilliseconds, and reported as one change.
    static constexpr int kQuietMilliseconds = 20;
    static constexpr int kSettleMilliseconds = 100;

    // std::runtime_error when inotify is not available.
    SourceWatcher();
    SourceWatcher(const SourceWatcher&) = delete;
    SourceWatcher& operator=(const SourceWatcher&) = delete;
    ~SourceWatcher();

    // Watches these files from now on (in place of the previous set). A folder that cannot be
    // watched is skipped: its files are then only picked up with the others.
    void watch(const std::vector<std::string>& files);
    // True when a watched file has changed since the previous call; does not wait unless one
    // has, and then at most kSettleMilliseconds.
    bool changed();

private:
    bool drain();
    // Whether an event arrives within milliseconds.
    bool wait(int milliseconds) const;

    int fd = -1;
    std::map<int, std::string> folders;  // watch descriptor -> folder
    std::set<std::string> files;         // absolute paths
};
