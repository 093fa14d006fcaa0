// Any number of render threads gives the bytes of one: the shared noise source is drawn in the
// order of a plain track-by-track render, receives from earlier tracks wait for them and receives
// from later tracks (or the track itself) hear the previous block.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DspContext.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "engine/RenderPlan.h"
#include "engine/Song.h"
#include "engine/Track.h"
#include "engine/WorkerPool.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<std::uint8_t> compile(const std::string& name, const TempDir& dir) {
    const std::string blob = dir / (name + ".bin");
    const auto built = runCommand("'" SONGC_EXECUTABLE "' build '" SONGSYNTH_TEST_DATA "/" + name +
                                      ".yaml' -o '" + blob + "'",
                                  dir);
    EXPECT_EQ(built.status, 0) << built.err;
    return readFile(blob);
}

// The whole song in blocks of the given length, as 16-bit values.
std::vector<std::int16_t> render(const std::vector<std::uint8_t>& blob, int threads, int block) {
    Song song(blob.data(), blob.size(), nullptr, threads);
    EXPECT_EQ(song.threadCount(), threads);
    const int frames = static_cast<int>(song.length * song.sampleRate);
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(frames));
    for (int at = 0; at < frames; at += block)
        song.renderSamples(values.data() + 2 * at, 2 * std::min(block, frames - at));
    return values;
}

// The settings chunk of a device of the kind with the given parameters set.
std::vector<std::uint8_t> chunkOf(DeviceId kind,
                                  std::initializer_list<std::pair<int, float>> settings) {
    std::unique_ptr<Device> device = createDevice(kind);
    for (const auto& [index, value] : settings) device->setParam(index, value);
    void* data = nullptr;
    const int size = device->getChunk(&data);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace

TEST(RenderThreads, OrderStressSongIsTheSameForAnyThreadCount) {
    TempDir dir;
    const std::vector<std::uint8_t> blob = compile("thread-order", dir);
    for (int block : {100, 333}) {
        const std::vector<std::int16_t> one = render(blob, 1, block);
        int loud = 0;
        for (std::int16_t v : one) loud += v > 1000 || v < -1000;
        EXPECT_GT(loud, 1000) << "the song is audible";
        for (int threads : {2, 3, 8})
            EXPECT_TRUE(render(blob, threads, block) == one)
                << threads << " threads, block " << block;
    }
}

// A noisy track that receives from an earlier one waits for it; a later noisy track that waits
// for nothing must still draw after it. The scheduler then keeps track order: same bytes.
TEST(RenderThreads, NoisyTrackAfterItsSourceKeepsTheNoiseOrder) {
    const auto noisy = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.6f}});
    const auto fm = chunkOf(DeviceId::FmSynth, {{FmSynth::ModulationDepth, 0.4f}});
    BlobBuilder song(120, 44100, 0.5);
    song.track().device(DeviceId::SubtractiveSynth, noisy).noteOn(0, 60).noteOff(9000, 60);
    song.track()
        .receive(0, 0, 0.5f)
        .device(DeviceId::SubtractiveSynth, noisy)
        .noteOn(50, 64)
        .noteOff(9000, 64);
    song.track()
        .device(DeviceId::FmSynth, fm)
        .noteOn(50, 67)
        .noteOff(300, 67)
        .noteOn(10, 69)
        .noteOff(9000, 69);
    song.track().device(DeviceId::SubtractiveSynth, noisy).noteOn(150, 72).noteOff(9000, 72);
    song.track().receive(1, 0, 1.0f).receive(2, 0, 1.0f).receive(3, 0, 1.0f);
    const std::vector<std::uint8_t> blob = song.bytes();
    const std::vector<std::int16_t> one = render(blob, 1, 100);
    for (int threads : {2, 3}) EXPECT_TRUE(render(blob, threads, 100) == one) << threads;
}

// The player renders on one thread until it falls behind, then on all: switching between blocks
// changes no byte.
TEST(RenderThreads, ActiveThreadsChangingBetweenBlocksKeepTheBytes) {
    TempDir dir;
    const std::vector<std::uint8_t> blob = compile("thread-order", dir);
    const std::vector<std::int16_t> one = render(blob, 1, 100);
    Song song(blob.data(), blob.size(), nullptr, 3);
    const int frames = static_cast<int>(song.length * song.sampleRate);
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(frames));
    constexpr int kActive[] = {1, 3, 1, 1, 2, 3, 3, 2};
    int block = 0;
    for (int at = 0; at < frames; at += 100, ++block) {
        song.scheduler->setActiveThreads(kActive[block % 8]);
        ASSERT_EQ(song.scheduler->activeThreads(), kActive[block % 8]);
        song.renderSamples(values.data() + 2 * at, 2 * std::min(100, frames - at));
    }
    EXPECT_TRUE(values == one);
}

namespace {

// Track by track, each track's whole block at a time, in track order, on the calling thread:
// the noise sequence a render on any number of threads must reproduce.
std::vector<std::int16_t> renderPlainly(const std::vector<std::uint8_t>& blob, int block) {
    Song song(blob.data(), blob.size(), nullptr, 1);
    const DspContext::Scope scope(song.context);
    const int frames = static_cast<int>(song.length * song.sampleRate);
    std::vector<std::int16_t> values(2 * static_cast<std::size_t>(frames));
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        for (auto& track : song.tracks) track->run(n);
        for (auto& track : song.tracks) track->keepPreviousBlock(n);
        const Track& master = *song.tracks.back();
        for (int i = 0; i < 2 * n; ++i) values[2 * at + i] = toPcm16(master.buffers[i % 2][i / 2]);
    }
    return values;
}

}  // namespace

// Tracks that draw noise in three levels, one of them (track 4) drawing in the first level though
// it comes after tracks of later levels; notes that end and start again inside a block, and an
// FM synth whose full pool frees voices mid-block. Every track that draws runs in the ordinary
// takes of its level, and every thread count gives the bytes of the plain render.
TEST(RenderThreads, ForeseenNoiseKeepsThePlainRendersOrderFromAnyThread) {
    const auto noisy = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.6f}});
    const auto fm =
        chunkOf(DeviceId::FmSynth, {{FmSynth::ModulationDepth, 0.4f}, {FmSynth::VoiceCount, 1.0f}});
    BlobBuilder song(120, 44100, 0.3);
    // Each note ends about 66 frames after its note-off, and the next starts within that block.
    const auto stutter = [](TrackBuilder track, int first, int notes) {
        track.noteOn(first, 60);
        for (int n = 0; n < notes; ++n) track.noteOff(7 + n % 5, 60).noteOn(80 + 3 * (n % 4), 60);
        return track;
    };
    stutter(song.track().device(DeviceId::SubtractiveSynth, noisy), 3, 60);
    TrackBuilder pool = song.track().device(DeviceId::FmSynth, fm);
    for (int n = 0; n < 16; ++n) pool.noteOn(0, 40 + n);
    for (int n = 0; n < 40; ++n) pool.noteOff(31, 40 + n % 16).noteOn(41, 40 + n % 16);
    stutter(song.track().receive(0, 0, 0.5f).device(DeviceId::SubtractiveSynth, noisy), 50, 50);
    stutter(song.track().receive(2, 0, 0.5f).device(DeviceId::FmSynth, fm), 20, 70);
    stutter(song.track().device(DeviceId::SubtractiveSynth, noisy), 1, 60);
    song.track().receive(1, 0, 0.2f).receive(3, 0, 0.2f).receive(4, 0, 1.0f);
    const std::vector<std::uint8_t> blob = song.bytes();

    {
        const Song loaded(blob.data(), blob.size(), nullptr, 2);
        const RenderPlan& plan = loaded.scheduler->renderPlan();
        ASSERT_EQ(plan.levels.size(), 4u);
        for (const RenderPlan::Level& level : plan.levels) EXPECT_TRUE(level.noiseTracks.empty());
    }
    for (int block : {100, 333}) {
        const std::vector<std::int16_t> plain = renderPlainly(blob, block);
        int loud = 0;
        for (std::int16_t v : plain) loud += v > 1000 || v < -1000;
        EXPECT_GT(loud, 1000) << "the song is audible";
        for (int threads : {1, 2, 3}) {
            Song rendered(blob.data(), blob.size(), nullptr, threads);
            const int frames = static_cast<int>(rendered.length * rendered.sampleRate);
            std::vector<std::int16_t> values(2 * static_cast<std::size_t>(frames));
            for (int at = 0; at < frames; at += block)
                rendered.renderSamples(values.data() + 2 * at, 2 * std::min(block, frames - at));
            EXPECT_EQ(rendered.scheduler->noiseMispredictions(), 0) << threads << ", " << block;
            EXPECT_TRUE(values == plain) << threads << " threads, block " << block;
        }
    }
}

namespace {

// The song in runs of blocks of 100 frames, each run in one renderBlocks call: runs of 1, 7, 13,
// 70 and 40 blocks in turn (the last two longer than the takes may run ahead of the buses).
// Every second run renders on only the first fewer threads, when given. The takes share the first
// level's tracks in the given way, when given.
std::vector<std::int16_t> renderInRuns(const std::vector<std::uint8_t>& blob, int threads,
                                       bool* overlaps, int fewer = 0, int split = -1) {
    Song song(blob.data(), blob.size(), nullptr, threads);
    *overlaps = song.scheduler->overlapsBlocks();
    if (split >= 0) song.scheduler->pinFlowSplit(split);
    const int blocks = static_cast<int>(song.length * song.sampleRate) / 100;
    std::vector<std::int16_t> values(200 * static_cast<std::size_t>(blocks));
    constexpr int kRuns[] = {1, 7, 13, 70, 40};
    for (int at = 0, run = 0; at < blocks; ++run) {
        if (fewer != 0) song.scheduler->setActiveThreads(run % 2 == 0 ? threads : fewer);
        const int count = std::min(kRuns[run % 5], blocks - at);
        song.renderBlocks(values.data() + 200 * static_cast<std::size_t>(at), 100, count);
        at += count;
    }
    return values;
}

}  // namespace

// On several threads, the buses at the end of the graph (one track per level) run beside the
// next block's first level. Tracks 0-4 feed the buses 5 and 6 and the master; bus 5 also hears
// bus 6 a block late. Variants: a first-level track hears a bus late, a bus draws noise, a bus
// hears a first-level track late, the master is not among the last levels; the scheduler then
// renders block by block. Every variant gives
// the bytes of the plain render.
TEST(RenderThreads, BusesBesideTheNextBlockKeepThePlainRendersBytes) {
    const auto noisy = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.6f}});
    const auto fm = chunkOf(DeviceId::FmSynth, {{FmSynth::ModulationDepth, 0.4f}});
    const auto delay = chunkOf(DeviceId::StereoDelay, {});
    const auto reverb = chunkOf(DeviceId::Reverb, {});
    enum class Variant {
        Overlaps,
        FirstHearsBusLate,
        BusDrawsNoise,
        BusHearsFirstLate,
        MasterBeforeLastBus
    };
    const struct {
        Variant variant;
        bool overlaps;
    } kCases[] = {{Variant::Overlaps, true},
                  {Variant::FirstHearsBusLate, false},
                  {Variant::BusDrawsNoise, false},
                  {Variant::BusHearsFirstLate, false},
                  {Variant::MasterBeforeLastBus, false}};
    for (const auto& c : kCases) {
        BlobBuilder song(120, 44100, 0.4);
        for (int t = 0; t < 5; ++t) {
            TrackBuilder track = song.track();
            if (t == 1 && c.variant == Variant::FirstHearsBusLate) track.receive(6, 0, 0.3f);
            track.device(t % 2 == 0 ? DeviceId::SubtractiveSynth : DeviceId::FmSynth,
                         t % 2 == 0 ? noisy : fm);
            if (t % 2 == 0) track.device(DeviceId::StereoDelay, delay);
            for (int n = 0; n < 12; ++n)
                track.noteOn(n == 0 ? 37 * t : 700 + 91 * t, 48 + 5 * t + n % 3)
                    .noteOff(900 + 13 * n, 48 + 5 * t + n % 3);
        }
        TrackBuilder first = song.track().receive(0, 0, 0.5f).receive(1, 0, 0.5f);
        // Without it, the master (which hears only track 4 then) shares a level with bus 5, and
        // bus 6 is the only last level.
        if (c.variant != Variant::MasterBeforeLastBus) first.receive(6, 0, 0.4f);
        // Track 7 is then a first-level track after the bus that hears it.
        if (c.variant == Variant::BusHearsFirstLate) first.receive(7, 0, 0.3f);
        first.device(DeviceId::Reverb, reverb);
        TrackBuilder second =
            song.track().receive(2, 0, 0.5f).receive(3, 0, 0.5f).receive(5, 0, 0.7f);
        if (c.variant == Variant::BusDrawsNoise)
            second.device(DeviceId::SubtractiveSynth, noisy).noteOn(500, 60).noteOff(9000, 60);
        second.device(DeviceId::StereoDelay, delay);
        if (c.variant == Variant::BusHearsFirstLate)
            song.track().device(DeviceId::FmSynth, fm).noteOn(300, 55).noteOff(9000, 55);
        TrackBuilder master = song.track().receive(4, 0, 0.5f);
        if (c.variant != Variant::MasterBeforeLastBus) master.receive(6, 0, 1.0f);
        const std::vector<std::uint8_t> blob = song.bytes();
        const std::vector<std::int16_t> plain = renderPlainly(blob, 100);
        int loud = 0;
        for (std::int16_t v : plain) loud += v > 1000 || v < -1000;
        EXPECT_GT(loud, 1000) << "the song is audible";
        // 3 threads of which every second run uses 2: the runs on 2 threads of a larger pool
        // must share their work among those 2.
        const struct {
            int threads;
            int fewer;
        } kThreads[] = {{1, 0}, {2, 0}, {3, 0}, {3, 2}};
        for (const auto& t : kThreads) {
            bool overlaps = false;
            const std::vector<std::int16_t> values =
                renderInRuns(blob, t.threads, &overlaps, t.fewer);
            EXPECT_EQ(overlaps, t.threads > 1 && c.overlaps)
                << static_cast<int>(c.variant) << ", " << t.threads << " threads";
            EXPECT_TRUE(std::equal(values.begin(), values.end(), plain.begin()))
                << static_cast<int>(c.variant) << ", " << t.threads << " threads, " << t.fewer;
        }
    }
}

// Runs on 2 threads of a pool of 3 (the player's fewer active threads): four front tracks that
// draw nothing make more takes than 2 threads, and all of them must run on those 2.
TEST(RenderThreads, RunsOnFewerThreadsOfThePoolRunEveryTake) {
    const auto quiet = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.0f}});
    const auto delay = chunkOf(DeviceId::StereoDelay, {});
    BlobBuilder song(120, 44100, 0.3);
    for (int t = 0; t < 4; ++t) {
        TrackBuilder track = song.track();
        track.device(DeviceId::SubtractiveSynth, quiet).device(DeviceId::StereoDelay, delay);
        for (int n = 0; n < 8; ++n)
            track.noteOn(n == 0 ? 29 * t : 600 + 83 * t, 50 + 4 * t + n % 3)
                .noteOff(800 + 17 * n, 50 + 4 * t + n % 3);
    }
    song.track().receive(0, 0, 0.5f).receive(1, 0, 0.5f).receive(2, 0, 0.5f).receive(3, 0, 0.5f);
    const std::vector<std::uint8_t> blob = song.bytes();
    const std::vector<std::int16_t> plain = renderPlainly(blob, 100);
    bool overlaps = false;
    const std::vector<std::int16_t> values = renderInRuns(blob, 3, &overlaps, 2);
    EXPECT_TRUE(overlaps);
    ASSERT_LE(values.size(), plain.size());
    EXPECT_TRUE(std::equal(values.begin(), values.end(), plain.begin()));
    int loud = 0;
    for (std::int16_t v : values) loud += v > 1000 || v < -1000;
    EXPECT_GT(loud, 1000) << "the song is audible";
}

// The takes of the first level may share its tracks in many ways, and the scheduler moves between
// them as the renders go: the tracks that draw (their stretches foreseen) stay in the first take,
// any number of the others join them, and the rest fill the other takes. Every way gives the
// plain render's bytes, on 2 threads and on 2 of a pool of 3.
TEST(RenderThreads, EveryShareOfTheTracksBetweenTheTakesKeepsTheBytes) {
    const auto noisy = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.5f}});
    const auto quiet = chunkOf(DeviceId::SubtractiveSynth, {{SubtractiveSynth::NoiseVolume, 0.0f}});
    const auto fm = chunkOf(DeviceId::FmSynth, {{FmSynth::ModulationDepth, 0.4f}});
    const auto delay = chunkOf(DeviceId::StereoDelay, {});
    const auto reverb = chunkOf(DeviceId::Reverb, {});
    BlobBuilder song(120, 44100, 0.3);
    // Tracks 0 (noise) and 3 (an FM synth: a start phase per note) draw; the others do not.
    for (int t = 0; t < 6; ++t) {
        TrackBuilder track = song.track();
        if (t == 3)
            track.device(DeviceId::FmSynth, fm);
        else
            track.device(DeviceId::SubtractiveSynth, t == 0 ? noisy : quiet);
        track.device(t % 2 == 0 ? DeviceId::StereoDelay : DeviceId::Reverb,
                     t % 2 == 0 ? delay : reverb);
        for (int n = 0; n < 8; ++n)
            track.noteOn(n == 0 ? 31 * t : 650 + 71 * t, 47 + 4 * t + n % 3)
                .noteOff(850 + 19 * n, 47 + 4 * t + n % 3);
    }
    TrackBuilder master = song.track();
    for (int t = 0; t < 6; ++t) master.receive(t, 0, 0.4f);
    const std::vector<std::uint8_t> blob = song.bytes();
    const std::vector<std::int16_t> plain = renderPlainly(blob, 100);
    int splits = 0;
    {
        Song probe(blob.data(), blob.size(), nullptr, 2);
        splits = probe.scheduler->flowSplitCount();
    }
    // The tracks that draw, then 0 to 4 of the others with them.
    ASSERT_EQ(splits, 5);
    for (int split = 0; split < splits; ++split)
        for (const int threads : {2, 3}) {
            bool overlaps = false;
            const std::vector<std::int16_t> values =
                renderInRuns(blob, threads, &overlaps, threads == 3 ? 2 : 0, split);
            EXPECT_TRUE(overlaps);
            ASSERT_LE(values.size(), plain.size());
            EXPECT_TRUE(std::equal(values.begin(), values.end(), plain.begin()))
                << "split " << split << ", " << threads << " threads";
        }
}

// A song renders in its own audio context: another song loading and rendering at the same time
// on another thread (an old version still playing while a new one loads) changes no sample.
TEST(RenderThreads, AnotherSongLoadingMeanwhileChangesNothing) {
    TempDir dir;
    const std::vector<std::uint8_t> blob = compile("thread-order", dir);
    const std::vector<std::int16_t> alone = render(blob, 1, 100);
    std::atomic<bool> done{false};
    std::atomic<int> loads{0};
    std::thread other([&] {
        while (!done.load()) {
            Song song(blob.data(), blob.size(), nullptr, 1);
            std::int16_t values[200];
            for (int b = 0; b < 20; ++b) song.renderSamples(values, 200);
            ++loads;
        }
    });
    std::vector<std::int16_t> meanwhile;
    while (loads.load() < 3) meanwhile = render(blob, 2, 100);
    done = true;
    other.join();
    EXPECT_TRUE(meanwhile == alone);
}

TEST(RenderThreads, ThreadSettingIsReadFromTheEnvironment) {
    const struct {
        const char* value;
        int threads;
        bool error;
    } cases[] = {{"1", 1, false},
                 {"3", 3, false},
                 {"0", 1, true},
                 {"two", 1, true},
                 {"4x", 1, true},
                 // One way everywhere: no sign and no blank on either side.
                 {" 2", 1, true},
                 {"+2", 1, true},
                 {"2 ", 1, true},
                 {"-2", 1, true},
                 {"99999999999999999999", 1, true},
                 {"256", 256, false},
                 {"257", 1, true}};
    for (const auto& c : cases) {
        setenv("SONGSYNTH_THREADS", c.value, 1);
        std::string error;
        EXPECT_EQ(WorkerPool::configuredThreads(&error), c.threads) << c.value;
        EXPECT_EQ(!error.empty(), c.error) << c.value << ": " << error;
    }
    unsetenv("SONGSYNTH_THREADS");
    EXPECT_GE(WorkerPool::configuredThreads(), 1);
}

// The barrier's last arrival runs its job once per round, after every thread has arrived and
// before any goes on; with one thread the job runs at once. Only the active threads take part.
// With no polling every wait goes to sleep at once, so the wake-ups carry every round.
// A pool of more threads than cores sleeps as soon as it waits; one that fits polls first.
TEST(RenderThreads, PoolOfMoreThreadsThanCoresDoesNotPoll) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    if (cores == 0) GTEST_SKIP() << "the machine does not say how many cores it has";
    EXPECT_EQ(WorkerPool(cores).pollTime(), WorkerPool::kDefaultPollTime);
    EXPECT_EQ(WorkerPool(cores + 1).pollTime().count(), 0);
}

TEST(RenderThreads, BarrierRunsTheLastArrivalsJobBeforeReleasingTheOthers) {
    constexpr int kRounds = 300;
    struct Rounds {
        WorkerPool* pool = nullptr;
        int threads = 0;
        std::atomic<int> arrivals{0};
        int lastRuns = 0;  // written only by the last arrival, inside the barrier
        std::atomic<int> faults{0};
        std::atomic<unsigned> ran{0};  // a bit per thread index that ran the job
    };
    const struct {
        int threads;
        int active;            // 0: all
        int pollMicroseconds;  // -1: the pool's own
    } cases[] = {{1, 0, -1}, {2, 0, -1},  {3, 0, -1}, {3, 1, -1}, {3, 2, -1},
                 {2, 5, -1}, {2, -1, -1}, {2, 0, 0},  {3, 0, 0},  {3, 2, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.active << " active, poll "
                                        << c.pollMicroseconds);
        WorkerPool pool(c.threads);
        if (c.active != 0) pool.setActiveThreads(c.active);
        if (c.pollMicroseconds >= 0) {
            pool.setPollTime(std::chrono::microseconds(c.pollMicroseconds));
            EXPECT_EQ(pool.pollTime().count(), c.pollMicroseconds);
        }
        const int active = std::clamp(c.active == 0 ? c.threads : c.active, 1, c.threads);
        EXPECT_EQ(pool.activeThreads(), active);
        // Twice: a worker left out of the first job must not take part in the second.
        for (int job = 0; job < 2; ++job) {
            Rounds rounds;
            rounds.pool = &pool;
            rounds.threads = active;
            pool.run(
                [](void* context, int thread) {
                    Rounds& r = *static_cast<Rounds*>(context);
                    r.ran.fetch_or(1u << thread);
                    for (int round = 0; round < kRounds; ++round) {
                        r.arrivals.fetch_add(1);
                        r.pool->barrier(
                            [](void* c, int) {
                                Rounds& last = *static_cast<Rounds*>(c);
                                if (last.arrivals.load() != last.threads * (last.lastRuns + 1))
                                    last.faults.fetch_add(1);
                                ++last.lastRuns;
                            },
                            &r, thread);
                        if (r.lastRuns != round + 1) r.faults.fetch_add(1);
                    }
                },
                &rounds);
            EXPECT_EQ(rounds.lastRuns, kRounds);
            EXPECT_EQ(rounds.faults.load(), 0);
            EXPECT_EQ(rounds.ran.load(), (1u << active) - 1);
        }
    }
}
