// The words the dumper writes are the words the compiler reads back.
#include <gtest/gtest.h>

#include <cstring>

#include "devices/DeviceFactory.h"
#include "engine/Receive.h"
#include "songc/format/SourceFormat.h"

using namespace sourceformat;

// Writes cell markers, event types and receive channels as words and reads them back, expecting
// the value it began with. Near misses must give no value instead of a guess, so that the caller
// can try another reading. The last test checks the byte layout of a device's default chunk
// against its parameter table.
TEST(SourceFormat, CellMarkersReadBackAsTheirKind) {
    for (CellKind kind : {CellKind::Empty, CellKind::Off})
        EXPECT_EQ(markerKind(markerWord(kind)), kind) << markerWord(kind);
    EXPECT_TRUE(markerWord(CellKind::Note).empty());

    struct Case {
        const char* word;
        std::optional<CellKind> kind;
    };
    // A run of dots counts as empty at either length tried, but mixed characters or too few equals
    // signs do not. Case is not simply ignored: `off` and `OFF` are markers, `Off` is not.
    const Case cases[] = {
        {".", CellKind::Empty}, {"......", CellKind::Empty}, {"---", CellKind::Empty},
        {"off", CellKind::Off}, {"OFF", CellKind::Off},      {"===", CellKind::Off},
        {"^^^", CellKind::Off}, {"Off", std::nullopt},       {"C-4", std::nullopt},
        {".-.", std::nullopt},  {"==", std::nullopt},        {"C-4@90", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(markerKind(c.word), c.kind) << c.word;
}

TEST(SourceFormat, EventTypesAndChannelsReadBackAsWritten) {
    for (EventType type : {EventType::NoteOn, EventType::NoteOff}) {
        EXPECT_TRUE(isNoteEvent(static_cast<int>(type)));
        EXPECT_EQ(eventTypeOf(eventTypeWord(static_cast<int>(type))), type);
    }
    // Other types are numbers, which the compiler reads as such, not as words.
    EXPECT_FALSE(isNoteEvent(7));
    EXPECT_EQ(eventTypeWord(7), "7");
    EXPECT_EQ(eventTypeOf("7"), std::nullopt);

    for (ReceiveChannel channel :
         {ReceiveChannel::Main, ReceiveChannel::Straddling, ReceiveChannel::SideChain})
        EXPECT_EQ(channelOf(channelWord(static_cast<int>(channel))), static_cast<int>(channel));
    EXPECT_EQ(channelWord(static_cast<int>(ReceiveChannel::SideChain)), "sidechain");
    // A channel's number and a near spelling of its word are both refused; only the exact word is
    // accepted.
    EXPECT_EQ(channelOf("0"), std::nullopt);
    EXPECT_EQ(channelOf("side-chain"), std::nullopt);
}

TEST(SourceFormat, DefaultChunkHoldsTheTableDefaultsAndItsSize) {
    for (int k = 0; k < kDeviceKindCount; ++k) {
        const auto kind = static_cast<DeviceId>(k);
        const auto table = deviceParams(kind);
        const auto chunk = defaultChunk(kind, 44100, 120);
        // A kind with neither parameters nor a device to create has nothing to build a chunk from,
        // so the result must be empty.
        if (table.empty() && !createDevice(kind)) {
            EXPECT_FALSE(chunk) << deviceKindName(k);
            continue;
        }
        ASSERT_TRUE(chunk) << deviceKindName(k);
        if (table.empty()) continue;  // a kind with a chunk of its own (the sampler)
        // Four bytes for each parameter and four for the size at the end: three parameters would
        // make 16 bytes.
        ASSERT_EQ(chunk->size(), 4 * table.size() + 4) << deviceKindName(k);
        for (std::size_t i = 0; i < table.size(); ++i) {
            float value;
            // Copied out byte by byte because the chunk is plain bytes, with no promise of
            // alignment for a float.
            std::memcpy(&value, chunk->data() + 4 * i, 4);
            EXPECT_EQ(value, table[i].defaultValue) << deviceKindName(k) << " " << table[i].name;
        }
        std::int32_t size;
        std::memcpy(&size, chunk->data() + 4 * table.size(), 4);
        // The stored size covers the whole chunk, its own four bytes included.
        EXPECT_EQ(size, static_cast<std::int32_t>(chunk->size()));
    }
}
