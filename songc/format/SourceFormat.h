#pragma once
// The words and defaults of a song source that the compiler reads and the dumper writes. Both
// sides take them from here, so what the dumper writes is what the compiler reads back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceId.h"
#include "engine/Event.h"

namespace sourceformat {

// What a song section leaves out: the rate in Hz, the velocity of a note cell without one, the
// row grid and the bar. The dumper always writes the bar as the default.
constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultVelocity = 100;
constexpr int kDefaultRowsPerBeat = 4;
constexpr int kDefaultBeatsPerBar = 4;

// A value tagged so is taken as written (normalised parameters, raw event bytes).
constexpr std::string_view kRawTag = "!raw";
// "#7" names parameter 7 of a device, for indices beyond its table.
constexpr char kParamIndexPrefix = '#';
// "rest 4" in an order list: four beats without a pattern.
constexpr std::string_view kRestWord = "rest";
// "name x4" in an order list: the pattern four times.
constexpr char kRepeatPrefix = 'x';

// The finest row grid a song or a pattern may give.
constexpr int kMaxRowsPerBeat = 960;
// The highest note and velocity of a note cell; raw events reach a byte's 255.
constexpr int kHighestNote = 127;

enum class CellKind { Empty, Note, Off };

// The kind a pattern cell without a note stands for: dots or dashes (any number) for an empty
// cell, off, OFF, === or ^^^ for a note-off; nullopt for any other word, which must be a note.
std::optional<CellKind> markerKind(std::string_view word);
// The word written for an empty cell or a note-off; empty for a note, which is written by name.
std::string_view markerWord(CellKind kind);

// "on" and "off" name the note events of an event line; other types are written as numbers.
std::optional<EventType> eventTypeOf(std::string_view word);
std::string eventTypeWord(int type);
bool isNoteEvent(int type);

// A receive's "into": main, sidechain, or 1 for the channel that straddles the two pairs.
std::optional<int> channelOf(std::string_view word);
std::string channelWord(int channel);

// The device kind a source names by its type name, and every kind's name in type order.
std::optional<DeviceId> deviceKindNamed(std::string_view name);
std::vector<std::string> deviceKindNames();

// The name of a track the source does not name ("track3").
std::string defaultTrackName(std::size_t index);
// The name of a track of a blob, which names none: the last is the master.
std::string blobTrackName(std::size_t index, std::size_t trackCount);

// The chunk a device of this kind starts with at the song's rate and tempo: its own when this
// build has the device, else the defaults of its table; nullopt when there is neither.
std::optional<std::vector<std::uint8_t>> defaultChunk(DeviceId kind, int sampleRate, int tempo);

}  // namespace sourceformat
