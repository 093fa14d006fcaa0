// A warm start puts a song where a render from the start has it, in everything but sound: the
// devices then receive, block after block, what they receive in the full render.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Song.h"
#include "songc/audition/WarmStart.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/RecordingDevice.h"

namespace {

constexpr int kBlock = 100;

std::vector<std::uint8_t> song() {
    BlobBuilder song(120, 44100, 1.0);
    song.track()
        .device(DeviceId::Distortion)
        .noteOn(100, 60)
        .noteOn(50, 64)     // 150
        .noteOff(200, 60)   // 350: releases 60
        .noteOn(0, 60, 77)  // 350: 60 again, held across 1000
        .noteOn(300, 62)    // 650
        .noteOff(350, 62)   // 1000: ends exactly where the warm start begins
        .noteOff(350, 64)   // 1350
        .noteOn(50, 67)     // 1400
        .automation(0, 1, {{0, 0.0f}, {2000, 1.0f}})
        .automation(0, 2, {{500, 0.25f}});
    song.track().receive(0, ReceiveChannel::Main, 1.0f);
    return song.bytes();
}

std::vector<std::string> describe(std::size_t from) {
    std::vector<std::string> lines;
    for (std::size_t i = from; i < RecordingDevice::log.size(); ++i) {
        const DeviceCall& c = RecordingDevice::log[i];
        lines.push_back(std::to_string(c.device) + " " + c.op + " " + std::to_string(c.a) + " " +
                        std::to_string(c.b) + " " + std::to_string(c.c) + " " +
                        std::to_string(c.value) + " " + std::to_string(c.position));
    }
    return lines;
}

}  // namespace

TEST(WarmStart, DevicesHearWhatTheFullRenderGivesThemFromTheStartOn) {
    const std::vector<std::uint8_t> blob = song();
    constexpr int kStart = 1000, kAfter = 6;

    RecordingDevice::reset();
    Song full(blob.data(), blob.size(), RecordingDevice::create);
    for (int at = 0; at < kStart; at += kBlock) full.renderBlock(kBlock);
    const std::size_t mark = RecordingDevice::log.size();
    for (int b = 0; b < kAfter; ++b) full.renderBlock(kBlock);
    const std::vector<std::string> expected = describe(mark);

    RecordingDevice::reset();
    Song warm(blob.data(), blob.size(), RecordingDevice::create);
    const std::size_t loaded = RecordingDevice::log.size();
    WarmStart::place(warm, kStart);
    // The notes held across the start come first, in the order they began (62 ends at the start
    // itself, so its note-off comes with the first block), then the automated values there.
    ASSERT_EQ(RecordingDevice::log.size() - loaded, 4u);
    const DeviceCall* calls = &RecordingDevice::log[loaded];
    const auto call = [&](int i) {
        return calls[i].op + " " + std::to_string(calls[i].a) + " " + std::to_string(calls[i].b) +
               " " + std::to_string(calls[i].c);
    };
    EXPECT_EQ(call(0), "noteOn 64 100 0");
    EXPECT_EQ(call(1), "noteOn 60 77 0");
    EXPECT_EQ(call(2), "setParam 1 0 0");
    EXPECT_FLOAT_EQ(calls[2].value, 0.5f);
    EXPECT_EQ(call(3), "setParam 2 0 0");
    EXPECT_FLOAT_EQ(calls[3].value, 0.25f);

    const std::size_t mark2 = RecordingDevice::log.size();
    for (int b = 0; b < kAfter; ++b) warm.renderBlock(kBlock);
    EXPECT_EQ(describe(mark2), expected);
    EXPECT_EQ(warm.tracks[0]->samplePosition, full.tracks[0]->samplePosition);
}

TEST(WarmStart, AtTheStartNothingIsHeldAndPastTheLastEventTheUnreleasedNotesAre) {
    const std::vector<std::uint8_t> blob = song();
    for (int frame : {0, 40000}) {
        RecordingDevice::reset();
        Song warm(blob.data(), blob.size(), RecordingDevice::create);
        const std::size_t loaded = RecordingDevice::log.size();
        WarmStart::place(warm, frame);
        int noteOns = 0;
        for (std::size_t i = loaded; i < RecordingDevice::log.size(); ++i)
            noteOns += RecordingDevice::log[i].op == "noteOn";
        // At 40000 the two notes never released, 60 (again from 350) and 67 (from 1400), are.
        EXPECT_EQ(noteOns, frame == 0 ? 0 : 2) << frame;
        EXPECT_EQ(warm.tracks[0]->nextEvent, frame == 0 ? 0 : 8) << frame;
    }
}
