// The song compiled into the player: the properties its shape keeps (instruments lead their
// tracks, side-chains, routing, events, automation, recordings) and its export, pinned by a
// golden hash of the WAV file. The song's own figures are song/song.yaml's and not repeated here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "devices/SimdLevel.h"
#include "devices/effects/BitCrusher.h"
#include "devices/effects/Compressor.h"
#include "devices/effects/Distortion.h"
#include "devices/effects/Equalizer.h"
#include "devices/effects/Reverb.h"
#include "devices/effects/StereoDelay.h"
#include "devices/instruments/FmSynth.h"
#include "devices/instruments/GsmSampler.h"
#include "devices/instruments/SubtractiveSynth.h"
#include "engine/Song.h"
#include "io/WavWriter.h"
#include "song/SongBlob.h"
#include "tests/support/TempDir.h"

#if defined(__SANITIZE_ADDRESS__)
#define SHIPPED_SONG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define SHIPPED_SONG_SANITIZED 1
#endif
#endif

namespace {

constexpr int kTrackCount = 39;
constexpr int kInstrumentTracks = 34;
constexpr int kMaster = 38;

constexpr std::int64_t kFrames = 11'257'500;
constexpr std::uint32_t kDataBytes = 45'030'000;

// FNV-1a (64 bit) of the whole exported WAV file, header included. A change here is a change
// of the song's sound: render it, listen, and only then update the value.
constexpr std::uint64_t kGoldenWavHash = 0x7a58087d6d1dcf7full;
// FNV-1a of the 16-bit samples of the first kPrefixFrames frames (no header), the part of the
// song that the sanitizer build renders.
constexpr std::int64_t kPrefixFrames = 36 * 44100 / 100 * 100;
constexpr std::uint64_t kGoldenPrefixHash = 0x94fce6c61b8adf58ull;

class Fnv1a {
public:
    void add(const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    void addSamples(const std::int16_t* values, int count) {
        for (int i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(values[i]);
            const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v & 0xff),
                                           static_cast<std::uint8_t>(v >> 8)};
            add(bytes, 2);
        }
    }
    std::uint64_t value() const { return hash; }

private:
    std::uint64_t hash = 0xcbf29ce484222325ull;
};

std::string hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

std::unique_ptr<Song> loadShippedSong() {
    return std::make_unique<Song>(songBlob, static_cast<std::size_t>(songBlobSize));
}

DeviceId kindOf(Device& device) {
    if (dynamic_cast<FmSynth*>(&device)) return DeviceId::FmSynth;
    if (dynamic_cast<SubtractiveSynth*>(&device)) return DeviceId::SubtractiveSynth;
    if (dynamic_cast<GsmSampler*>(&device)) return DeviceId::GsmSampler;
    if (dynamic_cast<Distortion*>(&device)) return DeviceId::Distortion;
    if (dynamic_cast<Equalizer*>(&device)) return DeviceId::Equalizer;
    if (dynamic_cast<BitCrusher*>(&device)) return DeviceId::BitCrusher;
    if (dynamic_cast<StereoDelay*>(&device)) return DeviceId::StereoDelay;
    if (dynamic_cast<Compressor*>(&device)) return DeviceId::Compressor;
    if (dynamic_cast<Reverb*>(&device)) return DeviceId::Reverb;
    ADD_FAILURE() << "a device of no known kind";
    return DeviceId::FmSynth;
}

std::vector<DeviceId> chainOf(const Track& track) {
    std::vector<DeviceId> kinds;
    for (const auto& device : track.devices) kinds.push_back(kindOf(*device));
    return kinds;
}

bool isInstrument(DeviceId kind) {
    return kind == DeviceId::FmSynth || kind == DeviceId::SubtractiveSynth ||
           kind == DeviceId::GsmSampler;
}

std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The largest magnitude among the 16-bit samples of a WAV file from byte offset `from` on.
int peakOf(const std::vector<std::uint8_t>& wav, std::size_t from) {
    int peak = 0;
    for (std::size_t i = from; i + 1 < wav.size(); i += 2) {
        const auto v = static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8);
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

}  // namespace

TEST(ShippedSong, HeaderGivesTheExportLength) {
    const auto song = loadShippedSong();
    EXPECT_EQ(static_cast<int>(song->tracks.size()), kTrackCount);
    EXPECT_EQ(WavWriter::frameCount(song->sampleRate, song->length), kFrames);
}

TEST(ShippedSong, InstrumentTracksLeadWithTheirOneInstrument) {
    const auto song = loadShippedSong();
    ASSERT_EQ(static_cast<int>(song->tracks.size()), kTrackCount);
    for (int t = 0; t < kTrackCount; ++t) {
        const std::vector<DeviceId> chain = chainOf(*song->tracks[t]);
        if (t >= kInstrumentTracks) {
            EXPECT_TRUE(std::none_of(chain.begin(), chain.end(), isInstrument)) << "bus " << t;
            continue;
        }
        ASSERT_FALSE(chain.empty()) << "track " << t;
        EXPECT_TRUE(isInstrument(chain.front())) << "track " << t;
        EXPECT_TRUE(std::none_of(chain.begin() + 1, chain.end(), isInstrument)) << "track " << t;
        EXPECT_LE(chain.size() - 1, 11u) << "track " << t;
    }
}

// A track that hears others on its side-chain pair does so for a compressor listening there.
TEST(ShippedSong, SideChainsFeedSideChainedCompressors) {
    const auto song = loadShippedSong();
    int sideChained = 0;
    for (int t = 0; t < static_cast<int>(song->tracks.size()); ++t) {
        const Track& track = *song->tracks[t];
        const bool hearsSideChain =
            std::any_of(track.receives.begin(), track.receives.end(),
                        [](const Receive& r) { return r.destChannel == 2; });
        if (!hearsSideChain) continue;
        ++sideChained;
        bool listens = false;
        for (const auto& device : track.devices)
            if (dynamic_cast<Compressor*>(device.get()))
                listens = listens || device->getParam(Compressor::SideChain) == 1.0f;
        EXPECT_TRUE(listens) << "track " << t;
    }
    EXPECT_GT(sideChained, 0);
}

TEST(ShippedSong, SideChainSourcesNeverReachTheMasterMix) {
    const auto song = loadShippedSong();
    ASSERT_EQ(static_cast<int>(song->tracks.size()), kTrackCount);
    // Walk back from the master along receives into main pairs only.
    std::set<int> heard = {kMaster};
    std::queue<int> pending;
    pending.push(kMaster);
    while (!pending.empty()) {
        const int t = pending.front();
        pending.pop();
        for (const Receive& r : song->tracks[t]->receives)
            if (r.destChannel == 0 && heard.insert(r.sourceTrack).second)
                pending.push(r.sourceTrack);
    }
    // Every track is heard, except those whose sound only feeds side-chains.
    std::set<int> sideChainSources;
    for (const auto& track : song->tracks)
        for (const Receive& r : track->receives)
            if (r.destChannel == 2) sideChainSources.insert(r.sourceTrack);
    EXPECT_FALSE(sideChainSources.empty());
    for (int t = 0; t < kTrackCount; ++t) {
        if (heard.count(t) == 0) {
            EXPECT_EQ(sideChainSources.count(t), 1u) << "track " << t << " is never heard";
        }
    }
}

TEST(ShippedSong, NoteEventsComeInPairsOnInstrumentTracksOnly) {
    const auto song = loadShippedSong();
    ASSERT_EQ(static_cast<int>(song->tracks.size()), kTrackCount);
    int noteOns = 0, noteOffs = 0;
    std::int64_t lastNoteOn = 0;
    for (int t = 0; t < kTrackCount; ++t) {
        const Track& track = *song->tracks[t];
        if (t >= kInstrumentTracks) {
            EXPECT_TRUE(track.events.empty()) << "bus " << t;
            continue;
        }
        EXPECT_TRUE(track.receives.empty()) << "track " << t;
        std::map<int, int> sounding;
        std::int64_t time = 0;
        int trackNoteOns = 0;
        for (const Event& e : track.events) {
            ASSERT_GE(e.delta, 0) << "track " << t;
            time += e.delta;
            if (e.type == static_cast<int>(EventType::NoteOn)) {
                ++sounding[e.note];
                ++trackNoteOns;
                lastNoteOn = std::max(lastNoteOn, time);
            } else {
                ASSERT_EQ(e.type, static_cast<int>(EventType::NoteOff)) << "track " << t;
                EXPECT_GT(sounding[e.note]--, 0) << "track " << t << ": an off without its on";
                ++noteOffs;
            }
        }
        noteOns += trackNoteOns;
        EXPECT_GT(trackNoteOns, 0) << "track " << t;
        for (const auto& [note, count] : sounding)
            EXPECT_EQ(count, 0) << "track " << t << ", note " << note << " never ends";
        EXPECT_LE(time, kFrames) << "track " << t;
    }
    EXPECT_GT(noteOns, 0);
    EXPECT_EQ(noteOffs, noteOns);
    // The last note starts at least eight seconds before the end, so every tail dies away.
    EXPECT_LE(lastNoteOn, kFrames - 8 * 44100);
}

TEST(ShippedSong, AutomationsStayWithinTheNormalisedRange) {
    const auto song = loadShippedSong();
    ASSERT_EQ(static_cast<int>(song->tracks.size()), kTrackCount);
    std::size_t count = 0;
    for (int t = 0; t < kTrackCount; ++t) {
        const Track& track = *song->tracks[t];
        count += track.automations.size();
        for (const auto& a : track.automations) {
            ASSERT_FALSE(a->points.empty()) << "track " << t;
            const bool ownDevice = std::any_of(track.devices.begin(), track.devices.end(),
                                               [&](const auto& d) { return d.get() == a->device; });
            EXPECT_TRUE(ownDevice) << "track " << t;
            EXPECT_LT(a->paramIndex, a->device->numParams) << "track " << t;
            int previous = 0;
            for (const AutomationPoint& p : a->points) {
                EXPECT_GE(p.time, previous) << "track " << t;
                EXPECT_LE(p.time, kFrames) << "track " << t;
                EXPECT_GE(p.value, 0.0f) << "track " << t;
                EXPECT_LE(p.value, 1.0f) << "track " << t;
                previous = p.time;
            }
        }
    }
    EXPECT_GT(count, 0u);
}

TEST(ShippedSong, SamplersHoldRecordingsOf24To32GsmBlocks) {
    const auto song = loadShippedSong();
    int samplers = 0;
    for (const auto& track : song->tracks)
        for (const auto& device : track->devices)
            if (const auto* sampler = dynamic_cast<const GsmSampler*>(device.get())) {
                ++samplers;
                const std::size_t length = sampler->recording().size();
                EXPECT_EQ(length % 320, 0u);
                EXPECT_GE(length, 24u * 320);
                EXPECT_LE(length, 32u * 320);
                float peak = 0.0f;
                for (float s : sampler->recording()) peak = std::max(peak, std::abs(s));
                EXPECT_GT(peak, 0.25f) << "a recording that is nearly silent";
            }
    EXPECT_GT(samplers, 0);
}

// The player's own export: the file's figures, the progress bar and the golden hash. A full
// render takes about two minutes in an optimised build and three and a half under the
// sanitizers, where it gives the same bytes; that build renders only the first 36 seconds, in
// process, to stay well inside the test timeout on a busy machine.
TEST(ShippedSong, ExportHasItsFiguresAndTheGoldenSound) {
#ifdef SHIPPED_SONG_SANITIZED
    GTEST_SKIP() << "the full export is too slow under the sanitizers; the Release run checks it";
#endif
    TempDir dir;
    const std::string path = dir / "song.wav";
    const auto result = runCommand("'" SONGSYNTH_EXECUTABLE "' -w '" + path + "'", dir);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::vector<std::size_t> bars;
    for (std::size_t at = result.out.find("\r["); at != std::string::npos;
         at = result.out.find("\r[", at + 1))
        bars.push_back(at);
    ASSERT_EQ(bars.size(), 563u);
    const auto barAt = [&](std::size_t at) { return result.out.substr(at, 35); };
    EXPECT_EQ(barAt(bars.front()), "\r[*" + std::string(31, '-') + "]");
    EXPECT_EQ(barAt(bars.back()), "\r[" + std::string(32, '*') + "]");

    const std::vector<std::uint8_t> wav = readFile(path);
    ASSERT_EQ(wav.size(), 45'030'044u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32At(wav, 4), 45'030'036u);
    EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVE", 4), 0);
    EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32At(wav, 40), kDataBytes);
    EXPECT_EQ((wav.size() - 44) / 4, static_cast<std::size_t>(kFrames));

    // The mix bus clips at full scale and the master sits below it: no sample reaches 32767.
    const int peak = peakOf(wav, WavWriter::kHeaderBytes);
    EXPECT_LE(peak, 28539);
    EXPECT_GT(peak, 16384) << "the song peaks within 6 dB of the ceiling";
    // The ending's tails have died away by the last second: below -60 dBFS.
    EXPECT_LT(peakOf(wav, wav.size() - 4 * 44100), 33);

    Fnv1a hash;
    hash.add(wav.data(), wav.size());
    EXPECT_EQ(hash.value(), kGoldenWavHash) << "export hash " << hex(hash.value());
}

// A second rendering, in this process through Song::renderSamples, gives the same bytes, and so
// does every instruction set the CPU has, each on another number of render threads (the export
// above runs on the default, every core).
class ShippedSongSimd : public ::testing::TestWithParam<SimdLevel> {
protected:
    void TearDown() override { setSimdLevel(saved); }
    SimdLevel saved = simdLevel();
};

TEST_P(ShippedSongSimd, RenderingAgainInProcessRepeatsTheExport) {
    if (!cpuHasSimdLevel(GetParam()))
        GTEST_SKIP() << "this CPU lacks " << simdLevelName(GetParam());
    setSimdLevel(GetParam());
    const int threads = GetParam() == SimdLevel::Scalar   ? 1
                        : GetParam() == SimdLevel::Avx512 ? 8
                                                          : 3;
    const auto song =
        std::make_unique<Song>(songBlob, static_cast<std::size_t>(songBlobSize), nullptr, threads);
    std::int16_t values[2 * Song::kExportBlockFrames];
    Fnv1a prefix;
#ifdef SHIPPED_SONG_SANITIZED
    for (std::int64_t position = 0; position < kPrefixFrames;
         position += Song::kExportBlockFrames) {
        song->renderSamples(values, 2 * Song::kExportBlockFrames);
        prefix.addSamples(values, 2 * Song::kExportBlockFrames);
    }
    EXPECT_EQ(prefix.value(), kGoldenPrefixHash) << "prefix hash " << hex(prefix.value());
#else
    const std::vector<std::uint8_t> header = WavWriter::header(song->sampleRate, kDataBytes);
    Fnv1a whole;
    whole.add(header.data(), header.size());
    for (std::int64_t position = 0; position < kFrames; position += Song::kExportBlockFrames) {
        song->renderSamples(values, 2 * Song::kExportBlockFrames);
        whole.addSamples(values, 2 * Song::kExportBlockFrames);
        if (position < kPrefixFrames) prefix.addSamples(values, 2 * Song::kExportBlockFrames);
    }
    EXPECT_EQ(prefix.value(), kGoldenPrefixHash) << "prefix hash " << hex(prefix.value());
    EXPECT_EQ(whole.value(), kGoldenWavHash) << "export hash " << hex(whole.value());
#endif
}

INSTANTIATE_TEST_SUITE_P(Levels, ShippedSongSimd, ::testing::ValuesIn(architectureSimdLevels()),
                         [](const auto& info) { return std::string(simdLevelName(info.param)); });
