#pragma once
// Work done before anything is heard or written (the rendering before a range): asks at every
// step whether to stop, and once the work has taken half a second shows on stderr, when that is
// a terminal, one line saying what is being done and how far it has got. The line is ended when
// the work is over.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class WorkProgress {
public:
    static constexpr double kQuietSeconds = 0.5;
    static constexpr double kRedrawSeconds = 0.1;

    // what: "rendering the 1:23.45 before the range"; stopRequested may be empty.
    WorkProgress(std::string what, std::function<bool()> stopRequested);
    WorkProgress(const WorkProgress&) = delete;
    WorkProgress& operator=(const WorkProgress&) = delete;
    ~WorkProgress();

    // One step: done of total units. False once a stop has been requested.
    bool update(std::int64_t done, std::int64_t total);

    // The progress line: "\rsongc: WHAT: 42%".
    static std::string line(const std::string& what, std::int64_t done, std::int64_t total);

private:
    using Clock = std::chrono::steady_clock;

    std::string what;
    std::function<bool()> stopRequested;
    bool terminal;
    Clock::time_point started = Clock::now();
    Clock::time_point drawn{};
    bool shown = false;
};
