/*
 * Exercises the binary song loader by building blobs in memory, constructing a Song from them and
 * checking either the resulting object or the SongFormatError it throws. BlobBuilder supplies
 * well-formed bytes, and the malformed cases patch or cut such bytes at known offsets. A device
 * factory passed to Song stands in for real devices, and its calls land in a static log shared by
 * the tests. That log has to be reset before each load whose entries are read by index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "devices/DspContext.h"
#include "engine/BlobReader.h"
#include "engine/Song.h"
#include "engine/SongFormatError.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/RecordingDevice.h"

namespace {
// Song receives only a pointer and a size, and some callers pass a temporary vector. The returned
// Song outlives those bytes, so it must not keep pointers into them.
std::unique_ptr<Song> load(const std::vector<std::uint8_t>& blob) {
    RecordingDevice::reset();
    return std::make_unique<Song>(blob.data(), blob.size(), RecordingDevice::create);
}

// A device whose construction draws noise, as instrument voices do.
class NoisyDevice : public RecordingDevice {
public:
    NoisyDevice() {
        for (int i = 0; i < 3; ++i) DspContext::current().nextNoise();
    }
    static std::unique_ptr<Device> create(DeviceId) { return std::make_unique<NoisyDevice>(); }
};
}  // namespace

TEST(SongLoader, ReadsHeaderAndTracksAndConsumesTheWholeBlob) {
    BlobBuilder song(110, 44100, 255.27272727272728);
    song.track();
    song.track(0.5f)
        .receive(0, ReceiveChannel::Main, 1.0f)
        .receive(2, ReceiveChannel::SideChain, 0.25f)
        .receive(1, ReceiveChannel::Main, 0.5f);
    song.track(0.8709636f).receive(1, ReceiveChannel::Main, 1.0f);
    const auto blob = song.bytes();
    auto loaded = load(blob);
    EXPECT_EQ(loaded->tempo, 110);
    EXPECT_EQ(loaded->sampleRate, 44100);
    // Exact equality is right for the floating-point fields here, because the values are stored
    // and read back without arithmetic.
    EXPECT_EQ(loaded->length, 255.27272727272728);
    ASSERT_EQ(loaded->tracks.size(), 3u);
    EXPECT_EQ(loaded->tracks[2]->volume, 0.8709636f);
    const auto& receives = loaded->tracks[1]->receives;
    ASSERT_EQ(receives.size(), 3u);
    EXPECT_EQ(receives[1].sourceTrack, 2);
    EXPECT_EQ(receives[1].destChannel, static_cast<int>(ReceiveChannel::SideChain));
    EXPECT_EQ(receives[1].volume, 0.25f);

    // Every byte belongs to a record: one byte more is rejected, one byte less too.
    auto longer = blob;
    longer.push_back(0);
    EXPECT_THROW(load(longer), SongFormatError);
    EXPECT_THROW(load(std::vector<std::uint8_t>(blob.begin(), blob.end() - 1)), SongFormatError);
}

TEST(SongLoader, EmptyListsConsumeOnlyTheirCounts) {
    BlobBuilder song;
    song.track();
    const auto blob = song.bytes();
    // header 20 bytes + volume + four counts
    EXPECT_EQ(blob.size(), 20u + 4u + 4u * 4u);
    auto loaded = load(blob);
    const Track& t = *loaded->tracks[0];
    EXPECT_TRUE(t.receives.empty());
    EXPECT_TRUE(t.devices.empty());
    EXPECT_TRUE(t.events.empty());
    EXPECT_TRUE(t.automations.empty());
    // A freshly loaded track also starts with these three fields at zero.
    EXPECT_EQ(t.samplePosition, 0);
    EXPECT_EQ(t.eventTime, 0);
    EXPECT_EQ(t.nextEvent, 0);
}

TEST(SongLoader, ConfiguresEveryDeviceInOrderAndResetsTheNoiseSeed) {
    BlobBuilder song(97, 22050, 1.0);
    song.track()
        .device(DeviceId::Distortion, paramChunk({0.25f, 0.75f}))
        .device(DeviceId::Reverb)  // chunk size 0
        .device(DeviceId::Equalizer, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto blob = song.bytes();
    RecordingDevice::reset();
    Song loaded(blob.data(), blob.size(), NoisyDevice::create);
    // Three devices with three draws each make nine draws during loading, yet the seed must be
    // back at 1 afterwards.
    EXPECT_EQ(loaded.context.noiseSeed, 1);
    EXPECT_EQ(loaded.context.sampleRate, 22050.0);
    EXPECT_EQ(loaded.context.tempo, 97);
    // The settings and draws were the song's own: the loading thread's context is untouched.
    EXPECT_EQ(DspContext::current().noiseSeed, 1);
    EXPECT_EQ(DspContext::current().sampleRate, 44100.0);
    EXPECT_EQ(DspContext::current().tempo, 120);

    std::vector<std::string> calls;
    for (const DeviceCall& c : RecordingDevice::log)
        calls.push_back(std::to_string(c.device) + ":" + c.op + ":" + std::to_string(c.a));
    const std::vector<std::string> expected = {
        "0:create:0",   "0:setSampleRate:0", "0:setTempo:97",     "0:setChunk:12", "0:setParam:0",
        "0:setParam:1", "1:create:0",        "1:setSampleRate:0", "1:setTempo:97", "1:setChunk:0",
        "2:create:0",   "2:setSampleRate:0", "2:setTempo:97",     "2:setChunk:9",  "2:setParam:0"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(RecordingDevice::log[1].value, 22050.0f);
    EXPECT_EQ(RecordingDevice::log[5].value, 0.75f);
}

TEST(SongLoader, KeepsEventsOfUnknownTypeAndResolvesAutomationWithinTheTrack) {
    BlobBuilder song;
    // This extra device makes track-local and song-wide numbering differ. Index 2 counted over the
    // whole song would be the Equalizer, while within the second track it is the Distortion.
    song.track().device(DeviceId::FmSynth);
    song.track()
        .device(DeviceId::FmSynth)
        .device(DeviceId::Equalizer)
        .device(DeviceId::Distortion)
        .event(10, 7, 200, 255)
        .noteOn(0, 60)
        .automation(2, 3, {{0, 0.5f}, {100, 0.25f}, {100, 1.0f}});
    auto loaded = load(song.bytes());
    const Track& t = *loaded->tracks[1];
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_EQ(t.events[0].type, 7);
    EXPECT_EQ(t.events[0].note, 200);
    EXPECT_EQ(t.events[0].velocity, 255);
    ASSERT_EQ(t.automations.size(), 1u);
    EXPECT_EQ(t.automations[0]->device, t.devices[2].get());
    EXPECT_EQ(t.automations[0]->paramIndex, 3);
    ASSERT_EQ(t.automations[0]->points.size(), 3u);
    EXPECT_EQ(t.automations[0]->points[2].value, 1.0f);
}

TEST(SongLoader, DeviceKindMissingFromTheBuildIsNamedWithItsTrack) {
    BlobBuilder song;
    song.track();
    song.track().device(DeviceId::Compressor);
    const auto blob = song.bytes();
    // A factory reports an unsupported kind by returning null, and the loader must turn that into
    // a SongFormatError instead of using the pointer.
    auto none = [](DeviceId) -> std::unique_ptr<Device> { return nullptr; };
    try {
        Song loaded(blob.data(), blob.size(), none);
        FAIL() << "loaded a song with a missing device kind";
    } catch (const SongFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("track 1, device 0"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Compressor"), std::string::npos) << e.what();
    }
}

// Malformed blobs: each is rejected with a message naming the place, never undefined behaviour.
namespace {
struct Corruption {
    const char* name;
    std::vector<std::uint8_t> blob;
    const char* expected;  // part of the message
};

// Copies bytewise because fields such as the chunk size at 45 are not aligned. The caller must
// keep at + 4 within the blob.
void putInt(std::vector<std::uint8_t>& blob, std::size_t at, std::int32_t v) {
    std::memcpy(blob.data() + at, &v, 4);
}

std::vector<Corruption> corruptions() {
    std::vector<Corruption> cases;
    auto base = [] {
        BlobBuilder song;
        song.track()
            .receive(0, ReceiveChannel::Main, 1.0f)
            .device(DeviceId::Distortion, paramChunk({0.5f}))
            .noteOn(5, 60)
            .noteOff(5, 60)
            .automation(0, 1, {{0, 0.5f}, {10, 0.6f}});
        return song;
    };
    // Offsets in the base blob: header 0..19, volume 20, receiveCount 24, receive 28..39,
    // deviceCount 40, device 44 (type) 45 (size) 49..56 chunk, eventCount 57, events 61..74,
    // automationCount 75, automation 79: deviceIndex, 83 paramIndex, 87 pointCount, 91 points.
    const auto good = base().bytes();
    // Works on a fresh copy each time, so every case carries exactly one corruption.
    auto with = [&](std::size_t at, std::int32_t v) {
        auto b = good;
        putInt(b, at, v);
        return b;
    };
    cases.push_back({"tempo zero", with(0, 0), "tempo 0"});
    // 7999 and 192001 lie one step outside the accepted range. The builders below use 8000 and
    // 192000 and get past this check.
    cases.push_back({"sample rate too low", with(4, 7999), "sample rate 7999"});
    cases.push_back({"sample rate too high", with(4, 192001), "sample rate 192001"});
    {
        auto b = good;
        const double nan = std::nan("");
        std::memcpy(b.data() + 8, &nan, 8);
        cases.push_back({"length not a number", b, "length"});
    }
    cases.push_back({"no tracks", with(16, 0), "no tracks"});
    cases.push_back({"negative track count", with(16, -1), "negative"});
    // The count is compared with the bytes left before any tracks are created, so a tiny blob
    // cannot request two billion of them.
    cases.push_back({"huge track count", with(16, 0x7fffffff), "more records"});
    {
        // These blobs really contain their records, so they get past the count check and reach the
        // resource limits. The low rate here lets the track limit trigger before the memory limit;
        // 400 tracks at 192000 do the opposite.
        BlobBuilder many(120, 8000, 1.0);
        for (int i = 0; i < 1025; ++i) many.track();
        cases.push_back({"too many tracks", many.bytes(), "1025 tracks exceed the limit of 1024"});
        BlobBuilder wide(120, 192000, 1.0);
        for (int i = 0; i < 400; ++i) wide.track();
        cases.push_back({"too much buffer memory", wide.bytes(), "MiB of track buffers"});
        BlobBuilder crowded(120, 8000, 1.0);
        for (int i = 0; i < 3; ++i) {
            // The device limit is a running total over the song: 800 devices after two tracks
            // still pass, and the third track takes the total to 1200 and is the one named.
            auto t = crowded.track();
            for (int d = 0; d < 400; ++d) t.device(DeviceId::Reverb);
        }
        cases.push_back({"too many devices", crowded.bytes(), "track 2 (byte"});
    }
    cases.push_back(
        {"negative receive count", with(24, -3), "track 0 (byte 24): receive count is negative"});
    // The song has one track, so 0 is the only valid source, and the base shows that a track may
    // receive from itself.
    cases.push_back({"receive source out of range", with(28, 1),
                     "track 0, receive 0 (byte 28): source track 1"});
    cases.push_back(
        {"receive channel 3", with(32, 3), "(byte 32): destination channel 3 is not 0, 1 or 2"});
    cases.push_back({"huge device count", with(40, 1000000), "device count 1000000"});
    {
        auto b = good;
        // The type is a single byte. Writing it with putInt would also overwrite the chunk size
        // that starts at 45.
        b[44] = 9;
        cases.push_back(
            {"device id 9", b, "track 0, device 0 (byte 44): device id 9 is outside 0..8"});
    }
    cases.push_back({"chunk past the end", with(45, 5000), "runs past the blob's end"});
    cases.push_back({"negative chunk size", with(45, -1), "chunk size -1"});
    cases.push_back({"negative delta", with(61, -5), "track 0, event 0 (byte 61): delta -5"});
    // Deltas are summed: 5 from the first event plus 2147483644 gives 2147483649, above the int32
    // maximum of 2147483647.
    cases.push_back({"events beyond int32 time", with(68, 0x7ffffffc), "beyond frame"});
    cases.push_back({"automation device index", with(79, 1),
                     "track 0, automation 0 (byte 79): device index 1"});
    cases.push_back({"automation without points", with(87, 0), "no points"});
    cases.push_back({"points out of order", with(99, -1), "negative time"});
    {
        // The first point moves to 20 while the second stays at 10.
        auto b = with(91, 20);  // first point after the second
        cases.push_back({"points decreasing", b, "lies before the previous point"});
    }
    cases.push_back({"truncated header", std::vector<std::uint8_t>(good.begin(), good.begin() + 10),
                     "ends inside the header's length"});
    // The cut leaves bytes 61 to 64, while two events of seven bytes need 14, so the count is
    // refused before an event is read.
    cases.push_back({"truncated in an event",
                     std::vector<std::uint8_t>(good.begin(), good.begin() + 65),
                     "event count 2 announces more records than the 4 bytes left"});
    // An empty vector's data pointer may be null, so the size has to be checked before any read.
    cases.push_back({"empty blob", {}, "ends inside"});
    return cases;
}
}  // namespace

TEST(SongLoader, RejectsMalformedBlobsWithThePlace) {
    const auto base = corruptions();
    // The uncorrupted base loads.
    {
        BlobBuilder song;
        song.track()
            .receive(0, ReceiveChannel::Main, 1.0f)
            .device(DeviceId::Distortion, paramChunk({0.5f}))
            .noteOn(5, 60)
            .noteOff(5, 60)
            .automation(0, 1, {{0, 0.5f}, {10, 0.6f}});
        // Without this check, a defect in the base itself could make the cases below fail to load
        // for the wrong reason.
        EXPECT_NO_THROW(load(song.bytes()));
    }
    for (const Corruption& c : base) {
        SCOPED_TRACE(c.name);
        try {
            load(c.blob);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const SongFormatError& e) {
            // Matching the message proves that the intended check fired, not merely some other
            // one.
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
                << "message: " << e.what();
        }
    }
}

TEST(SongLoader, EveryTruncationIsRejected) {
    BlobBuilder song;
    song.track()
        .device(DeviceId::Distortion, paramChunk({0.5f}))
        .noteOn(1, 60)
        .automation(0, 0, {{0, 1.0f}});
    song.track().receive(0, ReceiveChannel::Main, 1.0f);
    const auto blob = song.bytes();
    // Starts with the empty blob and stops one byte short of the full one. Cuts on a record
    // boundary count too: with the second track gone entirely, the header still announces two.
    for (std::size_t n = 0; n < blob.size(); ++n) {
        std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + n);
        EXPECT_THROW(load(cut), SongFormatError) << "length " << n;
    }
}
