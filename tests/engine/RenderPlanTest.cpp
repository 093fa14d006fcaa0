// The render plan, built and checked without a thread: levels follow the receives, the tracks
// given noise devices run on thread 0 in track order, and the rest is cut into takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "devices/DeviceFactory.h"
#include "devices/DeviceKind.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "engine/RenderPlan.h"
#include "engine/Song.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/RecordingDevice.h"

namespace {

using Facts = RenderPlan::TrackFacts;

// "noise tracks | take take ..." per level, e.g. "0 2 | 1,3 4".
std::vector<std::string> shape(const RenderPlan& plan) {
    const auto join = [](const std::vector<int>& tracks, char separator) {
        std::string out;
        for (int t : tracks)
            out += (out.empty() ? "" : std::string(1, separator)) + std::to_string(t);
        return out;
    };
    std::vector<std::string> levels;
    for (const RenderPlan::Level& level : plan.levels) {
        std::string out = join(level.noiseTracks, ' ') + " |";
        for (const std::vector<int>& take : level.takes) out += " " + join(take, ',');
        levels.push_back(out);
    }
    return levels;
}

// The facts of a track of the given chain: what factsOf gives a song's track of it.
Facts chainOf(std::initializer_list<DeviceId> chain, int noiseDevices = 0, double cost = -1.0) {
    Facts facts;
    facts.noiseDevices = noiseDevices;
    facts.cost = 0.0;
    for (DeviceId id : chain) {
        const DeviceKind* kind = DeviceKind::find(static_cast<int>(id));
        facts.cost += kind->cost;
        facts.lanes.push_back(RenderPlan::runsInLanes(*kind) ? kind : nullptr);
    }
    if (cost >= 0.0) facts.cost = cost;
    return facts;
}

// "Kind track:device ..." per batch.
std::vector<std::string> batchShape(const std::vector<RenderPlan::Batch>& batches) {
    std::vector<std::string> out;
    for (const RenderPlan::Batch& batch : batches) {
        std::string line = batch.kind->name;
        for (std::size_t m = 0; m < batch.tracks.size(); ++m)
            line += " " + std::to_string(batch.tracks[m]) + ":" + std::to_string(batch.devices[m]);
        out.push_back(line);
    }
    return out;
}

double costOf(std::initializer_list<DeviceId> chain) {
    double cost = 0.0;
    for (DeviceId id : chain) cost += DeviceKind::find(static_cast<int>(id))->cost;
    return cost;
}

// The chunk of a device of the kind with its defaults and one setting.
std::vector<std::uint8_t> chunkWith(DeviceId kind, int param = -1, float value = 0.0f) {
    std::unique_ptr<Device> device = createDevice(kind);
    device->setParam(param, value);
    void* data = nullptr;
    const int size = device->getChunk(&data);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
}

}  // namespace

TEST(RenderPlan, LevelsFollowTheReceivesAndTakesGoCostliestFirst) {
    // Nine independent tracks of interleaved costs.
    std::vector<Facts> nine;
    for (const double cost : {1.0, 9.0, 2.0, 8.0, 3.0, 7.0, 4.0, 6.0, 5.0})
        nine.push_back({{}, cost, 0, {}});
    const struct {
        const char* name;
        std::vector<Facts> tracks;
        std::vector<std::string> levels;
        int threads = 2;
    } cases[] = {
        {"no tracks", {}, {}},
        // 2 hears 1, which hears 0; 3 hears 0; 0 hears 3, a later track: no level of its own. On
        // two threads, a level of two tracks is two takes.
        {"chain",
         {{{3}, 1.0, 0, {}}, {{0}, 1.0, 0, {}}, {{1, 3}, 1.0, 0, {}}, {{0}, 1.0, 0, {}}},
         {" | 0", " | 1 3", " | 2"}},
        // Nine independent tracks on two threads: four takes, so of three tracks, the costliest
        // first, each in track order.
        {"takes", nine, {" | 1,3,5 6,7,8 0,2,4"}},
        // On one thread, one take of them all; on three, six takes of two.
        {"one thread", nine, {" | 0,1,2,3,4,5,6,7,8"}, 1},
        {"three threads", nine, {" | 1,3 5,7 6,8 2,4 0"}, 3},
        // Equal costs keep track order.
        {"ties",
         {{{}, 2.0, 0, {}}, {{}, 2.0, 0, {}}, {{}, 2.0, 0, {}}, {{}, 2.0, 0, {}}, {{}, 2.0, 0, {}}},
         {" | 0,1 2,3 4"}},
        // The noise tracks of a level run on thread 0 and are in no take.
        {"noise",
         {{{}, 1.0, 1, {}},
          {{}, 1.0, 0, {}},
          {{}, 1.0, 2, {}},
          {{0}, 1.0, 3, {}},
          {{1}, 5.0, 0, {}}},
         {"0 2 | 1", "3 | 4"}},
        // Track 1 can draw and sits above track 2, which can draw too: levels would draw 2
        // before 1, so every track takes a level of its own.
        {"noise out of order",
         {{{}, 1.0, 0, {}}, {{0}, 1.0, 1, {}}, {{}, 1.0, 1, {}}, {{2}, 1.0, 0, {}}},
         {" | 0", "1 |", "2 |", " | 3"}},
    };
    for (const auto& c : cases) {
        const RenderPlan plan(c.tracks, c.threads);
        EXPECT_EQ(shape(plan), c.levels) << c.name;
        ASSERT_EQ(plan.noiseDevices.size(), c.tracks.size()) << c.name;
        for (std::size_t t = 0; t < c.tracks.size(); ++t)
            EXPECT_EQ(plan.noiseDevices[t], c.tracks[t].noiseDevices) << c.name << " " << t;
    }
}

// Random graphs: every track is run once; a track runs in a later level than every earlier
// track it hears; the noise tracks, level after level, are in track order.
// The batches of a share are of tracks in it, each at a device of the batch's kind past its
// noise head, and each track's devices come in chain order from one batch to the next.
void expectValidBatches(const std::vector<Facts>& tracks, const std::vector<int>& share,
                        const std::vector<RenderPlan::Batch>& batches) {
    std::vector<int> last(tracks.size(), -1);
    for (const RenderPlan::Batch& batch : batches) {
        ASSERT_GE(batch.tracks.size(), 2u);
        ASSERT_EQ(batch.tracks.size(), batch.devices.size());
        for (std::size_t m = 0; m < batch.tracks.size(); ++m) {
            const int t = batch.tracks[m];
            const int d = batch.devices[m];
            ASSERT_EQ(std::count(share.begin(), share.end(), t), 1) << t;
            ASSERT_LT(d, static_cast<int>(tracks[t].lanes.size()));
            EXPECT_EQ(tracks[t].lanes[d], batch.kind);
            EXPECT_GE(d, tracks[t].noiseDevices);
            EXPECT_GT(d, last[t]);
            last[t] = d;
        }
    }
}

TEST(RenderPlan, RandomGraphsKeepDependenciesAndNoiseOrder) {
    using D = DeviceId;
    const DeviceId chainKinds[] = {D::SubtractiveSynth, D::GsmSampler, D::Distortion, D::Reverb,
                                   D::Equalizer,        D::Compressor, D::StereoDelay};
    std::mt19937 chains(7);
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int count = 1 + static_cast<int>(random() % 40);
        std::vector<Facts> tracks(count);
        for (int t = 0; t < count; ++t) {
            for (int r = static_cast<int>(random() % 4); r > 0; --r)
                tracks[t].sources.push_back(static_cast<int>(random() % count));
            tracks[t].cost = static_cast<double>(random() % 5);
            tracks[t].noiseDevices = random() % 5 == 0 ? 1 + static_cast<int>(random() % 3) : 0;
            for (int d = static_cast<int>(chains() % 6); d > 0; --d) {
                const DeviceKind* kind = DeviceKind::find(
                    static_cast<int>(chainKinds[chains() % std::size(chainKinds)]));
                tracks[t].lanes.push_back(RenderPlan::runsInLanes(*kind) ? kind : nullptr);
            }
        }
        const int threads = 1 + trial % 3;
        const RenderPlan plan(tracks, threads);
        std::vector<int> level(count, -1);
        std::vector<int> noiseOrder;
        for (int l = 0; l < static_cast<int>(plan.levels.size()); ++l) {
            std::vector<int> members = plan.levels[l].noiseTracks;
            for (int t : plan.levels[l].noiseTracks) noiseOrder.push_back(t);
            ASSERT_FALSE(plan.levels[l].noiseTracks.empty() && plan.levels[l].takes.empty());
            expectValidBatches(tracks, plan.levels[l].noiseTracks, plan.levels[l].noiseBatches);
            ASSERT_EQ(plan.levels[l].takeBatches.size(), plan.levels[l].takes.size());
            for (std::size_t take = 0; take < plan.levels[l].takes.size(); ++take)
                expectValidBatches(tracks, plan.levels[l].takes[take],
                                   plan.levels[l].takeBatches[take]);
            std::size_t pile = 0;
            for (const std::vector<int>& take : plan.levels[l].takes) pile += take.size();
            // One take on one thread; at most two per thread, of nearly equal sizes, on more.
            const std::size_t perTake = RenderPlan::tracksPerTake(pile, threads);
            if (threads == 1) {
                EXPECT_LE(plan.levels[l].takes.size(), 1u);
            }
            EXPECT_LE(plan.levels[l].takes.size(), 2u * threads);
            for (const std::vector<int>& take : plan.levels[l].takes) {
                ASSERT_FALSE(take.empty());
                ASSERT_LE(take.size(), perTake);
                ASSERT_TRUE(std::is_sorted(take.begin(), take.end()));
                members.insert(members.end(), take.begin(), take.end());
            }
            for (int t : members) {
                ASSERT_EQ(level[t], -1) << "track " << t << " run twice, trial " << trial;
                level[t] = l;
                EXPECT_EQ(tracks[t].noiseDevices > 0,
                          std::count(plan.levels[l].noiseTracks.begin(),
                                     plan.levels[l].noiseTracks.end(), t) == 1);
            }
        }
        for (int t = 0; t < count; ++t) {
            ASSERT_NE(level[t], -1) << "track " << t << " never run, trial " << trial;
            for (int source : tracks[t].sources) {
                if (source < t) {
                    EXPECT_GT(level[t], level[source]) << trial;
                }
            }
        }
        EXPECT_TRUE(std::is_sorted(noiseOrder.begin(), noiseOrder.end())) << trial;
    }
}

// Each round the kind most of the tracks wait at runs for all of them (of equals, the costliest);
// devices without lane code, the noise heads and a kind only one track waits at run alone.
TEST(RenderPlan, BatchesJoinTheKindMostTracksWaitAt) {
    using D = DeviceId;
    const Facts same = chainOf({D::GsmSampler, D::Equalizer, D::Reverb});
    const struct {
        const char* name;
        std::vector<Facts> tracks;
        std::vector<int> share;
        std::vector<std::string> batches;
        double laneCost;
    } cases[] = {
        // Five reverbs fit one lane job, as do five equalizers.
        {"one chain five times",
         {same, same, same, same, same},
         {0, 1, 2, 3, 4},
         {"Equalizer 0:1 1:1 2:1 3:1 4:1", "Reverb 0:2 1:2 2:2 3:2 4:2"},
         1.5 + 4.0},
        {"only the tracks of the share",
         {same, same, same},
         {0, 2},
         {"Equalizer 0:1 2:1", "Reverb 0:2 2:2"},
         1.5 + 4.0},
        // Two wait at a reverb past the devices without lanes, one at an equalizer; then two at
        // an equalizer; track 0's reverb is left alone.
        {"devices without lanes pass",
         {chainOf({D::Equalizer, D::Distortion, D::Reverb}),
          chainOf({D::BitCrusher, D::Reverb, D::Equalizer}), chainOf({D::Reverb})},
         {0, 1, 2},
         {"Reverb 1:1 2:0", "Equalizer 0:0 1:2"},
         1.5 + 2 * 4.0},
        // Track 0's reverb is in its noise head.
        {"noise heads stay out",
         {chainOf({D::SubtractiveSynth, D::Reverb, D::Compressor}, 2),
          chainOf({D::Compressor, D::Reverb}), chainOf({D::Reverb, D::Compressor})},
         {0, 1, 2},
         {"Compressor 0:2 1:0", "Reverb 1:1 2:0"},
         2 * 1.0 + 4.0},
        // The instruments run first, though more tracks wait at an equalizer than at the FM
        // synth: track 0 then reaches its equalizer with the others.
        {"instruments first",
         {chainOf({D::FmSynth, D::Equalizer}), chainOf({D::SubtractiveSynth, D::Equalizer}),
          chainOf({D::SubtractiveSynth, D::Equalizer})},
         {0, 1, 2},
         {"SubtractiveSynth 1:0 2:0", "Equalizer 0:1 1:1 2:1"},
         2.0 + 2.0 + 1.5},
        // One reverb and one equalizer wait: the reverb runs alone first.
        {"ties to the costlier kind",
         {chainOf({D::Equalizer, D::Reverb}), chainOf({D::Reverb, D::Equalizer})},
         {0, 1},
         {"Equalizer 0:0 1:1"},
         1.5 + 2 * 4.0},
        {"nothing to batch",
         {chainOf({D::GsmSampler, D::Distortion}), chainOf({D::Reverb})},
         {0, 1},
         {},
         4.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(batchShape(RenderPlan::batchesOf(c.tracks, c.share)), c.batches) << c.name;
        EXPECT_DOUBLE_EQ(RenderPlan::laneCost(c.tracks, c.share), c.laneCost) << c.name;
    }
    // One device past what a lane job holds takes a second job of each kind.
    const int many = DeviceKind::find(static_cast<int>(D::Reverb))->batchDevices + 1;
    ASSERT_EQ(DeviceKind::find(static_cast<int>(D::Equalizer))->batchDevices + 1, many);
    const std::vector<Facts> tracks(many, same);
    std::vector<int> all(many);
    for (int t = 0; t < many; ++t) all[t] = t;
    EXPECT_DOUBLE_EQ(RenderPlan::laneCost(tracks, all), 2 * 1.5 + 2 * 4.0);
}

// Takes gather the tracks whose effects share kinds, though their costs interleave; on two threads
// a level is cut into four takes, so that the threads can split it evenly.
TEST(RenderPlan, TakesGatherTracksWhoseEffectsShareKinds) {
    using D = DeviceId;
    const auto wet = [](double cost) {
        return chainOf({D::GsmSampler, D::Reverb, D::StereoDelay}, 0, cost);
    };
    const auto dry = [](double cost) {
        return chainOf({D::GsmSampler, D::Equalizer, D::Distortion, D::Compressor}, 0, cost);
    };
    std::vector<Facts> alternating;
    for (int t = 0; t < 16; ++t) alternating.push_back(t % 2 == 0 ? wet(16 - t) : dry(16 - t));
    const auto wetBatches = [](const char* tracks1, const char* tracks2) {
        return std::vector<std::string>{std::string("Reverb ") + tracks1,
                                        std::string("StereoDelay ") + tracks2};
    };
    const auto dryBatches = [](const char* tracks1, const char* tracks3) {
        return std::vector<std::string>{std::string("Equalizer ") + tracks1,
                                        std::string("Compressor ") + tracks3};
    };
    const struct {
        const char* name;
        std::vector<Facts> tracks;
        std::vector<std::string> levels;
        std::vector<std::vector<std::string>> batches;  // per take
    } cases[] = {
        {"alternating chains",
         alternating,
         {" | 0,2,4,6 1,3,5,7 8,10,12,14 9,11,13,15"},
         {wetBatches("0:1 2:1 4:1 6:1", "0:2 2:2 4:2 6:2"),
          dryBatches("1:1 3:1 5:1 7:1", "1:3 3:3 5:3 7:3"),
          wetBatches("8:1 10:1 12:1 14:1", "8:2 10:2 12:2 14:2"),
          dryBatches("9:1 11:1 13:1 15:1", "9:3 11:3 13:3 15:3")}},
        // Takes of three: the costliest track starts each take; the second take holds the last
        // dry track and two wet ones, whose effects run side by side while its own run alone.
        {"uneven counts",
         {dry(9), wet(1), wet(1), dry(2), wet(1), dry(2), dry(2), wet(1), wet(1)},
         {" | 0,3,5 1,2,6 4,7,8"},
         {dryBatches("0:1 3:1 5:1", "0:3 3:3 5:3"), wetBatches("1:1 2:1", "1:2 2:2"),
          wetBatches("4:1 7:1 8:1", "4:2 7:2 8:2")}},
    };
    for (const auto& c : cases) {
        const RenderPlan plan(c.tracks, 2);
        EXPECT_EQ(shape(plan), c.levels) << c.name;
        ASSERT_EQ(plan.levels.size(), 1u) << c.name;
        std::vector<std::vector<std::string>> batches;
        for (const auto& take : plan.levels[0].takeBatches) batches.push_back(batchShape(take));
        EXPECT_EQ(batches, c.batches) << c.name;
    }
}

// From a loaded song: the costs and which devices can draw noise come from the kinds' table and
// the devices' settings.
TEST(RenderPlan, SongTracksTakeTheirFactsFromTheirDevicesKinds) {
    const auto quiet = chunkWith(DeviceId::SubtractiveSynth, SubtractiveSynth::NoiseVolume, 0.0f);
    const auto noisy = chunkWith(DeviceId::SubtractiveSynth, SubtractiveSynth::NoiseVolume, 0.5f);
    using D = DeviceId;
    BlobBuilder song(120, 8000, 0.1);
    song.track().device(D::FmSynth, chunkWith(D::FmSynth)).device(D::Reverb, chunkWith(D::Reverb));
    song.track().device(D::SubtractiveSynth, quiet).device(D::Equalizer, chunkWith(D::Equalizer));
    song.track()
        .device(D::SubtractiveSynth, quiet)
        .device(D::Distortion, chunkWith(D::Distortion))
        .device(D::SubtractiveSynth, quiet)
        .automation(2, SubtractiveSynth::NoiseVolume, {{0, 0.0f}, {100, 0.5f}});
    song.track()
        .device(D::SubtractiveSynth, noisy)
        .device(D::FmSynth, chunkWith(D::FmSynth))
        .device(D::Compressor, chunkWith(D::Compressor));
    song.track()
        .receive(0, 0, 1.0f)
        .device(D::StereoDelay, chunkWith(D::StereoDelay))
        .device(D::BitCrusher, chunkWith(D::BitCrusher));
    const auto blob = song.bytes();
    const Song loaded(blob.data(), blob.size(), nullptr, 1);

    const std::vector<Facts> facts = RenderPlan::factsOf(loaded.tracks);
    const struct {
        double cost;
        int noiseDevices;
    } expected[] = {{costOf({D::FmSynth, D::Reverb}), 1},
                    {costOf({D::SubtractiveSynth, D::Equalizer}), 0},
                    {costOf({D::SubtractiveSynth, D::Distortion, D::SubtractiveSynth}), 3},
                    {costOf({D::SubtractiveSynth, D::FmSynth, D::Compressor}), 2},
                    {costOf({D::StereoDelay, D::BitCrusher}), 0}};
    ASSERT_EQ(facts.size(), std::size(expected));
    for (std::size_t t = 0; t < facts.size(); ++t) {
        EXPECT_DOUBLE_EQ(facts[t].cost, expected[t].cost) << t;
        EXPECT_EQ(facts[t].noiseDevices, expected[t].noiseDevices) << t;
    }
    EXPECT_EQ(facts[4].sources, std::vector<int>{0});
    // Lanes: the effects with lane code and the synthesizers, whatever they draw (each device
    // of a batch draws in its own track's context); the bit crusher runs alone.
    const auto kind = [](DeviceId id) { return DeviceKind::find(static_cast<int>(id)); };
    EXPECT_EQ(facts[0].lanes, (std::vector<const DeviceKind*>{kind(D::FmSynth), kind(D::Reverb)}));
    EXPECT_EQ(facts[2].lanes, (std::vector<const DeviceKind*>{kind(D::SubtractiveSynth), nullptr,
                                                              kind(D::SubtractiveSynth)}));
    EXPECT_EQ(facts[4].lanes, (std::vector<const DeviceKind*>{kind(D::StereoDelay), nullptr}));
    // The scheduler foresees every draw of these kinds: no track runs in noise order.
    EXPECT_EQ(shape(loaded.scheduler->renderPlan()),
              (std::vector<std::string>{" | 0,1,2,3", " | 4"}));
    // Devices of no known kind may draw at any time, unforeseen: every track runs in noise order.
    const Song foreign(blob.data(), blob.size(), &RecordingDevice::create, 1);
    EXPECT_EQ(shape(foreign.scheduler->renderPlan()),
              (std::vector<std::string>{"0 1 2 3 |", "4 |"}));
}
