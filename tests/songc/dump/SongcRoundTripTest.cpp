// Round trips of the song compiler: build(dump(blob)) gives the blob back byte for byte, for
// every device kind this build describes, and dump(build(source)) compiles to the same song.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "devices/DeviceFactory.h"
#include "devices/instruments/SamplerChunk.h"
#include "engine/BlobWriter.h"
#include "songc/dump/SongDumper.h"
#include "songc/samples/SamplerRecording.h"
#include "songc/source/BlobValidator.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "tests/support/BlobBuilder.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> rebuild(const SongData& song, const fs::path& dir, std::string& text) {
    SongDumper dumper(dir.string(), "dumped");
    text = dumper.dump(song, "test blob");
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    return BlobWriter::write(compiler.compileText(text, "dumped.yaml", dir.string()));
}

std::vector<std::uint8_t> floatChunk(const std::vector<float>& values) {
    std::vector<std::uint8_t> chunk(4 * values.size() + 4);
    std::memcpy(chunk.data(), values.data(), 4 * values.size());
    const auto size = static_cast<std::int32_t>(chunk.size());
    std::memcpy(chunk.data() + 4 * values.size(), &size, 4);
    return chunk;
}

// The kinds this build can describe: a parameter table or a device to ask.
std::vector<DeviceId> describedKinds() {
    std::vector<DeviceId> kinds;
    for (int k = 0; k < kDeviceKindCount; ++k) {
        const auto kind = static_cast<DeviceId>(k);
        if (!deviceParams(kind).empty() || createDevice(kind)) kinds.push_back(kind);
    }
    return kinds;
}

int paramCount(DeviceId kind) {
    if (auto device = createDevice(kind)) return device->numParams;
    return static_cast<int>(deviceParams(kind).size());
}

std::vector<std::uint8_t> samplerChunk(int maxSamplesExtra) {
    const SamplerRecording recording =
        SamplerRecording::load(std::string(SONGSYNTH_TEST_DATA) + "/gsm/chirp.wav", 44100);
    SamplerChunk chunk;
    chunk.compressedSize = static_cast<std::int32_t>(recording.data.size());
    chunk.maxSamples = recording.sampleCount() + maxSamplesExtra;
    chunk.format = recording.format;
    chunk.compressedData = recording.data;
    return chunk.bytes();
}

}  // namespace

TEST(SongcRoundTrip, BlobWithEveryDescribedKindDumpsAndBuildsBackByteForByte) {
    const std::vector<DeviceId> kinds = describedKinds();
    ASSERT_FALSE(kinds.empty());
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    BlobBuilder song(110, 44100, 255.27272727272728);
    // Track 0: every kind, parameters at random values (some left at their defaults, one outside
    // 0..1), notes on a sixteenth grid, and automation of every parameter kind.
    TrackBuilder chain = song.track(0.8709636f);
    int automated = 0;
    for (std::size_t d = 0; d < kinds.size(); ++d) {
        const DeviceId kind = kinds[d];
        if (kind == DeviceId::GsmSampler) {
            chain.device(kind, samplerChunk(0));
            continue;
        }
        const int count = paramCount(kind);
        std::vector<float> values(static_cast<std::size_t>(count));
        const auto table = deviceParams(kind);
        for (int i = 0; i < count; ++i)
            values[i] = (i % 3 == 2 && static_cast<std::size_t>(i) < table.size())
                            ? table[i].defaultValue
                            : unit(random);
        if (count > 1) values[1] = 1.5f;
        chain.device(kind, floatChunk(values));
        if (count > 0) {
            const int param = automated++ % count;
            chain.automation(
                static_cast<int>(d), param,
                {{0, unit(random)}, {6014, unit(random)}, {6014, 0.0f}, {100000, -0.25f}});
        }
    }
    // Repeated kinds are named apart for automation.
    const DeviceId effect = kinds.back();
    chain.device(effect).device(effect);
    chain.automation(static_cast<int>(kinds.size()) + 1, 0, {{123, 0.5f}});
    chain.automation(0, 999, {{5, 0.5f}});  // an index beyond every table
    int frame = 0;
    for (int row = 0; row < 64; ++row) {
        const int at = static_cast<int>(std::llround(row * 2646000.0 / 440.0));
        if (row % 4 == 0) {
            chain.noteOn(at - frame, 48 + row % 12, row % 8 == 0 ? 100 : 90);
            frame = at;
        } else if (row % 4 == 2) {
            chain.noteOff(at - frame, 48 + (row - 2) % 12);
            frame = at;
        }
    }

    // Track 1: what no pattern can say: off-grid frames, other event types, a note above 127,
    // a held note never released, unpaired offs.
    song.track(0.0003162278f)
        .device(kinds.front(), {})  // empty chunk: the device keeps its defaults
        .noteOn(17, 60, 127)
        .event(0, 5, 200, 9)
        .noteOn(3, 130, 1)
        .noteOff(1000, 61)
        .noteOn(1, 62, 0);
    // Track 2: a short chunk and an empty sampler; receives of every sort.
    TrackBuilder bus = song.track(1.0f);
    bus.device(kinds.back(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
    bus.receive(0, ReceiveChannel::Main, 1.0f)
        .receive(1, ReceiveChannel::SideChain, 0.5f)
        .receive(2, ReceiveChannel::Main, -1.0f)
        .receive(3, ReceiveChannel::Straddling, 0.0f);
    song.track(0.5f)
        .receive(2, ReceiveChannel::Main, 0.70794576f)
        .receive(0, ReceiveChannel::SideChain, 1.0f);

    const std::vector<std::uint8_t> blob = song.bytes();
    const SongData loaded = validateBlob(blob);
    TempDir dir;
    std::string text;
    const std::vector<std::uint8_t> again = rebuild(loaded, dir.path, text);
    EXPECT_EQ(again, blob) << text;
    if (std::getenv("SONGC_SHOW_DUMP")) std::cout << text;
    // Track 0's notes came back as patterns, track 1's as raw events.
    EXPECT_NE(text.find("order: [track0-1"), std::string::npos) << text;
    EXPECT_NE(text.find("events:"), std::string::npos);
    EXPECT_NE(text.find("!raw"), std::string::npos);
}

TEST(SongcRoundTrip, SourcesCompileDumpAndCompileToTheSameBytes) {
    const std::string root = SONGSYNTH_SOURCE_DIR;
    for (const std::string file : {"/docs/example.yaml", "/song/song.yaml"}) {
        Diagnostics diagnostics;
        SongCompiler compiler(diagnostics);
        const SongData song = compiler.compileFile(root + file);
        // The example shows nothing unintended; the shipped song may have its late receives.
        if (std::string(file) == "/docs/example.yaml") {
            EXPECT_TRUE(diagnostics.warnings().empty())
                << file << ": " << diagnostics.warnings()[0].toString();
        }
        const std::vector<std::uint8_t> blob = BlobWriter::write(song);
        EXPECT_NO_THROW(validateBlob(blob));
        TempDir dir;
        std::string text;
        EXPECT_EQ(rebuild(song, dir.path, text), blob) << file << "\n" << text;
        // Notes stay patterns, not raw events.
        EXPECT_EQ(text.find("events:"), std::string::npos) << text;
    }
}

TEST(SongcRoundTrip, TheFormatDocumentsTheExampleItShips) {
    // The first yaml block of docs/song-format.md is the shipped example, word for word.
    const std::string doc = readText(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/song-format.md");
    const std::size_t start = doc.find("```yaml\n");
    ASSERT_NE(start, std::string::npos);
    const std::size_t end = doc.find("```", start + 8);
    const std::string block = doc.substr(start + 8, end - start - 8);
    const std::string example = readText(std::string(SONGSYNTH_SOURCE_DIR) + "/docs/example.yaml");
    EXPECT_NE(example.find(block), std::string::npos) << "docs/song-format.md shows:\n" << block;
}

TEST(SongcRoundTrip, TransposedOrderEntriesCompileDumpAndCompileAgain) {
    // The same notes written with transposing entries and spelled out: one song. Each pattern is
    // a bar whose notes end with off, so moving the cells moves the offs too.
    const auto pattern = [](const std::string& name, const std::string& a, const std::string& b) {
        return "  " + name + ": {rowsPerBeat: 1, rows: [" + a + " " + b +
               ", ... ..., off ..., ... off]}\n";
    };
    const std::string head = "song: {tempo: 120}\npatterns:\n" + pattern("bass", "C-3", "E-3");
    const std::string tracks =
        "tracks:\n  - name: bass\n    devices: [{kind: FmSynth}]\n    order: [";
    const std::string transposed =
        head + tracks + "bass, bass+3, bass-12 x2, rest 4, bass+0]\n  - name: master\n";
    const std::string spelled = head + pattern("up", "D#3", "G-3") + pattern("down", "C-2", "E-2") +
                                tracks + "bass, up, down, down, rest 4, bass]\n  - name: master\n";
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    const SongData song = compiler.compileText(transposed, "t.yaml", ".");
    const std::vector<std::uint8_t> blob = BlobWriter::write(song);
    EXPECT_EQ(BlobWriter::write(compiler.compileText(spelled, "s.yaml", ".")), blob);

    TempDir dir;
    std::string text;
    EXPECT_EQ(rebuild(song, dir.path, text), blob) << text;
    // The dump writes the later bars as the first bar's pattern, transposed.
    EXPECT_NE(text.find("order: [track0-1, track0-1+3, track0-1-12 x2, rest 4"), std::string::npos)
        << text;
}

TEST(SongcRoundTrip, ATrackWithOrderAndEventsPlaysBothMergedInFrameOrder) {
    // At 120 beats per minute a beat is 22050 frames. The order list plays C-4 on beat 0 and E-4
    // on beat 2; the raw events start C-4 again where the order list ends it (its off first), and
    // end two notes at the frame of the order list's E-4 (the offs first).
    const std::string head =
        "song: {tempo: 120, length: 3 s}\npatterns:\n"
        "  p: {rowsPerBeat: 1, rows: [C-4@100, off, E-4@100, off]}\n"
        "tracks:\n  - name: keys\n    devices: [{kind: FmSynth}]\n";
    const std::string both = head +
                             "    order: [p]\n"
                             "    events: |\n"
                             "      0 on G-4 80\n"
                             "      22050 on C-4 90\n"
                             "      44100 off G-4 0\n"
                             "      44100 off C-4 0\n"
                             "      50000 on A-4 70\n"
                             "      90000 off A-4 0\n"
                             "  - name: master\n";
    const std::string allRaw = head +
                               "    events: |\n"
                               "      0 on C-4 100\n"
                               "      0 on G-4 80\n"
                               "      22050 off C-4 0\n"
                               "      22050 on C-4 90\n"
                               "      44100 off G-4 0\n"
                               "      44100 off C-4 0\n"
                               "      44100 on E-4 100\n"
                               "      50000 on A-4 70\n"
                               "      66150 off E-4 0\n"
                               "      90000 off A-4 0\n"
                               "  - name: master\n";
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    const SongData song = compiler.compileText(both, "both.yaml", ".");
    EXPECT_TRUE(diagnostics.warnings().empty()) << diagnostics.warnings()[0].toString();
    const std::vector<std::uint8_t> blob = BlobWriter::write(song);
    EXPECT_EQ(BlobWriter::write(compiler.compileText(allRaw, "raw.yaml", ".")), blob);
    EXPECT_NO_THROW(validateBlob(blob));

    TempDir dir;
    std::string text;
    EXPECT_EQ(rebuild(song, dir.path, text), blob) << text;
}
