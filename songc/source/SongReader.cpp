/*
 * Parses the YAML text and builds the SongData from it in one call of read, which a reader object
 * serves once, since names and lengths pile up in its members. The song section comes first,
 * because it sets the clock and bar length in the shared context by which later positions are
 * converted. Track names are then collected before any track is read, so that a receive may name a
 * later track. Each track gathers devices, receives, notes and automation in turn, and is then
 * checked for things that would go unheard. Errors leave by exception; doubtful input only warns.
 */
#include "songc/source/SongReader.h"

#include <yaml-cpp/depthguard.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <istream>
#include <streambuf>

#include "devices/DeviceFactory.h"
#include "engine/Receive.h"
#include "songc/format/SourceValues.h"
#include "songc/source/YamlSyntaxError.h"

namespace {

using sourcevalues::parseQuantity;
using sourcevalues::trim;
using namespace sourceformat;

constexpr int kNoteOn = static_cast<int>(EventType::NoteOn);
constexpr int kNoteOff = static_cast<int>(EventType::NoteOff);

// A stream buffer reading a string where it stands.
class TextBuffer : public std::streambuf {
public:
    // setg takes non-const pointers, which is the sole reason for the cast: no put area is set up,
    // so the stream never writes through it. The text must outlive the buffer. Once the last byte
    // is read, the inherited underflow reports the end of the input.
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
    // The clock needs the final tempo and sample rate, and the length below needs the clock, as
    // well as beatsPerBar for a length in bars. Reading the length any earlier would convert it
    // with the defaults.
    context.header.clock.emplace(context.header.tempo, context.header.sampleRate);
    // A length in seconds sets lengthSeconds alone; one in beats or bars sets lengthBeats too, so
    // that checkEnd can name the exact end. For example, 32 bars of 4 beats at tempo 120 give 128
    // beats and 64 seconds. Without a length both stay empty, and read derives the seconds from
    // the longest order list.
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
        // The comparison is negated so that a NaN would be refused as well.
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
    // The map already holds the names of all tracks, including those after this one, because read
    // fills it before it reads the first track.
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
    // Tracks count from 0 in list order. For track 2, a receive from track 0 or 1 draws no
    // warning, while one from track 2 or 5 does unless it says 'late: true'. That key only
    // silences the warning; it leaves the receive itself unchanged.
    if (r.sourceTrack >= index && !acknowledged)
        context.warn(context.at(node["from"]),
                     "receive from '" + source + "', " +
                         (r.sourceTrack == index ? "this track itself" : "a later track") +
                         ": it is heard one block late");
    track.receives.push_back(r);
}

TrackRecord SongReader::readTrack(const YAML::Node& node, int index, Rational& orderEnd) {
    // This runs ahead of checkKeys, which would otherwise turn pan away as just another unknown
    // key, without the advice on how to place a track. The node is known to be a map, as read has
    // checked it.
    for (auto it = node.begin(); it != node.end(); ++it)
        if (it->first.Scalar() == "pan")
            context.fail(it->first,
                         "a track has no pan. An instrument is placed by its panSpread (with one "
                         "voice 0 = right, 0.5 = centre, 1 = left); any track can lean to one "
                         "side by delaying the other a little with a StereoDelay, e.g. "
                         "{leftSteps: 0, rightSteps: 0, rightMilliseconds: 15, feedback: 0, "
                         "mix: 100%} leans left (docs/song-format.md, \"Placing tracks\")");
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
    std::vector<TimedEvent> notes;
    const bool sampler =
        std::any_of(entries.begin(), entries.end(),
                    [](const DeviceReader::Entry& e) { return e.kind == DeviceId::GsmSampler; });
    // orderEnd is filled only here. A track with raw events alone leaves it at the zero read
    // passed in, so it adds nothing to a length derived from the order lists.
    if (node["order"]) notes = patterns.readOrder(node["order"], sampler, orderEnd);
    if (node["events"]) {
        std::vector<TimedEvent> raw = events.read(node["events"]);
        notes = node["order"] ? merged(notes, raw) : std::move(raw);
    }
    std::int64_t previous = 0;
    track.events.reserve(notes.size());
    for (const TimedEvent& e : notes) {
        // Events are stored as the distance in frames from the one before, the first counting from
        // frame 0. Notes at frames 0, 22050 and 22050 become 0, 22050 and 0. This needs the list
        // in frame order, or a distance would come out negative.
        track.events.push_back({static_cast<int>(e.frame - previous), e.type, e.note, e.velocity});
        previous = e.frame;
    }
    // Only a length stated in the song section can be overrun, since a derived one is not known
    // until every track has been read. A track with neither order nor events passes an undefined
    // node, which checkEnd does not touch because it returns at once.
    if (lengthSeconds)
        checkEnd(node["order"] ? node["order"] : node["events"], notes,
                 node["order"] ? std::optional<Rational>(orderEnd) : std::nullopt);
    if (const YAML::Node list = node["automation"]) {
        if (!list.IsSequence()) context.fail(list, "automation must be a list");
        for (const YAML::Node& a : list) automation.read(a, entries, track);
    }
    // This has to wait for the automation, because a compressor whose sideChain starts off may be
    // switched on by an automation point.
    if (const YAML::Node receives = node["receives"]) checkSideChain(receives, entries, track);
    return track;
}

// A track's order list and raw events, in frame order. At one frame the note-offs come first,
// so that a note ended in one may start again in the other; then the other events. Each keeps
// its own order among its offs and among its other events, the order list's before the raw
// events'.
std::vector<TimedEvent> SongReader::merged(const std::vector<TimedEvent>& order,
                                           const std::vector<TimedEvent>& raw) {
    // Each round takes the lowest frame still waiting in either list, with INT64_MAX standing in
    // for a list that is used up, and handles all events of that frame together. Both inputs must
    // already be in frame order. If the order list has an off and an on at frame 100 and the raw
    // events an off at 100, the result is the order's off, the raw off, then the order's on.
    std::vector<TimedEvent> out;
    out.reserve(order.size() + raw.size());
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < order.size() || b < raw.size()) {
        const std::int64_t frame = std::min(a < order.size() ? order[a].frame : INT64_MAX,
                                            b < raw.size() ? raw[b].frame : INT64_MAX);
        std::size_t aEnd = a;
        while (aEnd < order.size() && order[aEnd].frame == frame) ++aEnd;
        std::size_t bEnd = b;
        while (bEnd < raw.size() && raw[bEnd].frame == frame) ++bEnd;
        for (const bool offs : {true, false}) {
            for (std::size_t i = a; i < aEnd; ++i)
                if ((order[i].type == kNoteOff) == offs) out.push_back(order[i]);
            for (std::size_t i = b; i < bEnd; ++i)
                if ((raw[i].type == kNoteOff) == offs) out.push_back(raw[i]);
        }
        a = aEnd;
        b = bEnd;
    }
    return out;
}

// What lies past the song's end is never heard: notes that start there, or the rest of an
// order list or of raw events more than a second on.
void SongReader::checkEnd(const YAML::Node& where, const std::vector<TimedEvent>& notes,
                          std::optional<Rational> orderEnd) {
    if (notes.empty() && !orderEnd) return;
    const SongClock& clock = *context.header.clock;
    // A length in beats is used as written. One in seconds is turned into the beat at its nearest
    // frame, which serves the messages; the tests below compare against endFrame, which is rounded
    // up.
    const Rational end = lengthBeats ? *lengthBeats
                                     : clock.beatAtFrame(static_cast<std::int64_t>(std::llround(
                                           *lengthSeconds * context.header.sampleRate)));
    const std::int64_t endFrame =
        static_cast<std::int64_t>(std::ceil(*lengthSeconds * context.header.sampleRate));
    std::size_t late = 0;
    std::int64_t lastStart = 0;
    for (const TimedEvent& e : notes)
        if (e.type == kNoteOn && e.frame >= endFrame) {
            // The notes are in frame order, so the last one counted is also the latest to start.
            ++late;
            lastStart = e.frame;
        }
    const std::string songEnd = "the song ends at " + context.barAndBeat(end);
    if (late > 0) {
        const Rational start = clock.beatAtFrame(lastStart);
        context.warn(context.at(where),
                     std::to_string(late) +
                         (late == 1 ? " note of this track lies beyond the song's length and is "
                                      "never heard: it starts "
                                    : " notes of this track lie beyond the song's length and are "
                                      "never heard: the last starts ") +
                         (start > end ? context.barsAndBeats(start - end) + " after the end, "
                                      : std::string("right at the end, ")) +
                         "at " + context.barAndBeat(start) + " (" + songEnd + ")");
        // At most one of the three warnings is given for a track. Notes that are lost outright
        // come first, and the milder cases are looked at only if there are none.
        return;
    }
    // A list may run over without a note starting there, for instance when it ends in empty rows
    // or a held note.
    if (orderEnd && clock.frameAtBeat(*orderEnd) > endFrame) {
        context.warn(context.at(where),
                     "the order list runs " + context.barsAndBeats(*orderEnd - end) +
                         " beyond the song's length, to " + context.barAndBeat(*orderEnd) + " (" +
                         songEnd + "); what it plays there is cut off");
        return;
    }
    const double lastSecond =
        notes.empty() ? 0.0 : static_cast<double>(notes.back().frame) / context.header.sampleRate;
    // The extra second leaves room for events such as a closing note-off. With a length of 60 s, a
    // last event at 60.8 s passes and one at 61.5 s is warned about.
    if (!orderEnd && lastSecond > *lengthSeconds + 1.0) {
        const Rational last = clock.beatAtFrame(notes.back().frame);
        context.warn(context.at(where),
                     "the events of this track run " + context.barsAndBeats(last - end) +
                         " beyond the song's length, to " + context.barAndBeat(last) + " (" +
                         songEnd + "); what lies there is cut off");
    }
}

// Only a compressor with sideChain on hears the side-chain pair: a receive into it that nothing
// hears is warned about, naming the sender and the compressors that ignore it.
void SongReader::checkSideChain(const YAML::Node& receives,
                                const std::vector<DeviceReader::Entry>& entries,
                                const TrackRecord& track) {
    // The parameter's place is looked up by name in the compressor's table, so a reordered table
    // does not break the check. If the name is gone the index stays at -1 and no value is read
    // from the chunk.
    const auto table = deviceParams(DeviceId::Compressor);
    int sideChainIndex = -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].name == "sideChain") sideChainIndex = static_cast<int>(i);
    std::vector<std::string> deaf;
    bool listening = false;
    for (std::size_t d = 0; d < entries.size(); ++d) {
        if (entries[d].kind != DeviceId::Compressor) continue;
        // The same number picks the entry and the device, so entries must stay in step with
        // track.devices. The chunk is read as a row of 32-bit floats in table order: a parameter
        // at index 3 starts at byte 12. memcpy avoids reading a float through a byte pointer that
        // may not be aligned for it.
        const std::vector<std::uint8_t>& chunk = track.devices[d].chunk;
        const std::size_t at = static_cast<std::size_t>(sideChainIndex) * sizeof(float);
        float value = 0.0f;
        if (sideChainIndex >= 0 && chunk.size() >= at + sizeof(float))
            std::memcpy(&value, chunk.data() + at, sizeof value);
        bool on = value >= 0.5f;
        // One point at 0.5 or above anywhere in the song is enough to count as on, so a compressor
        // that listens for part of the song causes no warning.
        for (const AutomationRecord& a : track.automations)
            if (a.deviceIndex == static_cast<int>(d) && a.paramIndex == sideChainIndex)
                on = on || std::any_of(a.points.begin(), a.points.end(),
                                       [](const AutomationPoint& p) { return p.value >= 0.5f; });
        if (on)
            listening = true;
        else
            deaf.push_back("'" + entries[d].name + "'");
    }
    // One listening compressor is enough to make every side-chain receive of the track useful,
    // whatever the others are set to.
    if (listening) return;
    for (const YAML::Node& r : receives) {
        const YAML::Node into = r.IsMap() ? r["into"] : YAML::Node();
        if (!into || sourceformat::channelOf(into.Scalar()) !=
                         std::optional<int>(static_cast<int>(ReceiveChannel::SideChain)))
            continue;
        const std::string source = context.name(r["from"], "receive source");
        context.warn(
            context.at(into),
            "receive from '" + source + "' into sidechain, which nothing hears: " +
                (deaf.empty() ? std::string("this track has no Compressor")
                              : "the Compressor " + context.joined(deaf) +
                                    (deaf.size() == 1 ? " has" : " have") + " sideChain off") +
                "; give a Compressor of this track sideChain: 1");
    }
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
    // An empty source loads as a null node, not a map, and so ends here too.
    if (!root.IsMap())
        context.fail(SourcePosition{context.file(), 1, 1},
                     "a song source is a map with song, patterns and tracks");
    context.checkKeys(root, "the song source", {"song", "presets", "patterns", "tracks"});
    if (const YAML::Node file = root["presets"]) devices.addPresetFile(file);
    if (!root["song"])
        context.fail(SourcePosition{context.file(), 1, 1}, "the source has no 'song' section");
    // Patterns and tracks are read after this because converting a bar, a beat or a time relies on
    // the header and clock it fills.
    readSong(root["song"]);
    if (root["patterns"]) patterns.readPatterns(root["patterns"]);
    const YAML::Node tracks = root["tracks"];
    if (!tracks || !tracks.IsSequence() || tracks.size() == 0)
        context.fail(tracks ? tracks : root,
                     "the song needs a list of tracks (the last one is the master)");
    if (tracks.size() > static_cast<std::size_t>(kMaxTracks))
        context.fail(tracks, "more than " + std::to_string(kMaxTracks) + " tracks");
    // This first pass only settles names and indices, and makes duplicates an error. It has to
    // finish before any track is read, since a receive stores the index of its source track.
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
    // Without a stated length the song lasts as long as its longest order list. Raw events do not
    // count, so a song made of those alone must state one.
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
