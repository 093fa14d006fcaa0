// The MIDI reader against midicsv: over files built here (long meta events, F0 and F7 events,
// running status, many tracks) both must read the same events at the same ticks; and the faults
// midicsv lets through or stumbles on are refused or skipped here, naming the track and byte.
#include "songc/midi/MidiFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SmfBuilder.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::uint8_t> vlqBytes(std::uint32_t value, int minBytes = 1) {
    std::vector<std::uint8_t> out;
    int n = 0;
    do {
        out.insert(out.begin(), static_cast<std::uint8_t>((value & 0x7F) | (n ? 0x80 : 0)));
        value >>= 7;
        ++n;
    } while (value || n < minBytes);
    return out;
}

// A meta or system-exclusive event after `delta`: its status (and type), a length, the data.
SmfTrackBuilder& withData(SmfTrackBuilder& track, std::uint32_t delta, Bytes head,
                          const std::string& data, int lengthBytes = 1) {
    const Bytes length = vlqBytes(static_cast<std::uint32_t>(data.size()), lengthBytes);
    head.insert(head.end(), length.begin(), length.end());
    head.insert(head.end(), data.begin(), data.end());
    track.event(delta, {});
    track.data.insert(track.data.end(), head.begin(), head.end());
    return track;
}

// The events this reader keeps, one line each, in midicsv's words: per track its name, its
// channel messages and its end; then tempos and meters in tick order.
std::string listing(const MidiFile& file) {
    std::ostringstream out;
    static const char* kKinds[] = {"Note_off_c",  "Note_on_c", "Poly_aftertouch_c",
                                   "Control_c",   "Program_c", "Channel_aftertouch_c",
                                   "Pitch_bend_c"};
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
        const MidiTrack& track = file.tracks[t];
        if (!track.name.empty()) out << t + 1 << " name " << track.name << "\n";
        for (const MidiMessage& m : track.messages) {
            const int kind = (m.status >> 4) - 8;
            out << t + 1 << ", " << m.tick << ", " << kKinds[kind] << ", " << (m.status & 0x0F);
            if (kind == 6)
                out << ", " << (m.data1 | m.data2 << 7);
            else if (kind == 4 || kind == 5)
                out << ", " << int(m.data1);
            else
                out << ", " << int(m.data1) << ", " << int(m.data2);
            out << "\n";
        }
        out << t + 1 << ", " << track.endTick << ", End_track\n";
    }
    for (const MidiTempo& tempo : file.tempos)
        out << "tempo " << tempo.tick << " " << tempo.microsecondsPerQuarter << "\n";
    for (const MidiMeter& meter : file.meters)
        out << "meter " << meter.tick << " " << meter.numerator << "/" << meter.denominator << "\n";
    return out.str();
}

// midicsv's listing of the same file, cut down to the events above.
std::string midicsvListing(const Bytes& bytes, const TempDir& dir) {
    const std::string path = dir / "in.mid";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const CommandResult result = runCommand("midicsv '" + path + "'", dir);
    EXPECT_EQ(result.status, 0) << result.err;
    std::ostringstream channel;
    struct Timed {
        long long tick;
        std::string text;
    };
    std::vector<Timed> tempos, meters;
    std::vector<bool> named(1024);
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string track, tick, kind;
        std::getline(fields, track, ',');
        std::getline(fields, tick, ',');
        std::getline(fields, kind, ',');
        const std::string rest =
            line.substr(std::min(line.size(), track.size() + tick.size() + kind.size() + 3));
        kind = kind.substr(1);
        tick = tick.substr(1);
        if (kind.find("_c") == kind.size() - 2 || kind == "End_track") {
            channel << line << "\n";
        } else if (kind == "Title_t" && !named[std::stoul(track)]) {
            named[std::stoul(track)] = true;
            // "name" "text": midicsv quotes the text.
            channel << track << " name " << rest.substr(2, rest.size() - 3) << "\n";
        } else if (kind == "Tempo") {
            tempos.push_back({std::stoll(tick), "tempo " + tick + " " + rest.substr(1)});
        } else if (kind == "Time_signature") {
            std::istringstream values(rest);
            int numerator = 0, power = 0;
            char comma;
            values >> numerator >> comma >> power;
            meters.push_back({std::stoll(tick), "meter " + tick + " " + std::to_string(numerator) +
                                                    "/" + std::to_string(1 << power)});
        }
    }
    const auto byTick = [](const Timed& a, const Timed& b) { return a.tick < b.tick; };
    std::stable_sort(tempos.begin(), tempos.end(), byTick);
    std::stable_sort(meters.begin(), meters.end(), byTick);
    std::string out = channel.str();
    for (const auto* list : {&tempos, &meters})
        for (const Timed& t : *list) out += t.text + "\n";
    return out;
}

bool haveMidicsv() { return std::system("command -v midicsv >/dev/null 2>&1") == 0; }

}  // namespace

TEST(MidiFile, ReadsWhatMidicsvReadsOverACorpusOfLegalFiles) {
    if (!haveMidicsv()) GTEST_SKIP() << "midicsv is not installed (setup.sh installs it)";
    struct Case {
        std::string name;
        Bytes bytes;
    };
    std::vector<Case> corpus;
    {
        // A copyright of 150 characters and a text event of 300: lengths of two VLQ bytes.
        SmfBuilder midi(0, 96);
        SmfTrackBuilder& t = midi.track();
        withData(t, 0, {0xFF, 0x02}, std::string(150, 'c'));
        t.tempo(0, 600000).name("lead");
        for (int i = 0; i < 8; ++i) {
            t.on(i ? 48 : 0, 0, 60 + i, 100);
            if (i == 3) withData(t, 0, {0xFF, 0x01}, std::string(300, 't'));
            t.off(48, 0, 60 + i);
        }
        corpus.push_back({"long meta events", midi.bytes()});
    }
    {
        // Lyrics whose bytes would read as notes if their length were misread; a one-byte length
        // written in three VLQ bytes; a delta of four bytes.
        SmfBuilder midi(1, 480);
        SmfTrackBuilder& t = midi.track();
        withData(t, 0, {0xFF, 0x05}, std::string(200, '\x3c'));
        withData(t, 0, {0xFF, 0x05}, "la la", 3);
        t.on(0, 1, 64, 90).off(0x0FFFFFF, 1, 64);
        corpus.push_back({"lyrics", midi.bytes()});
    }
    {
        // A sysex split into a packet and an F7 continuation, an F7 escape, a long sysex; running
        // status across notes of all kinds of channel message.
        SmfBuilder midi(1, 480);
        SmfTrackBuilder& t = midi.track();
        withData(t, 0, {0xF0}, std::string("\x43\x12\x00", 3));
        withData(t, 10, {0xF7}, std::string("\x43\x12\x00\x07\xF7", 5));
        withData(t, 0, {0xF7}, std::string("\xF8", 1));
        withData(t, 0, {0xF0}, std::string(180, '\x11') + "\xF7");
        t.on(5, 2, 60, 100).event(10, {62, 101}).event(0, {60, 0}).event(10, {62, 0});
        t.event(0, {0xB2, 7, 100})
            .event(1, {10, 64})
            .event(0, {0xE2, 0x00, 0x40})
            .event(3, {0x7F, 0x7F});
        t.event(0, {0xA2, 60, 20})
            .event(0, {0xD2, 30})
            .event(2, {31})
            .program(0, 2, 33)
            .event(0, {34});
        t.on(0, 2, 60, 100).off(96, 2, 60);
        corpus.push_back({"F0 F7 and running status", midi.bytes()});
    }
    {
        // Many tracks, each with its name, meter and tempo at its own tick.
        SmfBuilder midi(1, 192);
        for (int i = 0; i < 300; ++i) {
            SmfTrackBuilder& t = midi.track().name("part" + std::to_string(i));
            t.event(static_cast<std::uint32_t>(i),
                    {0xFF, 0x58, 0x04, static_cast<std::uint8_t>(1 + i % 7), 2, 24, 8});
            t.tempo(1, 400000 + static_cast<std::uint32_t>(i));
            t.on(0, i % 16, 30 + i % 60, 1 + i % 127)
                .off(static_cast<std::uint32_t>(i % 5 + 1), i % 16, 30 + i % 60);
        }
        corpus.push_back({"many tracks", midi.bytes()});
    }
    for (const Case& c : corpus) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ours = listing(MidiFile::parse(c.bytes, "in.mid"));
        EXPECT_GE(std::count(ours.begin(), ours.end(), '\n'), 3);
        EXPECT_EQ(ours, midicsvListing(c.bytes, dir));
    }
}

TEST(MidiFile, UnknownChunksAreSkippedAndLengthsBoundEveryChunk) {
    SmfBuilder midi(1, 96);
    midi.track().name("a").on(0, 0, 60, 100).off(96, 0, 60);
    midi.track().name("b").on(0, 1, 62, 100).off(96, 1, 62);
    const Bytes plain = midi.bytes();
    // A chunk of an unknown type before the tracks and one between them, its data looking like
    // a track; a header of 8 bytes instead of 6.
    const Bytes alien = {'X', 'F', 'I', 'H', 0, 0, 0, 8, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    Bytes bytes(plain.begin(), plain.begin() + 14);
    bytes[7] = 8;
    bytes.insert(bytes.end(), {0, 0});
    bytes.insert(bytes.end(), alien.begin(), alien.end());
    const std::size_t second =
        14 + 8 + (plain[14 + 4] << 24 | plain[14 + 5] << 16 | plain[14 + 6] << 8 | plain[14 + 7]);
    bytes.insert(bytes.end(), plain.begin() + 14,
                 plain.begin() + static_cast<std::ptrdiff_t>(second));
    bytes.insert(bytes.end(), alien.begin(), alien.end());
    bytes.insert(bytes.end(), plain.begin() + static_cast<std::ptrdiff_t>(second), plain.end());
    EXPECT_EQ(listing(MidiFile::parse(bytes, "in.mid")), listing(MidiFile::parse(plain, "in.mid")));
}

TEST(MidiFile, FaultsAreRefusedNamingTheTrackAndByte) {
    // Each track chunk starts at byte 22 (after the 14-byte header and its own 8): its events
    // from there.
    const auto file = [](Bytes events) {
        Bytes out = {
            'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
            1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(events.size())};
        out.insert(out.end(), events.begin(), events.end());
        return out;
    };
    const Bytes end = {0x00, 0xFF, 0x2F, 0x00};
    const auto with = [&](Bytes events) {
        events.insert(events.end(), end.begin(), end.end());
        return file(events);
    };
    Bytes cut = file({0x00, 0x90});
    cut.pop_back();
    const struct {
        const char* name;
        Bytes bytes;
        const char* message;
    } cases[] = {
        // The note-off's data byte follows a text event: meta events cancel running status.
        {"running status after meta",
         with({0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x01, 'a', 0x10, 60, 0}),
         "track 1, byte 32: a data byte where an event's status belongs"},
        {"running status after sysex",
         with({0x00, 0x90, 60, 100, 0x00, 0xF0, 0x01, 0xF7, 0x10, 60, 0}),
         "track 1, byte 31: a data byte where an event's status belongs"},
        {"delta of five bytes", with({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 100}),
         "track 1, byte 22: a delta time is longer than four bytes"},
        {"meta longer than its chunk", file({0x00, 0xFF, 0x01, 0x81, 0x00, 'a'}),
         "track 1, byte 25: a meta event of 128 bytes runs past the track's end"},
        {"sysex longer than its chunk", file({0x00, 0xF7, 0x05, 1, 2}),
         "track 1, byte 24: a system-exclusive event of 5 bytes runs past the track's end"},
        {"system message", with({0x00, 0xF8}), "track 1, byte 23: status byte 248 has no place"},
        {"status in data", with({0x00, 0x90, 60, 0x90}),
         "track 1, byte 25: a status byte where an event's data belongs"},
        {"chunk past the file", cut, "the chunk at byte 14 declares 2 bytes, and 1 follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)MidiFile::parse(c.bytes, "in.mid");
            ADD_FAILURE() << "accepted";
        } catch (const MidiError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("in.mid: ", 0), 0u) << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}
