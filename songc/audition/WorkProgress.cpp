/*
 * Each step first asks whether to stop, then redraws one line on stderr at a limited rate. The
 * destructor ends that line only if one was drawn.
 */
#include "songc/audition/WorkProgress.h"

#include <unistd.h>

#include <cstdio>

WorkProgress::WorkProgress(std::string what, std::function<bool()> stopRequested)
    : what(std::move(what)),
      stopRequested(std::move(stopRequested)),
      terminal(isatty(STDERR_FILENO) != 0) {}

WorkProgress::~WorkProgress() {
    if (shown) std::fputs("\n", stderr);
}

std::string WorkProgress::line(const std::string& what, std::int64_t done, std::int64_t total) {
    // Multiplied before dividing, so 1 of 3 gives 33 and not 0; a total of 0 counts as finished.
    const long percent =
        total > 0 ? static_cast<long>(100 * done / total) : 100;  // whole percents, rounded down
    return "\rsongc: " + what + ": " + std::to_string(percent) + "%";
}

bool WorkProgress::update(std::int64_t done, std::int64_t total) {
    // Asked before the terminal check, so that a stop also works with stderr redirected.
    if (stopRequested && stopRequested()) return false;
    if (!terminal) return true;
    const Clock::time_point now = Clock::now();
    if (std::chrono::duration<double>(now - started).count() < kQuietSeconds) return true;
    if (shown && std::chrono::duration<double>(now - drawn).count() < kRedrawSeconds) return true;
    std::fputs(line(what, done, total).c_str(), stderr);
    std::fflush(stderr);
    shown = true;
    drawn = now;
    return true;
}
