// Errors and warnings of the song compiler: what is wrong, and where (file:line:column).
#include <gtest/gtest.h>

#include <string>

#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"

namespace {

// The cases that use this header put their body straight after its one newline, so a second line
// here would shift their expected line numbers. The length matters too: the last note of the
// "notes beyond the song's end" case must lie past 4 beats.
const char* const kHeader = "song: {tempo: 120, length: 4 beats}\n";  // line 1

struct ErrorCase {
    const char* name;
    std::string body;  // starts on line 2
    int line;
    int column;
    // A part of the error text, not the whole of it, so the words around it may differ. The
    // missing-file case stops at "tried /" because the rest of the path depends on the folder the
    // test runs in.
    const char* message;
};

// Returns the error's text and writes its place to position. If nothing is thrown, the result is
// empty and position stays as the caller passed it.
std::string compileError(const std::string& text, SourcePosition& position) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    try {
        compiler.compileText(text, "bad.yaml", ".");
    } catch (const SourceError& e) {
        position = e.position();
        // The return value is a std::string, so the text is copied before e is destroyed at the
        // end of the handler.
        return e.what();
    }
    // Empty means the text compiled. No expected fragment is empty, so searching for one in this
    // result fails, and a case that should raise an error cannot pass without it.
    return "";
}

// For sources that must be legal. A SourceError is not caught here, so a source that turns out to
// be wrong fails the test by its exception instead of returning an empty list.
std::vector<Warning> compileWarnings(const std::string& text) {
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    compiler.compileText(text, "warn.yaml", ".");
    return diagnostics.warnings();
}

}  // namespace

// The place is tested as strictly as the text. A wrong name is reported at the name, as drve in
// column 18, and a wrong value at the value, as 1.5 of mix in column 48. An unclosed bracket is
// reported where it opens. A note transposed out of range is reported at the note in its pattern,
// but p+128, too far for any note, at the order entry.
TEST(SongcSourceErrors, NameWhatIsWrongAndWhere) {
    // Note numbers are 12 * (octave + 1) plus the step from C: G#9 is 120 + 8 = 128, and C--1, in
    // octave -1, is 0, so p-1 takes it to -1. In the three-column pattern, row 2 is a lone "..."
    // and passes, while row 3, "... C-4", is reported at its last cell, column 9. A lone off does
    // count as a short row, as the list form shows.
    const ErrorCase cases[] = {
        {"unknown kind", "tracks:\n  - devices: [{kind: Reverbb}]\n", 3, 22,
         "unknown device kind 'Reverbb' (did you mean 'Reverb'?)"},
        {"unknown parameter",
         "tracks:\n  - devices:\n      - kind: Distortion\n        params: {drve: 0.5}\n", 5, 18,
         "unknown parameter 'drve' of Distortion (did you mean 'drive'?)"},
        {"physical value out of range",
         "tracks:\n  - devices:\n      - kind: Equalizer\n        params:\n          "
         "lowCutFrequency: 25000 Hz\n",
         6, 28, "lowCutFrequency 25000 Hz is outside its range 20..20000 Hz"},
        {"normalised value out of range",
         "tracks:\n  - devices: [{kind: Distortion, params: {mix: 1.5}}]\n", 3, 48,
         "value 1.5 of mix is outside the normalised range 0..1"},
        {"unit of another quantity",
         "tracks:\n  - devices: [{kind: Equalizer, params: {band1Frequency: 3 kHz}}]\n", 3, 58,
         "unit 'kHz' does not fit band1Frequency, which is given in Hz"},
        {"bare number below a physical range",
         "tracks:\n  - devices: [{kind: Equalizer, params: {band1Frequency: 0.5}}]\n", 3, 58,
         "band1Frequency 0.5 Hz is outside its range 20..20000 Hz"},
        {"receive from no track",
         "tracks:\n  - name: bass\n  - name: master\n    receives: [{from: bas}]\n", 5, 23,
         "receive from 'bas', which names no track (did you mean 'bass'?)"},
        {"note above 127", "patterns:\n  p: |\n    C-4\n    G#9\ntracks:\n  - order: [p]\n", 5, 5,
         "note G#9 (128) is outside 0..127"},
        {"velocity above 127", "patterns:\n  p: [C-4@128]\ntracks:\n  - order: [p]\n", 3, 7,
         "velocity 128 is outside 0..127"},
        {"automation on a missing device",
         "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
         "      - {device: Compressor, param: ratio, points: [[0, 4]]}\n",
         5, 18, "automation on device 'Compressor', which this track does not have"},
        {"automation of an unknown parameter",
         "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
         "      - {device: Distortion, param: gain, points: [[0, 0.5]]}\n",
         5, 37, "unknown parameter 'gain' of Distortion"},
        {"overlapping notes of one pitch",
         "patterns:\n  p: |\n    C-4  ...\n    ...  C-4\n    off  off\ntracks:\n  - order: [p]\n",
         5, 10, "note C-4 starts while the same note from bad.yaml:4:5 still sounds"},
        {"unknown key", "tracks:\n  - name: t\n    volme: 0.5\n", 4, 5,
         "unknown key 'volme' in a track (did you mean 'volume'?)"},
        {"unknown pattern", "patterns:\n  verse: [C-4]\ntracks:\n  - order: [vrse x2]\n", 5, 13,
         "order names pattern 'vrse', which does not exist (did you mean 'verse'?)"},
        {"transposed above 127",
         "patterns:\n  p: |\n    C-4\n    G-9\ntracks:\n  - order: [p-2, p+1]\n", 5, 5,
         "note G-9 moved by 1 semitones in order entry 'p+1' is 128, outside 0..127"},
        {"transposed below 0", "patterns:\n  p: [C--1 D--1]\ntracks:\n  - order: [p-1]\n", 3, 7,
         "note C--1 moved by -1 semitones in order entry 'p-1' is -1, outside 0..127"},
        {"transposed beyond any note", "patterns:\n  p: [C-4]\ntracks:\n  - order: [p+128]\n", 5,
         13, "'p+128' transposes by +128 semitones, beyond the 127 a note can move"},
        {"transposed pattern that does not exist",
         "patterns:\n  verse: [C-4]\ntracks:\n  - order: [vrse+2]\n", 5, 13,
         "order names pattern 'vrse+2', which does not exist"},
        {"not a cell", "patterns:\n  p: |\n    C-4\n    H-4\ntracks:\n  - order: [p]\n", 5, 5,
         "'H-4' is not a cell"},
        {"points out of order",
         "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
         "      - {device: Distortion, param: mix, points: [[2, 0], [1, 1]]}\n",
         5, 60, "automation points must be in time order"},
        {"two tracks of one name", "tracks:\n  - name: a\n  - name: a\n", 4, 11,
         "a second track named 'a'"},
        {"sampler parameters", "tracks:\n  - devices: [{kind: GsmSampler, params: {gain: 1}}]\n", 3,
         42, "a GsmSampler has no parameters"},
        {"missing sample file",
         "tracks:\n  - devices: [{kind: GsmSampler, sample: no-such-file.wav}]\n", 3, 42,
         "sample 'no-such-file.wav' not found: tried /"},
        {"unclosed list, noticed a line later", "tracks:\n  - name: [a\n", 3, 11,
         "this '[' is never closed"},
        {"unclosed map, noticed a line later", "tracks:\n  - {name: a, volume: 1\n  - name: b\n", 3,
         5, "this '{' is never closed"},
        {"a bracket in a comment does not count", "tracks:  # [x\n  - {name: a, volume: 1\n", 3, 5,
         "this '{' is never closed"},
        {"tab in the indentation", "tracks:\n  - name: a\n  \t volume: 1\n", 4, 3,
         "a tab in the indentation: YAML indents with spaces only"},
        {"tab before a list entry", "tracks:\n\t- name: a\n", 3, 1, "a tab in the indentation"},
        {"short pattern row",
         "patterns:\n  p: |\n    C-4 E-4 G-4\n    ...\n    ... C-4\n    off off off\ntracks:\n"
         "  - order: [p]\n",
         6, 9, "row 3 of pattern 'p' has 2 of its 3 columns: column 3 is missing"},
        {"short pattern row in a list", "patterns:\n  p: [C-4 E-4, off]\ntracks:\n  - order: [p]\n",
         3, 16, "row 2 of pattern 'p' has 1 of its 2 columns: column 2 is missing"},
    };
    for (const ErrorCase& c : cases) {
        // Made anew for each case, so a case that throws nothing cannot be matched by the position
        // left from the one before.
        SourcePosition position;
        const std::string message = compileError(kHeader + c.body, position);
        EXPECT_NE(message.find(c.message), std::string::npos)
            << c.name << ": got \"" << message << "\"";
        EXPECT_EQ(position.file, "bad.yaml") << c.name;
        EXPECT_EQ(position.line, c.line) << c.name << ": " << message;
        EXPECT_EQ(position.column, c.column) << c.name << ": " << message;
    }
}

// These sources compile, so each case looks for its warning after a finished compile. The two
// sources after the table must give an empty list: without them, a compiler that warned about
// everything could pass.
TEST(SongcSourceErrors, LegalButUnintendedThingsWarn) {
    struct WarningCase {
        const char* name;
        std::string body;
        int line;
        const char* message;
    };
    const WarningCase cases[] = {
        {"receive from a later track",
         "tracks:\n  - name: a\n    receives: [{from: b}]\n  - name: b\n", 4,
         "receive from 'b', a later track: it is heard one block late"},
        {"receive from itself", "tracks:\n  - name: a\n    receives: [{from: a}]\n", 4,
         "this track itself"},
        {"sampler note-off",
         "patterns:\n  p: |\n    C-4\n    off\ntracks:\n  - devices: [{kind: GsmSampler}]\n"
         "    order: [p]\n",
         5, "note-off on a sampler track"},
        {"distortion level 0", "tracks:\n  - devices: [{kind: Distortion, params: {level: 0}}]\n",
         3, "Distortion level 0 silences the device"},
        {"distortion level automated to 0",
         "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
         "      - {device: Distortion, param: level, points: [[0, 0.5], [1, 0]]}\n",
         5, "Distortion level 0"},
        {"a setting the device rounds",
         "tracks:\n  - devices: [{kind: StereoDelay, params: {leftSteps: 3.5 steps}}]\n", 3,
         "leftSteps cannot be 3.5; the device will use 4"},
        {"notes beyond the song's end",
         "patterns:\n  p: [C-4, ..., ..., ..., ..., ..., ..., ..., ..., ..., ..., ..., ..., ..., "
         "..., ..., ..., C-4]\ntracks:\n  - order: [p]\n",
         5, "beyond the song's length"},
    };
    for (const WarningCase& c : cases) {
        const std::vector<Warning> warnings = compileWarnings(kHeader + c.body);
        // A case passes when at least one warning holds the fragment; further warnings about the
        // same source are allowed. Each warning that matches must be on the expected line.
        bool found = false;
        for (const Warning& w : warnings)
            if (w.message.find(c.message) != std::string::npos) {
                found = true;
                EXPECT_EQ(w.position.line, c.line) << c.name << ": " << w.toString();
            }
        // warnings[0] is read only behind the empty() check, since a case that produced no warning
        // at all also ends up here.
        EXPECT_TRUE(found) << c.name << ": "
                           << (warnings.empty() ? "no warning" : warnings[0].toString());
    }
    // A late receive that says so is not warned about.
    EXPECT_TRUE(
        compileWarnings(std::string(kHeader) +
                        "tracks:\n  - {name: a, receives: [{from: b, late: true}]}\n  - name: b\n")
            .empty());
    // A plain song warns about nothing.
    EXPECT_TRUE(compileWarnings(std::string(kHeader) +
                                "tracks:\n  - name: a\n  - {name: b, receives: [{from: a}]}\n")
                    .empty());
}

// Messages about time give the place in bars and beats and the amount; messages about a setting
// that does nothing say what to use instead.
TEST(SongcSourceErrors, MessagesSayWhereAndByHowMuch) {
    // A case for either outcome, checked to the column. The source is complete, header and all,
    // because several messages measure against the song's length, which differs between cases.
    struct MessageCase {
        const char* name;
        std::string source;  // header included
        // True if the compile must throw a SourceError, false if it must finish with exactly one
        // warning.
        bool error;
        int line;
        int column;
        const char* message;
    };
    // As a std::string this can be joined to a literal directly. kHeader is a char pointer, and
    // two pointers cannot be added, so the cases using it wrap their literal in std::string.
    const std::string oneBar = "song: {tempo: 120, length: 1 bar}\n";  // ends at bar 2, beat 1
    const std::string twoBars = "song: {tempo: 120, length: 2 bars}\n";
    // A bar has 4 beats here. In two bars, D-4 in row 8 (from 0) starts exactly at the end and
    // already counts as unheard; E-4 in row 10 is 2 beats later. At two rows per beat, D-4 in row
    // 19 starts at beat 9.5, which is 5.5 beats, or 1 bar and 1.5 beats, after a one-bar song.
    // Event time 220500 is 5 s at 44100 Hz, so 10 beats at 120 BPM and 6 past the end. Likewise
    // 0.25 s is half a beat, shown as beat 1.5.
    const MessageCase cases[] = {
        {"points out of order, as beats",
         kHeader +
             std::string(
                 "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
                 "      - {device: Distortion, param: mix, points: [[0, 0], [2, 0], [1, 1]]}\n"),
         true, 5, 68,
         "automation points must be in time order: point 3 at '1', bar 1, beat 2, comes "
         "before point 2 at '2', bar 1, beat 3"},
        {"points out of order, in seconds",
         kHeader +
             std::string(
                 "tracks:\n  - devices: [{kind: Distortion}]\n    automation:\n"
                 "      - {device: Distortion, param: mix, points: [[1:3, 0], [0.25 s, 1]]}\n"),
         true, 5, 62,
         "point 2 at '0.25 s', bar 1, beat 1.5, comes before point 1 at '1:3', bar 1, beat 3"},
        {"notes past the end",
         twoBars +
             "patterns:\n  p: {rowsPerBeat: 1, rows: [C-4, ..., ..., ..., ..., ..., ..., ..., "
             "D-4, ..., E-4]}\ntracks:\n  - order: [p]\n",
         false, 5, 12,
         "2 notes of this track lie beyond the song's length and are never heard: the last "
         "starts 2 beats after the end, at bar 3, beat 3 (the song ends at bar 3, beat 1)"},
        {"a note more than a bar past the end",
         oneBar + "patterns:\n  p: {rowsPerBeat: 2, rows: [C-4, ..., ..., ..., ..., ..., ..., ..., "
                  "..., ..., ..., ..., ..., ..., ..., ..., ..., ..., ..., D-4]}\n"
                  "tracks:\n  - order: [p]\n",
         false, 5, 12,
         "1 note of this track lies beyond the song's length and is never heard: it starts "
         "1 bar and 1.5 beats after the end, at bar 3, beat 2.5 (the song ends at bar 2, beat 1)"},
        {"an order list past the end",
         oneBar + "patterns:\n  p: {rowsPerBeat: 1, rows: [C-4, ..., ..., ..., ..., ..., ..., ..., "
                  "..., ..., ..., ...]}\ntracks:\n  - order: [p]\n",
         false, 5, 12,
         "the order list runs 2 bars beyond the song's length, to bar 4, beat 1 (the song "
         "ends at bar 2, beat 1); what it plays there is cut off"},
        {"events past the end",
         oneBar + "tracks:\n  - events: |\n      0 on C-4 100\n      220500 off C-4 0\n", false, 3,
         13,
         "the events of this track run 1 bar and 2 beats beyond the song's length, to bar 3, "
         "beat 3 (the song ends at bar 2, beat 1)"},
        {"a side-chain receive without a compressor",
         kHeader + std::string("tracks:\n  - name: kick\n  - name: bus\n"
                               "    receives: [{from: kick, into: sidechain}]\n"),
         false, 5, 35,
         "receive from 'kick' into sidechain, which nothing hears: this track has no "
         "Compressor; give a Compressor of this track sideChain: 1"},
        {"a side-chain receive into a compressor that ignores it",
         kHeader +
             std::string("tracks:\n  - name: kick\n  - name: bus\n"
                         "    receives: [{from: kick, into: sidechain}]\n"
                         "    devices: [{kind: Compressor, name: glue, params: {ratio: 4}}]\n"),
         false, 5, 35,
         "receive from 'kick' into sidechain, which nothing hears: the Compressor 'glue' has "
         "sideChain off"},
        {"pan on a track", kHeader + std::string("tracks:\n  - name: a\n    pan: 0.3\n"), true, 4,
         5,
         "a track has no pan. An instrument is placed by its panSpread (with one voice 0 = "
         "right, 0.5 = centre, 1 = left); any track can lean to one side by delaying the other "
         "a little with a StereoDelay"},
    };
    for (const MessageCase& c : cases) {
        if (c.error) {
            SourcePosition position;
            const std::string message = compileError(c.source, position);
            EXPECT_NE(message.find(c.message), std::string::npos)
                << c.name << ": got \"" << message << "\"";
            EXPECT_EQ(position.line, c.line) << c.name << ": " << message;
            EXPECT_EQ(position.column, c.column) << c.name << ": " << message;
            // An error case ends here: compiling it again through compileWarnings would let the
            // SourceError escape.
            continue;
        }
        const std::vector<Warning> warnings = compileWarnings(c.source);
        std::string all;
        for (const Warning& w : warnings) all += w.toString() + "\n";
        // Exactly one: a second warning about the same cause fails the case. ASSERT ends the whole
        // test, later cases included, because the lines below read warnings[0], which an empty
        // list does not have.
        ASSERT_EQ(warnings.size(), 1u) << c.name << ": " << all;
        EXPECT_NE(warnings[0].message.find(c.message), std::string::npos)
            << c.name << ": got \"" << warnings[0].message << "\"";
        EXPECT_EQ(warnings[0].position.line, c.line) << c.name << ": " << warnings[0].toString();
        // The column picks out the word concerned: 35 is sidechain, the value of into, and 13 is
        // the | that opens the events block.
        EXPECT_EQ(warnings[0].position.column, c.column)
            << c.name << ": " << warnings[0].toString();
    }
    // A compressor that listens, from its settings or by automation, hears the side-chain.
    for (const char* compressor :
         {"    devices: [{kind: Compressor, params: {sideChain: 1}}]\n",
          "    devices: [{kind: Compressor}]\n    automation:\n"
          "      - {device: Compressor, param: sideChain, points: [[0, 0], [2, 1]]}\n",
          "    devices: [{kind: Compressor, preset: ducking}]\n"})
        EXPECT_TRUE(compileWarnings(kHeader +
                                    std::string("tracks:\n  - name: kick\n  - name: bus\n"
                                                "    receives: [{from: kick, into: "
                                                "sidechain}]\n") +
                                    compressor)
                        .empty())
            << compressor;
}
