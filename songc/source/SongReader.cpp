#include "songc/source/SongReader.h"

#include <yaml-cpp/depthguard.h>

#include <algorithm>
#include <istream>
#include <streambuf>

#include "songc/format/SourceValues.h"
#include "songc/source/YamlSyntaxError.h"

namespace {

using sourcevalues::parseQuantity;
using sourcevalues::trim;
using namespace sourceformat;

constexpr int kNoteOn = static_cast<int>(EventType::NoteOn);

// A stream buffer reading a string where it stands.
class TextBuffer : public std::streambuf {
public:
    explicit TextBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

}  // namespace

void SongReader::readSong(const YAML::Node& song) {
    context.checkKeys(song, "song",
                      {"tempo", "sampleRate", "length", "rowsPerBeat", "beatsPerBar", "velocity"});
    if (!song["tempo"]) context.fail(song, "song needs a tempo (beats per minute)");
    context.header.tempo = static_cast<int>(context.integer(song["tempo"], "tempo", 1, 100000));
    if (song["sampleRate"])
        context.header.sampleRate = static_cast<int>(
            context.integer(song["sampleRate"], "sampleRate", kMinSampleRate, kMaxSampleRate));
    if (song["rowsPerBeat"])
        context.header.rowsPerBeat = static_cast<int>(
            context.integer(song["rowsPerBeat"], "rowsPerBeat", 1, kMaxRowsPerBeat));
    if (song["beatsPerBar"])
        context.header.beatsPerBar =
            static_cast<int>(context.integer(song["beatsPerBar"], "beatsPerBar", 1, 1000));
    if (song["velocity"])
        context.header.velocity =
            static_cast<int>(context.integer(song["velocity"], "velocity", 0, kHighestNote));
    context.header.clock.emplace(context.header.tempo, context.header.sampleRate);
    if (const YAML::Node length = song["length"]) {
        const std::string text = trim(context.scalar(length, "length"));
        const auto q = parseQuantity(text);
        if (q && q->suffix == "s") {
            if (!std::isfinite(q->value) || q->value < 0.0)
                context.fail(length, "length '" + context.briefText(text) +
                                         "' is not a positive number of seconds");
            lengthSeconds = q->value;
        } else {
            lengthBeats = context.beatsOf(length, "length");
            if (*lengthBeats < Rational(0))
                context.fail(length, "length '" + context.briefText(text) + "' is negative");
            lengthSeconds = context.header.clock->secondsAtBeat(*lengthBeats);
        }
        if (!(lengthSeconds <= maxSongSeconds(context.header.sampleRate)))
            context.fail(
                length, "length '" + context.briefText(text) + "' is longer than a song can be (" +
                            std::to_string(
                                static_cast<long long>(maxSongSeconds(context.header.sampleRate))) +
                            " s at " + std::to_string(context.header.sampleRate) + " Hz)");
    }
}

void SongReader::readReceive(const YAML::Node& node, int index, TrackRecord& track) {
    context.checkKeys(node, "a receive", {"from", "gain", "into", "late"});
    if (!node["from"]) context.fail(node, "a receive needs 'from', the name of its source track");
    const std::string source = context.name(node["from"], "receive source");
    const auto found = trackIndex.find(source);
    if (found == trackIndex.end())
        context.fail(node["from"], "receive from '" + source + "', which names no track" +
                                       context.suggestion(source, trackNames));
    Receive r;
    r.sourceTrack = found->second;
    if (node["gain"]) r.volume = context.gain(node["gain"], "receive gain");
    if (const YAML::Node into = node["into"]) {
        const std::string text = context.scalar(into, "into");
        const auto channel = sourceformat::channelOf(text);
        if (!channel) context.fail(into, "into is 'main' or 'sidechain', not '" + text + "'");
        r.destChannel = *channel;
    }
    bool acknowledged = false;
    if (const YAML::Node late = node["late"]) {
        const std::string text = context.scalar(late, "late");
        if (text != "true" && text != "false")
            context.fail(late, "late is true or false, not '" + text + "'");
        acknowledged = text == "true";
    }
    if (r.sourceTrack >= index && !acknowledged)
        context.warn(context.at(node["from"]),
                     "receive from '" + source + "', " +
                         (r.sourceTrack == index ? "this track itself" : "a later track") +
                         ": it is heard one block late");
    track.receives.push_back(r);
}

TrackRecord SongReader::readTrack(const YAML::Node& node, int index, Rational& orderEnd) {
    context.checkKeys(node, "a track",
                      {"name", "volume", "devices", "receives", "order", "events", "automation"});
    TrackRecord track;
    if (node["volume"]) track.volume = context.gain(node["volume"], "track volume");
    std::vector<DeviceReader::Entry> entries;
    if (const YAML::Node list = node["devices"]) {
        if (!list.IsSequence()) context.fail(list, "devices must be a list");
        for (const YAML::Node& d : list) track.devices.push_back(devices.read(d, entries));
    }
    if (const YAML::Node receives = node["receives"]) {
        if (!receives.IsSequence()) context.fail(receives, "receives must be a list");
        for (const YAML::Node& r : receives) readReceive(r, index, track);
    }
    if (node["order"] && node["events"])
        context.fail(node["events"], "a track has either an order list or raw events, not both");
    std::vector<TimedEvent> notes;
    const bool sampler =
        std::any_of(entries.begin(), entries.end(),
                    [](const DeviceReader::Entry& e) { return e.kind == DeviceId::GsmSampler; });
    if (node["order"]) notes = patterns.readOrder(node["order"], sampler, orderEnd);
    if (node["events"]) notes = events.read(node["events"]);
    std::int64_t previous = 0;
    track.events.reserve(notes.size());
    for (const TimedEvent& e : notes) {
        track.events.push_back({static_cast<int>(e.frame - previous), e.type, e.note, e.velocity});
        previous = e.frame;
    }
    if (lengthSeconds && !notes.empty()) {
        const double lastSecond =
            static_cast<double>(notes.back().frame) / context.header.sampleRate;
        const bool heard = std::any_of(notes.begin(), notes.end(), [&](const TimedEvent& e) {
            return e.type == kNoteOn &&
                   static_cast<double>(e.frame) / context.header.sampleRate >= *lengthSeconds;
        });
        if (heard || lastSecond > *lengthSeconds + 1.0)
            context.warn(context.at(node["order"] ? node["order"] : node["events"]),
                         "notes of this track lie beyond the song's length and are never heard");
    }
    if (const YAML::Node list = node["automation"]) {
        if (!list.IsSequence()) context.fail(list, "automation must be a list");
        for (const YAML::Node& a : list) automation.read(a, entries, track);
    }
    return track;
}

SongData SongReader::read() {
    const std::string& text = sourceText;
    YAML::Node root;
    try {
        // Read in place: YAML::Load of a string would first copy the whole source.
        TextBuffer buffer(text);
        std::istream in(&buffer);
        root = YAML::Load(in);
    } catch (const YAML::DeepRecursion& e) {
        throw SourceError({context.file(), e.mark.line + 1, e.mark.column + 1},
                          "lists and maps nest too deeply here (" + std::to_string(e.depth()) +
                              " levels; a song source needs a handful)");
    } catch (const YAML::ParserException& e) {
        throw YamlSyntaxError::translate(e, text, context.file());
    }
    if (!root.IsMap())
        context.fail(SourcePosition{context.file(), 1, 1},
                     "a song source is a map with song, patterns and tracks");
    context.checkKeys(root, "the song source", {"song", "presets", "patterns", "tracks"});
    if (const YAML::Node file = root["presets"]) devices.addPresetFile(file);
    if (!root["song"])
        context.fail(SourcePosition{context.file(), 1, 1}, "the source has no 'song' section");
    readSong(root["song"]);
    if (root["patterns"]) patterns.readPatterns(root["patterns"]);
    const YAML::Node tracks = root["tracks"];
    if (!tracks || !tracks.IsSequence() || tracks.size() == 0)
        context.fail(tracks ? tracks : root,
                     "the song needs a list of tracks (the last one is the master)");
    if (tracks.size() > static_cast<std::size_t>(kMaxTracks))
        context.fail(tracks, "more than " + std::to_string(kMaxTracks) + " tracks");
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const YAML::Node t = tracks[i];
        if (!t.IsMap()) context.fail(t, "a track is a map with a name, devices, receives, ...");
        const std::string trackName =
            t["name"] ? context.name(t["name"], "track name") : defaultTrackName(i);
        if (!trackIndex.emplace(trackName, static_cast<int>(i)).second)
            context.fail(t["name"] ? t["name"] : t, "a second track named '" + trackName + "'");
        trackNames.push_back(trackName);
    }

    SongData song;
    song.tempo = context.header.tempo;
    song.sampleRate = context.header.sampleRate;
    Rational longestOrder(0);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        Rational orderEnd(0);
        song.tracks.push_back(readTrack(tracks[i], static_cast<int>(i), orderEnd));
        longestOrder = std::max(longestOrder, orderEnd);
    }
    if (!lengthSeconds) {
        if (longestOrder <= Rational(0))
            context.fail(root["song"],
                         "the song needs a length (e.g. 'length: 32 bars'); no order list "
                         "gives one");
        lengthSeconds = context.header.clock->secondsAtBeat(longestOrder);
    }
    song.length = *lengthSeconds;
    return song;
}
