/*
 * Loads one plugin into a lilv world, connects its ports to memory owned by this object and runs
 * it block by block on the caller's thread. The ports vector is the shared state: the plugin,
 * setControl, control, and the preset and state callbacks all work on the same stored values, so a
 * change counts from the next run. During a run, scheduled work queues its answers in responses,
 * and render hands them back before the next block. Tempo and sample path are likewise kept until
 * render writes them into its atom sequence. readMidi turns a MIDI file into the frame-ordered
 * events that render consumes.
 */
#include "tools/lv2render/Lv2Host.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "songc/midi/MidiFile.h"

namespace {

// 65536 bytes, split by render into two halves of 32768: the lower for the sequence the plugin
// reads, the upper for the one it writes.
constexpr std::size_t kSequenceBytes = 1 << 16;
constexpr double kMicrosecondsPerSecond = 1e6;
// The tempo MIDI prescribes until a file sets one: 60,000,000 / 500,000 = 120 quarters per minute.
constexpr int kDefaultMicrosecondsPerQuarter = 500000;

// Lookup nodes for classifying ports in the constructor. The struct has no destructor, so each
// node has to be freed by hand once the port loop is done.
struct Nodes {
    LilvNode *audio, *control, *atom, *input, *sideChain;
};

}  // namespace

// The worker runs at once, on the calling thread; its answers wait for the end of the block.
LV2_Worker_Status Lv2Host::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size,
                                        const void* data) {
    auto& host = *static_cast<Lv2Host*>(handle);
    // The constructor fetches worker only after instantiation, so work scheduled while the plugin
    // is still being instantiated is refused here too, before instance is used.
    if (host.worker == nullptr) return LV2_WORKER_ERR_UNKNOWN;
    return host.worker->work(lilv_instance_get_handle(host.instance), &Lv2Host::respond, &host,
                             size, data);
}

LV2_Worker_Status Lv2Host::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                   const void* data) {
    auto& host = *static_cast<Lv2Host*>(handle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The bytes are copied because the worker's data need only last for this call, while render
    // delivers the answer after the run has returned.
    host.responses.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// Walks the sequence the plugin wrote and picks out patch:Set objects whose value is a path. Other
// events are skipped, and when several match, the last one stays in notified.
void Lv2Host::readNotify(const std::uint8_t* buffer) {
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(buffer);
    const LV2_URID object = map.map(map.handle, LV2_ATOM__Object);
    const LV2_URID set = map.map(map.handle, LV2_PATCH__Set);
    const LV2_URID value = map.map(map.handle, LV2_PATCH__value);
    const LV2_URID path = map.map(map.handle, LV2_ATOM__Path);
    LV2_ATOM_SEQUENCE_FOREACH(sequence, event) {
        if (event->body.type != object) continue;
        const auto* body = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
        if (body->body.otype != set) continue;
        // lv2_atom_object_get leaves v untouched when the key is absent, so it has to start as
        // null for the test below. The text sits right after the atom header, at v + 1, and
        // strnlen keeps the read within the atom's size while dropping the terminating zero.
        const LV2_Atom* v = nullptr;
        lv2_atom_object_get(body, value, &v, 0);
        if (v != nullptr && v->type == path)
            notified.assign(reinterpret_cast<const char*>(v + 1),
                            strnlen(reinterpret_cast<const char*>(v + 1), v->size));
    }
}

std::string Lv2Host::saveState(const std::string& dir) {
    // Every folder named: lilv 0.24.14 deletes a linked file on save when link_dir is null.
    const char* folder = dir.c_str();
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
    LilvState* state = lilv_state_new_from_instance(plugin, instance, &map, folder, folder, folder,
                                                    folder, &Lv2Host::portValue, this, 0, features);
    if (state == nullptr) throw Lv2HostError("the plugin's state could not be taken");
    // A null URI makes the file itself the subject of the state, which is what the null subject in
    // restoreState looks up.
    const int status = lilv_state_save(world, &map, &unmap, state, nullptr, folder, "state.ttl");
    lilv_state_free(state);
    if (status != 0) throw Lv2HostError("cannot save the state into " + dir);
    return dir + "/state.ttl";
}

// Puts back both halves of a saved state: port values come in through setPortValue, and the
// plugin's own properties through its state interface, with the map and unmap features offered as
// they were on saving.
void Lv2Host::restoreState(const std::string& file) {
    LilvState* state = lilv_state_new_from_file(world, &map, nullptr, file.c_str());
    if (state == nullptr) throw Lv2HostError("cannot read the state " + file);
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};
    lilv_state_restore(state, instance, &Lv2Host::setPortValue, this, 0, features);
    lilv_state_free(state);
}

// Hands out ids in order of first use and gives the same id for the same URI from then on. The
// name is pushed before the size is read, so the first URI gets 1 and 0 is never issued, as LV2
// reserves it for "no URID".
LV2_URID Lv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    auto& host = *static_cast<Lv2Host*>(handle);
    const auto found = host.uris.find(uri);
    if (found != host.uris.end()) return found->second;
    host.uriNames.push_back(uri);
    const auto id = static_cast<LV2_URID>(host.uriNames.size());
    host.uris.emplace(uri, id);
    return id;
}

const char* Lv2Host::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid) {
    const auto& host = *static_cast<Lv2Host*>(handle);
    // Ids are one above their index: id 1 is uriNames[0]. Zero and ids not yet issued give null.
    return urid >= 1 && urid <= host.uriNames.size() ? host.uriNames[urid - 1].c_str() : nullptr;
}

// lilv's callback for reading a port while it takes a state. Only control inputs are answered, as
// floats; an output or unknown symbol gets null with size and type 0, which leaves it without a
// value.
const void* Lv2Host::portValue(const char* symbol, void* data, std::uint32_t* size,
                               std::uint32_t* type) {
    auto& host = *static_cast<Lv2Host*>(data);
    for (const Port& port : host.ports)
        if (port.control && port.input && port.symbol == symbol) {
            *size = sizeof(float);
            *type = host.map.map(host.map.handle, LV2_ATOM__Float);
            // Points straight into ports, so nothing is allocated and there is nothing for the
            // caller to free.
            return &port.value;
        }
    *size = 0;
    *type = 0;
    return nullptr;
}

std::string Lv2Host::savePreset(const std::string& dir, const std::string& label) {
    // Every folder named: lilv 0.24.14 deletes a linked file on save when link_dir is null.
    const char* folder = dir.c_str();
    LilvState* state = lilv_state_new_from_instance(plugin, instance, &map, folder, folder, folder,
                                                    folder, &Lv2Host::portValue, this, 0, nullptr);
    if (state == nullptr) throw Lv2HostError("the plugin's state could not be taken");
    lilv_state_set_label(state, label.c_str());
    // lilv writes the file name into the Turtle unescaped: no blanks in it.
    std::string file = label + ".ttl";
    // Only the file name and the URI lose their blanks; the label set above keeps them. "My Pad"
    // gives My-Pad.ttl and, with the last four characters cut off,
    // urn:songsynth:user-preset:My-Pad.
    std::replace(file.begin(), file.end(), ' ', '-');
    const std::string uri = "urn:songsynth:user-preset:" + file.substr(0, file.size() - 4);
    const int status =
        lilv_state_save(world, &map, &unmap, state, uri.c_str(), folder, file.c_str());
    lilv_state_free(state);
    if (status != 0) throw Lv2HostError("cannot save the preset into " + dir);
    return dir + "/" + file;
}

Lv2Host::Lv2Host(const std::string& bundle, const std::string& uri, double sampleRate)
    : rate(sampleRate) {
    world = lilv_world_new();
    if (bundle.empty()) {
        lilv_world_load_all(world);
    } else {
        std::string folder = bundle;
        // lilv resolves the bundle's files relative to this URI, so a folder without the closing
        // slash would lose its last name in the resolution.
        if (folder.back() != '/') folder += '/';
        LilvNode* node = lilv_new_file_uri(world, nullptr, folder.c_str());
        lilv_world_load_bundle(world, node);
        lilv_node_free(node);
    }
    LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    lilv_node_free(uriNode);
    if (plugin == nullptr) {
        // The destructor does not run when a constructor throws, so the world has to be freed here
        // and again on the instantiation failure below.
        lilv_world_free(world);
        throw Lv2HostError("no plugin " + uri +
                           (bundle.empty() ? " on LV2_PATH" : " in " + bundle));
    }
    // The plugin may keep these feature pointers for as long as it lives, which is why the structs
    // are members rather than locals. Their handles hold this, so the object must stay at one
    // address.
    map.handle = this;
    map.map = &Lv2Host::mapUri;
    unmap.handle = this;
    unmap.unmap = &Lv2Host::unmapUri;
    mapFeature = {LV2_URID__map, &map};
    unmapFeature = {LV2_URID__unmap, &unmap};
    schedule.handle = this;
    schedule.schedule_work = &Lv2Host::scheduleWork;
    scheduleFeature = {LV2_WORKER__schedule, &schedule};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, &scheduleFeature, nullptr};
    instance = lilv_plugin_instantiate(plugin, sampleRate, features);
    if (instance == nullptr) {
        lilv_world_free(world);
        throw Lv2HostError("plugin " + uri + " did not instantiate");
    }

    worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    Nodes n{lilv_new_uri(world, LILV_URI_AUDIO_PORT), lilv_new_uri(world, LILV_URI_CONTROL_PORT),
            lilv_new_uri(world, LV2_ATOM__AtomPort), lilv_new_uri(world, LILV_URI_INPUT_PORT),
            lilv_new_uri(world, LV2_CORE_PREFIX "isSideChain")};
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Sized once, before any port is connected: the plugin keeps the address of each control's
    // value, and a later resize could move them.
    ports.resize(count);
    std::vector<float> defaults(count, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    for (std::uint32_t i = 0; i < count; ++i) {
        const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
        Port& port = ports[i];
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, p));
        port.audio = lilv_port_is_a(plugin, p, n.audio);
        port.control = lilv_port_is_a(plugin, p, n.control);
        port.atom = lilv_port_is_a(plugin, p, n.atom);
        port.input = lilv_port_is_a(plugin, p, n.input);
        port.sideChain = lilv_port_has_property(plugin, p, n.sideChain);
        // lilv reports NaN for a port that declares no default; such a port starts at 0.
        port.value = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        if (port.control) lilv_instance_connect_port(instance, i, &port.value);
    }
    for (LilvNode* node : {n.audio, n.control, n.atom, n.input, n.sideChain}) lilv_node_free(node);
    sequence.assign(kSequenceBytes, 0);
    lilv_instance_activate(instance);
}

// Reverse order of construction: the instance is deactivated before it is freed, and the world
// goes last because plugin belongs to it.
Lv2Host::~Lv2Host() {
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_world_free(world);
}

void Lv2Host::setControl(const std::string& symbol, float value) {
    for (Port& port : ports)
        if (port.control && port.input && port.symbol == symbol) {
            // The plugin is connected to this very float, so no further call is needed for the
            // next run to see it.
            port.value = value;
            return;
        }
    throw Lv2HostError("the plugin has no control port '" + symbol + "'");
}

// Unlike setControl, this accepts output ports as well, so a value the plugin reports can be read
// after a render.
float Lv2Host::control(const std::string& symbol) const {
    for (const Port& port : ports)
        if (port.control && port.symbol == symbol) return port.value;
    throw Lv2HostError("the plugin has no control port '" + symbol + "'");
}

// lilv's callback for writing a port while a state is restored. Type and size must both match
// before the bytes are copied; doubles and ints are narrowed to the float a control port holds,
// and anything else throws, as does a symbol setControl doesn't find.
void Lv2Host::setPortValue(const char* symbol, void* data, const void* value, std::uint32_t size,
                           std::uint32_t type) {
    auto& host = *static_cast<Lv2Host*>(data);
    float v = 0.0f;
    if (type == host.map.map(host.map.handle, LV2_ATOM__Float) && size == sizeof(float))
        std::memcpy(&v, value, sizeof v);
    else if (type == host.map.map(host.map.handle, LV2_ATOM__Double) && size == sizeof(double)) {
        double d = 0.0;
        std::memcpy(&d, value, sizeof d);
        v = static_cast<float>(d);
    } else if (type == host.map.map(host.map.handle, LV2_ATOM__Int) && size == sizeof(int32_t)) {
        std::int32_t i = 0;
        std::memcpy(&i, value, sizeof i);
        v = static_cast<float>(i);
    } else {
        throw Lv2HostError(std::string("preset value of '") + symbol + "' is not a number");
    }
    host.setControl(symbol, v);
}

// Takes ownership of state and frees it on both ways out. The catch is needed because setPortValue
// can throw in the middle of a restore; values set before that point stay set.
void Lv2Host::applyState(LilvState* state, const std::string& what) {
    if (state == nullptr) throw Lv2HostError("cannot read the preset " + what);
    try {
        lilv_state_restore(state, instance, &Lv2Host::setPortValue, this, 0, nullptr);
    } catch (...) {
        lilv_state_free(state);
        throw;
    }
    lilv_state_free(state);
}

void Lv2Host::applyPresetUri(const std::string& uri) {
    LilvNode* node = lilv_new_uri(world, uri.c_str());
    // A bundle's manifest usually only points to the preset's file, so its data has to be loaded
    // into the world before a state can be built from it.
    lilv_world_load_resource(world, node);
    LilvState* state = lilv_state_new_from_world(world, &map, node);
    lilv_node_free(node);
    applyState(state, uri);
}

void Lv2Host::applyPresetFile(const std::string& path) {
    applyState(lilv_state_new_from_file(world, &map, nullptr, path.c_str()), path);
}

Lv2Host::Stereo Lv2Host::render(std::int64_t frames, int blockFrames,
                                const std::vector<Event>& events, const Stereo* input,
                                const Stereo* sideChain) {
    Stereo out;
    // Both channels start as zeros, so a side that no output port writes to stays silent.
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));
    std::vector<std::vector<float>> buffers(ports.size());
    const LV2_URID chunkType = map.map(map.handle, LV2_ATOM__Chunk);
    const LV2_URID midiType = map.map(map.handle, LV2_MIDI__MidiEvent);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    std::size_t next = 0;
    for (std::int64_t start = 0; start < frames; start += blockFrames) {
        // The last block is cut to what remains: 100 frames in blocks of 64 run as 64 and then 36.
        // blockFrames must be positive, since the loop advances by it.
        const auto n =
            static_cast<std::uint32_t>(std::min<std::int64_t>(blockFrames, frames - start));
        for (std::uint32_t i = 0; i < ports.size(); ++i) {
            Port& port = ports[i];
            if (port.audio) {
                std::vector<float>& b = buffers[i];
                b.assign(n, 0.0f);
                const Stereo* source = port.sideChain ? sideChain : input;
                if (port.input && source != nullptr) {
                    // The side is taken from the last letter of the port symbol: 'r' is right,
                    // anything else left. Outputs are sorted by the same rule after the run.
                    const std::vector<float>& channel =
                        port.symbol.back() == 'r' ? source->right : source->left;
                    for (std::uint32_t f = 0; f < n; ++f) {
                        const auto at = static_cast<std::size_t>(start + f);
                        if (at < channel.size()) b[f] = channel[at];
                    }
                }
                // The buffers belong to this call, so audio ports have to be connected anew rather
                // than once in the constructor.
                lilv_instance_connect_port(instance, i, b.data());
            } else if (port.atom && port.input) {
                // Resets the forge to the start of the lower half, so each block's sequence
                // overwrites the one before.
                lv2_atom_forge_set_buffer(&forge, sequence.data(), kSequenceBytes / 2);
                LV2_Atom_Forge_Frame frame;
                lv2_atom_forge_sequence_head(&forge, &frame, 0);
                if (!samplePath.empty()) {
                    LV2_Atom_Forge_Frame object;
                    // Every event in a sequence needs its time stamp first. The sample and tempo
                    // messages go in at frame 0 ahead of the MIDI, because the stamps in a
                    // sequence must not decrease.
                    lv2_atom_forge_frame_time(&forge, 0);
                    lv2_atom_forge_object(&forge, &object, 0, map.map(map.handle, LV2_PATCH__Set));
                    lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__property));
                    lv2_atom_forge_urid(
                        &forge, map.map(map.handle, (lilv_node_as_uri(lilv_plugin_get_uri(plugin)) +
                                                     std::string("#sample"))
                                                        .c_str()));
                    lv2_atom_forge_key(&forge, map.map(map.handle, LV2_PATCH__value));
                    lv2_atom_forge_path(&forge, samplePath.c_str(),
                                        static_cast<std::uint32_t>(samplePath.size()));
                    lv2_atom_forge_pop(&forge, &object);
                    // Cleared so the sample is sent once; later blocks and renders don't repeat
                    // it. The tempo below is kept instead and goes out at the start of each
                    // render.
                    samplePath.clear();
                }
                if (start == 0 && hostTempo > 0.0) {
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_frame_time(&forge, 0);
                    lv2_atom_forge_object(&forge, &object, 0,
                                          map.map(map.handle, LV2_TIME__Position));
                    lv2_atom_forge_key(&forge, map.map(map.handle, LV2_TIME__beatsPerMinute));
                    lv2_atom_forge_float(&forge, static_cast<float>(hostTempo));
                    lv2_atom_forge_pop(&forge, &object);
                }
                // next carries over between blocks, so events must be sorted by frame. With blocks
                // of 64, an event at frame 130 falls in the block starting at 128, since 130 <
                // 192, and is stamped 2. A frame before the block is stamped 0.
                for (; next < events.size() && events[next].frame < start + n; ++next) {
                    const Event& e = events[next];
                    lv2_atom_forge_frame_time(&forge, std::max<std::int64_t>(e.frame - start, 0));
                    lv2_atom_forge_atom(&forge, static_cast<std::uint32_t>(e.bytes.size()),
                                        midiType);
                    lv2_atom_forge_write(&forge, e.bytes.data(),
                                         static_cast<std::uint32_t>(e.bytes.size()));
                }
                lv2_atom_forge_pop(&forge, &frame);
                lilv_instance_connect_port(instance, i, sequence.data());
            } else if (port.atom) {
                // An output sequence: the plugin may write as much as the buffer holds.
                auto* atom = reinterpret_cast<LV2_Atom*>(sequence.data() + kSequenceBytes / 2);
                atom->type = chunkType;
                // The size in an atom leaves out its 8-byte header, so the plugin is offered 32768
                // - 8 = 32760 bytes.
                atom->size = kSequenceBytes / 2 - sizeof(LV2_Atom);
                lilv_instance_connect_port(instance, i, atom);
            }
        }
        // Work the plugin schedules in here is finished before the call returns, so when an answer
        // arrives depends on the block and not on thread timing.
        lilv_instance_run(instance, n);
        // The worker's answers reach the plugin between blocks, as a host's worker's do.
        for (std::size_t r = 0; r < responses.size(); ++r)
            worker->work_response(lilv_instance_get_handle(instance),
                                  static_cast<std::uint32_t>(responses[r].size()),
                                  responses[r].data());
        responses.clear();
        // The plugin's announcements have to be read now, because the next block reuses the same
        // half of the buffer.
        for (std::uint32_t i = 0; i < ports.size(); ++i)
            if (ports[i].atom && !ports[i].input) readNotify(sequence.data() + kSequenceBytes / 2);
        for (std::uint32_t i = 0; i < ports.size(); ++i) {
            const Port& port = ports[i];
            if (!port.audio || port.input) continue;
            std::vector<float>& to = port.symbol.back() == 'r' ? out.right : out.left;
            std::copy(buffers[i].begin(), buffers[i].end(), to.begin() + start);
        }
    }
    return out;
}

std::vector<Lv2Host::Event> Lv2Host::readMidi(const std::string& path, double sampleRate,
                                              std::int64_t* endFrame) {
    MidiFile file;
    try {
        file = MidiFile::load(path);
    } catch (const MidiError& e) {
        throw Lv2HostError(e.what());
    }
    // Seconds at a tick, through the tempo changes.
    const auto secondsAt = [&](std::int64_t tick) {
        double seconds = 0.0;
        std::int64_t at = 0;
        int tempo = kDefaultMicrosecondsPerQuarter;
        for (const MidiTempo& t : file.tempos) {
            if (t.tick >= tick) break;
            seconds += static_cast<double>(t.tick - at) * tempo /
                       (kMicrosecondsPerSecond * file.ticksPerQuarter);
            at = t.tick;
            tempo = t.microsecondsPerQuarter;
        }
        return seconds + static_cast<double>(tick - at) * tempo /
                             (kMicrosecondsPerSecond * file.ticksPerQuarter);
    };
    std::vector<Event> events;
    std::int64_t lastTick = 0;
    for (const MidiTrack& track : file.tracks) {
        lastTick = std::max(lastTick, track.endTick);
        for (const MidiMessage& m : track.messages) {
            // The low four bits are the channel, so 0x93 counts as 0x90. Note-offs, note-ons and
            // control changes pass, with the channel still in their status byte; the rest, such as
            // pitch bend and program changes, is dropped.
            const int kind = m.status & 0xF0;
            if (kind != 0x80 && kind != 0x90 && kind != 0xB0) continue;
            const auto frame =
                static_cast<std::int64_t>(std::nearbyint(secondsAt(m.tick) * sampleRate));
            events.push_back({frame, {m.status, m.data1, m.data2}});
        }
    }
    // Events were gathered track by track, while render needs them by frame. The stable sort keeps
    // the order of messages that share a frame, so a note-off ahead of a note-on of the same pitch
    // in a track stays ahead.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.frame < b.frame; });
    // Measured from the largest endTick of all tracks, so a track whose messages were all dropped
    // still counts towards the length.
    if (endFrame != nullptr)
        *endFrame = static_cast<std::int64_t>(std::nearbyint(secondsAt(lastTick) * sampleRate));
    return events;
}
