#pragma once
// What the readers of one song source share: the source's lines and positions, errors and
// warnings, the helpers that read YAML values (whole numbers, names, beats, frames, gains) and
// the song header those values depend on.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "songc/format/Rational.h"
#include "songc/format/SongClock.h"
#include "songc/format/SourceFormat.h"
#include "songc/source/Diagnostics.h"
#include "songc/source/SourceError.h"

class SourceContext {
public:
    // The highest frame an event or a point may lie on.
    static constexpr std::int64_t kMaxFrame = std::numeric_limits<std::int32_t>::max();

    // The song section's settings, as far as read; the coordinator sets them before any pattern,
    // device or time is read.
    struct Header {
        int tempo = 0;
        int sampleRate = sourceformat::kDefaultSampleRate;
        int rowsPerBeat = sourceformat::kDefaultRowsPerBeat;
        int beatsPerBar = sourceformat::kDefaultBeatsPerBar;
        int velocity = sourceformat::kDefaultVelocity;
        std::optional<SongClock> clock;
    };

    // text must outlive the context; fileName names it in messages, relative sample paths are
    // read from baseDir, and every file read is added to inputs.
    SourceContext(Diagnostics& diagnostics, std::string fileName, std::string baseDir,
                  const std::string& text, std::vector<std::string>& inputs);

    Header header;

    // --- positions, errors and warnings
    SourcePosition at(const YAML::Node& node) const;
    [[noreturn]] void fail(const YAML::Node& node, const std::string& message) const;
    [[noreturn]] void fail(const SourcePosition& position, const std::string& message) const;
    void warn(const SourcePosition& position, const std::string& message) const;

    const std::string& file() const { return fileName; }
    const std::string& baseDir() const { return sampleDir; }
    void addInput(const std::string& path) { inputs.push_back(path); }
    // Where the warnings of the build go (for files read beside the source).
    Diagnostics& messages() { return diagnostics; }
    std::size_t lineCount() const { return lineStarts.size(); }
    // Line index (from 0) of the source, without its line break.
    std::string_view sourceLine(std::size_t index) const;

    // --- YAML helpers
    void checkKeys(const YAML::Node& map, const std::string& what,
                   const std::vector<std::string>& allowed) const;
    std::string scalar(const YAML::Node& node, const std::string& what) const;
    long long integer(const YAML::Node& node, const std::string& what, long long low,
                      long long high) const;
    long long integerAt(const std::string& text, const SourcePosition& position,
                        const std::string& what, long long low, long long high) const;
    std::string name(const YAML::Node& node, const std::string& what) const;

    // --- values
    Rational beatsOf(const YAML::Node& node, const std::string& what) const;
    std::int64_t frameOf(const YAML::Node& node, const std::string& what) const;
    float gain(const YAML::Node& node, const std::string& what) const;

    // --- message text
    // " (did you mean 'x'?)" for the closest candidate within a few edits, else "".
    static std::string suggestion(std::string_view word,
                                  const std::vector<std::string>& candidates);
    static std::string joined(const std::vector<std::string>& items);
    // A value as quoted in a message: a number of 300 digits is cut to its start and its length.
    static std::string briefText(const std::string& text);
    // A song position: "bar 3, beat 2.5", bars and beats counted from 1.
    std::string barAndBeat(Rational beats) const;
    // A stretch of song time: "1 bar and 2 beats", "3 beats", "2 bars".
    std::string barsAndBeats(Rational beats) const;
    // Where a time node (a position, seconds or frames) lies: "'2.5 s', bar 2, beat 2".
    std::string placeOf(const YAML::Node& time) const;

private:
    Diagnostics& diagnostics;
    std::string fileName;
    std::string sampleDir;
    std::vector<std::string>& inputs;
    std::string_view sourceText;
    std::vector<std::uint32_t> lineStarts;
};
