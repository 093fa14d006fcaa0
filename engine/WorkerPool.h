#pragma once
// A fixed set of render threads that run one job at a time, each thread with its own index; the
// calling thread takes index 0. A thread that waits (between jobs, at a barrier) polls for a
// while, then sleeps on an atomic (a futex), so back-to-back blocks cost no system call. Nothing
// allocates or locks once the threads run. A job runs in the calling thread's audio context
// (DspContext) on every thread.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

struct DspContext;

class WorkerPool {
public:
    using Job = void (*)(void* context, int thread);

    // Starts threads - 1 workers; if the system refuses a thread, the pool runs with those that
    // started (at least the calling thread).
    explicit WorkerPool(int threads);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    int size() const { return static_cast<int>(workers.size()) + 1; }
    // The threads that take part in the next jobs: the first threads (1..size()), the others
    // sleep through them. Called between jobs, by the thread that runs them.
    void setActiveThreads(int threads);
    int activeThreads() const { return active; }
    // How long a waiting thread polls before it sleeps, unless set otherwise. An export's
    // threads meet at least twice in every 100-frame block, a tenth of a millisecond of work,
    // and a thread that sleeps must be woken by a system call, which costs tens of microseconds
    // on a virtual machine, where the sleeping processor goes back to the host. A pool of more
    // threads than the machine has cores polls not at all: a polling thread would hold a core
    // that the thread it waits for needs (three threads on two cores took three times as long
    // as two).
    static constexpr std::chrono::microseconds kDefaultPollTime{200};
    // Real-time playback, which cares for the processor time more than for the latency of a
    // wake-up, sets less. Called between jobs; 0 to 1 s.
    void setPollTime(std::chrono::microseconds time);
    std::chrono::microseconds pollTime() const;

    // Runs job(context, k) on every thread k and returns once all have finished.
    void run(Job job, void* context);
    // Waits until every thread of the running job has reached this point.
    void barrier() { barrier(nullptr, nullptr, 0); }
    // The same from thread thread; the thread that arrives last runs lastArrival(context, its
    // index) before it lets the others go on, so that work one thread does alone after the
    // barrier costs no wake-up of another.
    void barrier(Job lastArrival, void* context, int thread);

    // SONGSYNTH_THREADS, or every core the machine has; error names a value that cannot be used
    // (and 1 is returned).
    static int configuredThreads(std::string* error = nullptr);

private:
    void work(int index);

    std::vector<std::thread> workers;
    int active = 1;
    // Counts jobs in steps of kJobStep; the low bits hold the number of threads taking part in
    // the job, so that a worker sitting one out reads it with the job's number and never touches
    // what the next job's caller writes.
    static constexpr unsigned kJobStep = 512;
    std::atomic<unsigned> generation{0};
    std::atomic<int> pending{0};
    std::atomic<bool> stopping{false};
    Job currentJob = nullptr;
    int currentActive = 1;  // active for the running job: read only by the threads taking part
    void* currentContext = nullptr;
    DspContext* currentAudio = nullptr;
    std::atomic<int> barrierCount{0};
    std::atomic<unsigned> barrierGeneration{0};
    std::atomic<int> poll{static_cast<int>(kDefaultPollTime.count())};  // microseconds
};
