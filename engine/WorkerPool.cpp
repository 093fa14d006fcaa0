/*
 * Runs a job on the calling thread and a fixed set of workers, handing it over through atomic
 * counters alone. run fills in the job's plain fields and then publishes a new generation; work
 * wakes on that change, runs the job if its index takes part, and counts pending down until run
 * can return. Threads inside a job meet at barrier, which has its own arrival count and round
 * number. Each of these waits goes through awaitChange, so the poll time governs them alike.
 */
#include "engine/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "devices/DspContext.h"
#include "engine/SpinPause.h"

namespace {

// Pauses between two looks at the clock.
constexpr int kPausesPerLook = 16;

// Waits until value differs from seen: polls first, then sleeps on the atomic.
template <typename T>
void awaitChange(const std::atomic<T>& value, T seen, std::chrono::microseconds pollTime) {
    const auto poll = [&] {
        for (int i = 0; i < kPausesPerLook; ++i) {
            if (value.load(std::memory_order_acquire) != seen) return true;
            spinPause();
        }
        return false;
    };
    // A first round without the clock: a change that comes at once costs no time lookup.
    if (poll()) return;
    const auto until = std::chrono::steady_clock::now() + pollTime;
    do {
        if (poll()) return;
    } while (std::chrono::steady_clock::now() < until);
    while (value.load(std::memory_order_acquire) == seen)
        value.wait(seen, std::memory_order_acquire);
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
    // The thread count must fit below kJobStep in the generation's low bits, hence at most 511.
    threads = std::clamp(threads, 1, static_cast<int>(kJobStep) - 1);
    workers.reserve(static_cast<std::size_t>(threads - 1));
    for (int k = 1; k < threads; ++k) {
        try {
            workers.emplace_back(&WorkerPool::work, this, k);
        } catch (const std::system_error&) {
            break;  // run with the threads that started
        }
    }
    active = size();
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores != 0 && static_cast<unsigned>(size()) > cores) poll.store(0);
}

void WorkerPool::setActiveThreads(int threads) { active = std::clamp(threads, 1, size()); }

// Clamps before narrowing to int; a thread already waiting keeps the time it started with.
void WorkerPool::setPollTime(std::chrono::microseconds time) {
    poll.store(
        static_cast<int>(std::clamp<std::chrono::microseconds::rep>(time.count(), 0, 1000000)),
        std::memory_order_relaxed);
}

std::chrono::microseconds WorkerPool::pollTime() const {
    return std::chrono::microseconds(poll.load(std::memory_order_relaxed));
}

WorkerPool::~WorkerPool() {
    stopping.store(true, std::memory_order_release);
    // Stopping is stored first, so a worker that sees this new generation also sees the flag.
    generation.fetch_add(kJobStep, std::memory_order_acq_rel);
    generation.notify_all();
    for (std::thread& worker : workers) worker.join();
}

void WorkerPool::run(Job job, void* context) {
    if (active == 1) {
        currentActive = 1;
        job(context, 0);
        return;
    }
    currentJob = job;
    currentContext = context;
    currentAudio = &DspContext::current();
    currentActive = active;
    // Counts the workers only, not the caller: 3 for 4 active threads. It must be set before the
    // generation is published, since a worker may finish at once.
    pending.store(active - 1, std::memory_order_relaxed);
    const unsigned number = generation.load(std::memory_order_relaxed) / kJobStep + 1;
    generation.store(number * kJobStep + static_cast<unsigned>(active), std::memory_order_release);
    // notify_all skips the wake-up when it sees no thread waiting; without a full fence the
    // processor may look before the new job number is seen by others, while a worker that has
    // just begun to wait still reads the old number and sleeps through the job.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    generation.notify_all();
    job(context, 0);
    // awaitChange returns on any change, so a count going from 3 to 2 means waiting again.
    for (int seen = pending.load(std::memory_order_acquire); seen != 0;
         seen = pending.load(std::memory_order_acquire))
        awaitChange(pending, seen, pollTime());
}

void WorkerPool::work(int index) {
    // A worker that starts late still joins a job already published, because run never leaves the
    // generation at 0.
    unsigned seen = 0;
    for (;;) {
        awaitChange(generation, seen, pollTime());
        seen = generation.load(std::memory_order_acquire);
        if (stopping.load(std::memory_order_acquire)) return;
        // Job 3 with 4 threads is 3 * 512 + 4 = 1540; 1540 % 512 = 4, so workers 1 to 3 run it.
        if (index >= static_cast<int>(seen % kJobStep)) continue;  // sitting this job out
        const DspContext::Scope audio(*currentAudio);
        currentJob(currentContext, index);
        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pending.notify_all();
    }
}

void WorkerPool::barrier(Job lastArrival, void* context, int thread) {
    if (currentActive == 1) {
        if (lastArrival != nullptr) lastArrival(context, thread);
        return;
    }
    // Read before arriving: afterwards the last thread could already have moved the round on, and
    // this one would wait for a change that had passed.
    const unsigned round = barrierGeneration.load(std::memory_order_acquire);
    if (barrierCount.fetch_add(1, std::memory_order_acq_rel) + 1 == currentActive) {
        if (lastArrival != nullptr) lastArrival(context, thread);
        // Reset before the release, as a freed thread may reach the next barrier immediately.
        barrierCount.store(0, std::memory_order_relaxed);
        barrierGeneration.fetch_add(1, std::memory_order_release);
        barrierGeneration.notify_all();
        return;
    }
    awaitChange(barrierGeneration, round, pollTime());
}

int WorkerPool::configuredThreads(std::string* error) {
    const char* text = std::getenv("SONGSYNTH_THREADS");
    if (text == nullptr || *text == '\0') {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores == 0 ? 1 : static_cast<int>(cores);
    }
    // Digits and nothing else: no sign, no blank on either side, as every setting is read.
    constexpr long kMaxThreads = 256;
    long value = 0;
    const char* end = text;
    // Stops once value passes 256, so long input cannot overflow: "9999" stops at 999 with a digit
    // left and is refused.
    for (; *end >= '0' && *end <= '9' && value <= kMaxThreads; ++end)
        value = value * 10 + (*end - '0');
    if (*end != '\0' || value < 1 || value > kMaxThreads) {
        if (error != nullptr)
            *error = std::string("SONGSYNTH_THREADS: \"") + text +
                     "\" is not a thread count (use a whole number from 1 to 256)";
        return 1;
    }
    return static_cast<int>(value);
}
