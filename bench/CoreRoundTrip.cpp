// How long a cache line takes to go from one core to another and back: two threads, pinned to
// the cores given, hand a counter back and forth through one cache line. Between cores that
// share a last-level cache a round trip takes about 100 ns or less; between cores that do not
// (other chiplets or sockets), several times that. Every block a bus reads from a track rendered on
// the other core pays such trips, so this bounds what render threads can gain by sharing a song.
// Usage: songsynth_core_round_trip [first core] [second core]
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr int kTrips = 1000000;

alignas(64) std::atomic<int> counter{0};

bool pin(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int first = argc > 1 ? std::atoi(argv[1]) : 0;
    const int second = argc > 2 ? std::atoi(argv[2]) : 1;
    bool pinned = true;
    std::thread other([&] {
        if (!pin(second)) pinned = false;
        for (int i = 0; i < kTrips; ++i) {
            while (counter.load(std::memory_order_acquire) != 2 * i + 1) {
            }
            counter.store(2 * i + 2, std::memory_order_release);
        }
    });
    if (!pin(first)) pinned = false;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i) {
        counter.store(2 * i + 1, std::memory_order_release);
        while (counter.load(std::memory_order_acquire) != 2 * i + 2) {
        }
    }
    const auto end = std::chrono::steady_clock::now();
    other.join();
    if (!pinned) {
        std::fprintf(stderr, "songsynth_core_round_trip: cannot pin threads to cores %d and %d\n",
                     first, second);
        return 1;
    }
    const double nanos = std::chrono::duration<double, std::nano>(end - start).count() / kTrips;
    std::printf("cores %d and %d: a cache line's round trip takes %.0f ns\n", first, second, nanos);
    return 0;
}
