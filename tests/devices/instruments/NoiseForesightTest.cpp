// The kinds that foresee their noise draws: before each block, the count a device gives must be
// exactly what its run then draws, whatever the events do inside the block (notes that end and
// start again, a full voice pool, events beyond the block, blocks nobody foresaw). A wrong count
// would shift every later track's noise when the song renders on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceKind.h"
#include "devices/DspContext.h"
#include "devices/ParamScale.h"
#include "tests/support/InstrumentTestSupport.h"

namespace {

using NoiseForesightTest = InstrumentTest;

struct NoteEvent {
    bool on;
    int note;
    int offset;  // frames from the start of the block it is queued in
};

struct Block {
    int frames;
    std::vector<NoteEvent> events;  // queued before the block runs
    bool foreseen = true;           // false: the block runs without a count before it
};

struct Script {
    const char* name;
    int voices;       // unison voices per note
    float releaseMs;  // of the envelope that ends a voice (the default is 1.5 ms: 66 frames)
    std::vector<Block> blocks;
};

int paramIndex(const DeviceKind& kind, std::string_view name) {
    const auto table = kind.params();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == name) return static_cast<int>(i);
    return -1;
}

// Sixteen notes of sixteen voices fill the pool of 256.
std::vector<NoteEvent> fullPool(int offset) {
    std::vector<NoteEvent> events;
    for (int n = 0; n < 16; ++n) events.push_back({true, 40 + n, offset});
    return events;
}

std::vector<Script> scripts() {
    return {
        {"note ends and starts again within a block",
         1,
         1.5f,
         {{100, {{true, 60, 0}, {false, 60, 5}, {true, 60, 90}}},
          {100, {{false, 60, 2}, {true, 62, 70}, {true, 64, 70}}},
          {100, {{false, 62, 0}, {false, 64, 0}, {true, 62, 99}}},
          {100, {}}}},
        {"full pool: voices free up mid-block and are taken at once",
         16,
         1.5f,
         {{100, fullPool(0)},
          // Released at 10, the voices end about 66 frames later: the note at 30 finds no free
          // voice, the one at 80 finds sixteen, the one at 95 none again.
          {100, {{false, 41, 10}, {true, 70, 30}, {true, 71, 80}, {true, 72, 95}}},
          {100, {{false, 40, 0}, {false, 42, 0}, {true, 73, 0}, {false, 71, 50}}},
          {100, {{true, 74, 60}, {true, 74, 60}, {false, 74, 60}}},
          {100, {}}}},
        {"events beyond the block, empty and one-frame blocks",
         3,
         4.0f,
         {{100, {{true, 50, 250}, {true, 52, 0}}},
          {0, {}},
          {100, {{false, 52, 150}}},
          {1, {}},
          {99, {{true, 55, 0}, {false, 50, 60}}},
          {100, {{false, 55, 0}}},
          {100, {}}}},
        {"long blocks (several kernel chunks) and long releases",
         2,
         30.0f,
         {{1000, {{true, 60, 0}, {true, 67, 3}, {false, 60, 500}}},
          {1000, {{false, 67, 10}, {true, 60, 20}, {false, 60, 900}}},
          {3000, {{true, 61, 2999}}},
          {2000, {{false, 61, 1}}}}},
        {"blocks nobody foresaw in between",
         4,
         1.5f,
         {{100, {{true, 60, 0}, {false, 60, 20}, {true, 64, 40}}, false},
          {100, {{false, 64, 10}, {true, 65, 90}}},
          {100, {{false, 65, 0}}, false},
          {100, {{true, 66, 0}, {false, 66, 30}}},
          {100, {{true, 60, 0}}}}},
    };
}

}  // namespace

TEST_F(NoiseForesightTest, CountsAreTheDrawsTheNextRunMakes) {
    int foreseeing = 0;
    for (const DeviceKind& kind : DeviceKind::all()) {
        if (kind.countNoise == nullptr) continue;
        ++foreseeing;
        const int voicesParam = paramIndex(kind, "voiceCount");
        ASSERT_GE(voicesParam, 0) << kind.name;
        for (const Script& script : scripts()) {
            SCOPED_TRACE(std::string(kind.name) + ": " + script.name);
            std::unique_ptr<Device> device = kind.create();
            if (kind.noiseParam >= 0) device->setParam(kind.noiseParam, 0.6f);
            device->setParam(voicesParam, ParamScale::voiceCountParam(script.voices));
            // Every release of the kind, the one that ends a voice among them.
            for (std::size_t i = 0; i < kind.params().size(); ++i)
                if (kind.params()[i].name.ends_with("Release"))
                    device->setParam(static_cast<int>(i),
                                     ParamScale::envelopeTimeParam(script.releaseMs));
            std::uint64_t total = 0;
            for (std::size_t b = 0; b < script.blocks.size(); ++b) {
                const Block& block = script.blocks[b];
                for (const NoteEvent& e : block.events) {
                    if (e.on)
                        device->noteOn(e.note, 100, e.offset);
                    else
                        device->noteOff(e.note, e.offset);
                }
                const int before = DspContext::current().noiseSeed;
                const std::uint64_t draws =
                    block.foreseen ? kind.countNoise(*device, block.frames) : 0;
                renderBlock(*device, block.frames);
                if (block.foreseen) {
                    EXPECT_EQ(DspContext::current().noiseSeed,
                              DspContext::noiseSeedAfter(before, draws))
                        << "block " << b << ", " << draws << " draws foreseen";
                }
                total += draws;
            }
            EXPECT_GT(total, 0u) << "the script draws";
        }
    }
    EXPECT_EQ(foreseeing, 2) << "FmSynth and SubtractiveSynth";
}

// With its noise off (it may be automated on later), a subtractive synth foresees no draws and
// makes none.
TEST_F(NoiseForesightTest, QuietSubtractiveSynthForeseesNothing) {
    const DeviceKind& kind = *DeviceKind::find(static_cast<int>(DeviceId::SubtractiveSynth));
    std::unique_ptr<Device> device = kind.create();
    device->setParam(kind.noiseParam, 0.0f);
    device->noteOn(60, 100, 10);
    const int before = DspContext::current().noiseSeed;
    EXPECT_EQ(kind.countNoise(*device, 100), 0u);
    renderBlock(*device, 100);
    EXPECT_EQ(DspContext::current().noiseSeed, before);
}
