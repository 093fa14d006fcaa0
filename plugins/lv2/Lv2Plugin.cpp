/*
 * Adapts the engine's devices to LV2: C callbacks forward each host call to an Lv2Plugin, which
 * drives one device. Every run first applies changed controls, then walks the event sequence and
 * renders pieces that end on grid boundaries, and finally writes the notify port if there is one.
 * A sampler's file is loaded in the worker: a patch message in run schedules the load, the worker
 * answers with a finished device, and the response swaps it in and sends the old one back to be
 * freed. Saved state holds only the sample path, from which restore loads the device again.
 */
#include "plugins/lv2/Lv2Plugin.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/DeviceKind.h"
#include "devices/dsp/DspMath.h"
#include "plugins/lv2/Lv2SampleLoader.h"

namespace {

// Drops the channel from a status byte: 0x93, a note on for the fourth channel, becomes 0x90.
constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

Lv2Plugin* self(LV2_Handle handle) { return static_cast<Lv2Plugin*>(handle); }

const void* noExtension(const char* /*uri*/) { return nullptr; }

// The kind is a template argument, so each descriptor gets its own function and the kind need not
// be looked up from the descriptor. No exception may cross into the host's C code; null is how LV2
// reports a failed instantiation.
template <DeviceId kKind>
LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double rate, const char* /*path*/,
                       const LV2_Feature* const* features) {
    try {
        return new Lv2Plugin(kKind, rate, features);
    } catch (...) {
        return nullptr;
    }
}

void connect(LV2_Handle handle, std::uint32_t port, void* data) {
    self(handle)->connect(port, data);
}
void activate(LV2_Handle handle) { self(handle)->activate(); }
void run(LV2_Handle handle, std::uint32_t frames) { self(handle)->run(frames); }
void cleanup(LV2_Handle handle) { delete self(handle); }

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respondHandle, std::uint32_t size,
                       const void* data) {
    return self(handle)->work(respond, respondHandle, size, data);
}
LV2_Worker_Status workResponse(LV2_Handle handle, std::uint32_t size, const void* data) {
    return self(handle)->workResponse(size, data);
}
LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t /*flags*/, const LV2_Feature* const* features) {
    return self(handle)->save(store, state, features);
}
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                         LV2_State_Handle state, std::uint32_t /*flags*/,
                         const LV2_Feature* const* features) {
    return self(handle)->restore(retrieve, state, features);
}

// The sampler's extensions: the worker that loads its sample and the state that keeps it.
const void* samplerExtension(const char* uri) {
    // Static because the host keeps the returned pointer and calls through it later. The null
    // entry is the optional end_run callback.
    static const LV2_Worker_Interface worker = {&work, &workResponse, nullptr};
    static const LV2_State_Interface state = {&save, &restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

// The URI string is static, one for each kind, because the descriptor stores only its character
// pointer. Only the sampler offers the worker and state interfaces; for the other kinds the host
// gets null for any extension.
template <DeviceId kKind>
LV2_Descriptor describe() {
    static const std::string uri = Lv2Ports::uri(kKind);
    return {uri.c_str(), &instantiate<kKind>,
            &connect,    &activate,
            &run,        nullptr,
            &cleanup,    kKind == DeviceId::GsmSampler ? &samplerExtension : &noExtension};
}

// Walks the host's feature array up to its null end. Null means that the host lacks the feature,
// so callers must test the result before use.
template <class T>
const T* feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
        if (std::strcmp(features[i]->URI, uri) == 0)
            return static_cast<const T*>(features[i]->data);
    return nullptr;
}

}  // namespace

// The table is built on the first call and lives until the program ends, as hosts hold on to the
// pointers. A host counts up from 0 until it gets null.
const LV2_Descriptor* Lv2Plugin::descriptor(std::uint32_t index) {
    static const std::array<LV2_Descriptor, kDeviceKindCount> descriptors = {
        describe<DeviceId::FmSynth>(),     describe<DeviceId::SubtractiveSynth>(),
        describe<DeviceId::GsmSampler>(),  describe<DeviceId::Distortion>(),
        describe<DeviceId::Equalizer>(),   describe<DeviceId::BitCrusher>(),
        describe<DeviceId::StereoDelay>(), describe<DeviceId::Compressor>(),
        describe<DeviceId::Reverb>(),
    };
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}

// Looks up the device kind, maps the URIs, records which port index plays which role, and creates
// the device last, when the parameter list it is set from is known.
Lv2Plugin::Lv2Plugin(DeviceId kind, double sampleRate, const LV2_Feature* const* features)
    : layout(kind) {
    const DeviceKind& row = *DeviceKind::find(static_cast<int>(kind));
    params = row.params();
    instrument = row.instrument;
    const auto* map = feature<LV2_URID_Map>(features, LV2_URID__map);
    schedule = feature<LV2_Worker_Schedule>(features, LV2_WORKER__schedule);
    // Without a URID map every id stays 0 and hasMap stays false; run then skips the events and
    // writeNotify writes nothing, since atom types could not be told apart.
    if (map != nullptr) {
        hasMap = true;
        const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
        urids.midiEvent = id(LV2_MIDI__MidiEvent);
        urids.atomObject = id(LV2_ATOM__Object);
        urids.atomBlank = id(LV2_ATOM__Blank);
        urids.atomFloat = id(LV2_ATOM__Float);
        urids.atomDouble = id(LV2_ATOM__Double);
        urids.atomInt = id(LV2_ATOM__Int);
        urids.atomLong = id(LV2_ATOM__Long);
        urids.timePosition = id(LV2_TIME__Position);
        urids.timeBeatsPerMinute = id(LV2_TIME__beatsPerMinute);
        urids.atomPath = id(LV2_ATOM__Path);
        urids.atomUrid = id(LV2_ATOM__URID);
        urids.patchSet = id(LV2_PATCH__Set);
        urids.patchGet = id(LV2_PATCH__Get);
        urids.patchProperty = id(LV2_PATCH__property);
        urids.patchValue = id(LV2_PATCH__value);
        urids.sample = id(Lv2Ports::sampleParameterUri().c_str());
        lv2_atom_forge_init(&forge, const_cast<LV2_URID_Map*>(map));
    }

    const auto& ports = layout.ports();
    connections.assign(ports.size(), nullptr);
    lastControl.assign(ports.size(), 0.0f);
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const Lv2Port& port = ports[p];
        const int index = static_cast<int>(p);
        // The device is given these same defaults below, so the first run passes on only the
        // controls that the host holds at another value.
        lastControl[p] = port.defaultValue;
        switch (port.role) {
            case Lv2Port::Role::Tempo:
                tempoPort = index;
                break;
            case Lv2Port::Role::Events:
                eventsPort = index;
                break;
            case Lv2Port::Role::Notify:
                notifyPort = index;
                break;
            case Lv2Port::Role::AudioIn:
                inPorts[port.channel] = index;
                break;
            case Lv2Port::Role::SideChain:
                sideChainPorts[port.channel] = index;
                break;
            case Lv2Port::Role::AudioOut:
                outPorts[port.channel] = index;
                break;
            // Parameter ports need no index of their own: applyControls finds them by walking the
            // layout.
            case Lv2Port::Role::Parameter:
                break;
        }
    }

    // The device is made and set up in its own context, as a song's loader does in the song's.
    DspContext::Scope scope(context);
    device = row.create();
    device->setSampleRate(static_cast<float>(sampleRate));
    device->setTempo(Lv2Ports::kDefaultTempo);
    // A song's device takes every setting from its chunk through setParam, so a physical setting
    // is the mapping of its normalised default, which can differ from the constructor's literal
    // in the last bit. The plugin starts where such a device starts.
    for (std::size_t i = 0; i < params.size(); ++i)
        device->setParam(static_cast<int>(i), params[i].defaultValue);
}

// The host may connect ports in any order and again between runs, so only the pointer is stored
// and nothing is read through it. Atom ports are kept as float pointers too and cast back where
// they are used. An index out of range is ignored.
void Lv2Plugin::connect(std::uint32_t port, void* data) {
    if (port < connections.size()) connections[port] = static_cast<float*>(data);
}

// Starts a new grid: the next run begins on a block boundary at time 0. Parameters and the host's
// tempo are kept.
void Lv2Plugin::activate() {
    DspContext::Scope scope(context);
    if (instrument) device->allNotesOff();
    gridPhase = 0;
    framesRun = 0;
}

// Runs once at the start of each host block, so a control change takes effect at the block's first
// frame.
void Lv2Plugin::applyControls() {
    const auto& ports = layout.ports();
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const Lv2Port& port = ports[p];
        if (port.type != Lv2Port::Type::Control || connections[p] == nullptr) continue;
        const float value = *connections[p];
        // Passing on only changes saves the device from recomputing its settings in every block.
        if (value == lastControl[p]) continue;
        lastControl[p] = value;
        // The tempo control is also remembered in lastControl, but it is no device parameter and
        // is handled below.
        if (port.role == Lv2Port::Role::Parameter)
            device->setParam(port.param, Lv2Ports::normalisedOf(params[port.param], port, value));
    }
    if (tempoPort >= 0) {
        const Lv2Port& port = ports[tempoPort];
        const float bpm = std::clamp(lastControl[tempoPort], port.minimum, port.maximum);
        // A tempo from a time position event outranks the control port from then on. With no such
        // event, a control value of 120.4 gives 120.
        context.tempo = hostTempo > 0 ? hostTempo : dspmath::roundToInt(bpm);
    }
}

// Takes the tempo from a time position object. Objects of another type, without a tempo or with a
// tempo of an unexpected number type leave the current tempo alone.
void Lv2Plugin::readPosition(const LV2_Atom_Object* object) {
    if (object->body.otype != urids.timePosition) return;
    const LV2_Atom* bpm = nullptr;
    lv2_atom_object_get(object, urids.timeBeatsPerMinute, &bpm, 0);
    if (bpm == nullptr) return;
    double value = 0.0;
    if (bpm->type == urids.atomFloat)
        value = reinterpret_cast<const LV2_Atom_Float*>(bpm)->body;
    else if (bpm->type == urids.atomDouble)
        value = reinterpret_cast<const LV2_Atom_Double*>(bpm)->body;
    else if (bpm->type == urids.atomInt)
        value = reinterpret_cast<const LV2_Atom_Int*>(bpm)->body;
    else if (bpm->type == urids.atomLong)
        value = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(bpm)->body);
    else
        return;
    // Written as a negated comparison so that NaN, which fails every comparison, also becomes the
    // minimum instead of reaching the rounding.
    if (!(value >= Lv2Ports::kMinimumTempo)) value = Lv2Ports::kMinimumTempo;
    if (value > Lv2Ports::kMaximumTempo) value = Lv2Ports::kMaximumTempo;
    hostTempo = dspmath::roundToInt(value);
    context.tempo = hostTempo;
}

// The offset counts from the first frame of the device's next run, not from the start of the host
// block.
void Lv2Plugin::handleMidi(const std::uint8_t* message, std::uint32_t size, int offset) {
    // Note messages have three bytes: status, key and velocity. Anything shorter is dropped before
    // message[2] is read.
    if (size < 3) return;
    const std::uint8_t status = message[0] & kStatusMask;
    if (status == LV2_MIDI_MSG_NOTE_ON && message[2] > 0)
        device->noteOn(message[1], message[2], offset);
    else if (status == LV2_MIDI_MSG_NOTE_ON || status == LV2_MIDI_MSG_NOTE_OFF)
        device->noteOff(message[1], offset);
}

// Splits the host block at grid boundaries and hands each piece its events before rendering it.
// With gridPhase at 30 and 256 frames to run, the pieces are 70, 100 and 86 frames long, and
// gridPhase ends at 86.
void Lv2Plugin::run(std::uint32_t frames) {
    DspContext::Scope scope(context);
    applyControls();
    const auto* sequence = eventsPort >= 0
                               ? reinterpret_cast<const LV2_Atom_Sequence*>(connections[eventsPort])
                               : nullptr;
    const LV2_Atom_Event* event =
        hasMap && sequence != nullptr ? lv2_atom_sequence_begin(&sequence->body) : nullptr;
    const auto more = [&] {
        return event != nullptr &&
               !lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, event);
    };
    std::uint32_t done = 0;
    while (done < frames) {
        // A piece never goes past the grid block's end, so it also never exceeds the kGridFrames
        // that the scratch buffers hold.
        const std::uint32_t end =
            done + std::min<std::uint32_t>(frames - done, kGridFrames - gridPhase);
        // The event pointer carries over from piece to piece, so each event is handled once, in
        // the piece that contains its frame.
        for (; more() && event->time.frames < end; event = lv2_atom_sequence_next(event)) {
            // An event stamped earlier than done is moved up to done, which keeps the offset at -
            // done from going negative.
            const std::uint32_t at = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(event->time.frames, done, end - 1));
            const LV2_Atom& body = event->body;
            if (body.type == urids.midiEvent && instrument) {
                const auto* message = reinterpret_cast<const std::uint8_t*>(&body + 1);
                // The size is tested first, so the controller number is read only from a message
                // long enough to have one.
                const bool allOff = body.size >= 3 &&
                                    (message[0] & kStatusMask) == LV2_MIDI_MSG_CONTROLLER &&
                                    (message[1] == kAllNotesOff || message[1] == kAllSoundOff);
                if (allOff) {
                    // It acts at once in the device, so the run is cut where it falls.
                    if (at > done) runGrid(done, at - done);
                    // Later offsets count from the cut. In a piece from 0 to 100 with all notes
                    // off at 40, 40 frames are rendered first, and a note at 60 then gets offset
                    // 20.
                    done = at;
                    device->allNotesOff();
                } else {
                    handleMidi(message, body.size, static_cast<int>(at - done));
                }
            } else if (body.type == urids.atomObject || body.type == urids.atomBlank) {
                const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
                // The new tempo is in place before the piece is rendered, so it applies from the
                // piece's first frame rather than from the event's exact frame.
                readPosition(object);
                if (notifyPort >= 0) readPatch(object);
            }
        }
        if (end > done) runGrid(done, end - done);
        done = end;
    }
    // Comes last, so a patch Get received in this block is answered in the same block.
    if (notifyPort >= 0) writeNotify();
}

// Handles the sampler's patch messages in the audio thread. It does no file work itself: a Get
// sets a flag for writeNotify, and a Set for the sample property sends the path to the worker.
void Lv2Plugin::readPatch(const LV2_Atom_Object* object) {
    if (object->body.otype == urids.patchGet) {
        notifyPending = true;
        return;
    }
    if (object->body.otype != urids.patchSet || schedule == nullptr) return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, urids.patchProperty, &property, urids.patchValue, &value, 0);
    if (property == nullptr || property->type != urids.atomUrid ||
        reinterpret_cast<const LV2_Atom_URID*>(property)->body != urids.sample)
        return;
    // An atom path's size counts its terminating zero, so a size equal to kMaxPath still fits the
    // message. Size 0 must be refused because the terminator is written at size - 1.
    if (value == nullptr || value->type != urids.atomPath || value->size == 0 ||
        value->size > kMaxPath)
        return;
    message.kind = WorkMessage::Kind::Load;
    message.device = nullptr;
    std::memcpy(message.path.data(), value + 1, value->size);
    // Ends the string even if the sender left out the zero; in a well-formed path this overwrites
    // a zero with a zero.
    message.path[value->size - 1] = '\0';
    // The message is copied by the call, so the one member can be filled again for the next
    // request.
    schedule->schedule_work(schedule->handle, sizeof message, &message);
}

// The output sequence is written in every run, empty when there is nothing to tell, because the
// host reads the port after each one.
void Lv2Plugin::writeNotify() {
    auto* sequence = reinterpret_cast<LV2_Atom_Sequence*>(connections[notifyPort]);
    if (sequence == nullptr || !hasMap) return;
    // On entry the atom's size field holds the room the host left for the body, by LV2 convention.
    // It must be read here, before the sequence head overwrites it.
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(sequence),
                              sizeof(LV2_Atom) + sequence->atom.size);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_sequence_head(&forge, &frame, 0);
    if (notifyPending && samplePath[0] != '\0') {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, urids.patchSet);
        lv2_atom_forge_key(&forge, urids.patchProperty);
        lv2_atom_forge_urid(&forge, urids.sample);
        lv2_atom_forge_key(&forge, urids.patchValue);
        lv2_atom_forge_path(&forge, samplePath.data(),
                            static_cast<std::uint32_t>(std::strlen(samplePath.data())));
        lv2_atom_forge_pop(&forge, &object);
    }
    // Cleared even when no path was sent: with no sample loaded, a Get gets no answer.
    notifyPending = false;
    lv2_atom_forge_pop(&forge, &frame);
}

// Takes ownership of the new sampler. After the swap the parameter holds the old device, and
// notifyPending makes the next writeNotify report the new path.
void Lv2Plugin::swapSampler(std::unique_ptr<Device> sampler, const char* path) {
    device.swap(sampler);
    // The last byte of samplePath is never written and stays zero from initialisation, so even a
    // path cut short is terminated.
    std::strncpy(samplePath.data(), path, samplePath.size() - 1);
    notifyPending = true;
    // The worker frees the sampler swapped out.
    if (schedule != nullptr && sampler) {
        message.kind = WorkMessage::Kind::Free;
        // Ownership moves into the message as a raw pointer, since the worker gets a plain byte
        // copy. Without a schedule the old device is freed when this function returns.
        message.device = sampler.release();
        schedule->schedule_work(schedule->handle, sizeof message, &message);
    }
}

// Runs outside the audio thread, where file access and memory allocation are allowed. It either
// frees a device that was swapped out or loads a sample and hands the finished device to
// workResponse.
LV2_Worker_Status Lv2Plugin::work(LV2_Worker_Respond_Function respond,
                                  LV2_Worker_Respond_Handle handle, std::uint32_t size,
                                  const void* data) {
    if (size != sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage request;
    // Copied into a local, which gives proper alignment and a message that can be reused for the
    // response.
    std::memcpy(&request, data, sizeof request);
    if (request.kind == WorkMessage::Kind::Free) {
        delete request.device;
        return LV2_WORKER_SUCCESS;
    }
    std::string why;
    std::unique_ptr<Device> sampler =
        Lv2SampleLoader::load(request.path.data(), context.sampleRate, why);
    // A failed load sends no response, so the current device and its path stay in use.
    if (!sampler) {
        std::fprintf(stderr, "songsynth GsmSampler: cannot load %s: %s\n", request.path.data(),
                     why.c_str());
        return LV2_WORKER_ERR_UNKNOWN;
    }
    request.kind = WorkMessage::Kind::Loaded;
    request.device = sampler.release();
    // Once the host accepts the response, workResponse owns the device. If it does not, nobody
    // else holds the pointer and it must be deleted here.
    if (respond(handle, sizeof request, &request) != LV2_WORKER_SUCCESS) {
        delete request.device;
        return LV2_WORKER_ERR_NO_SPACE;
    }
    return LV2_WORKER_SUCCESS;
}

// The host calls this in the same context as run, so the device is never swapped in the middle of
// a block.
LV2_Worker_Status Lv2Plugin::workResponse(std::uint32_t size, const void* data) {
    if (size != sizeof(WorkMessage)) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage response;
    std::memcpy(&response, data, sizeof response);
    if (response.kind != WorkMessage::Kind::Loaded) return LV2_WORKER_ERR_UNKNOWN;
    swapSampler(std::unique_ptr<Device>(response.device), response.path.data());
    return LV2_WORKER_SUCCESS;
}

// With no sample loaded nothing is stored, and that counts as success; restore accepts the missing
// value in the same way.
LV2_State_Status Lv2Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                 const LV2_Feature* const* features) {
    if (samplePath[0] == '\0') return LV2_STATE_SUCCESS;
    const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    // A host that maps paths gets its own abstract form, which keeps a session movable. Both
    // branches yield an allocated string that must be freed below.
    char* path = mapPath != nullptr ? mapPath->abstract_path(mapPath->handle, samplePath.data())
                                    : strdup(samplePath.data());
    if (path == nullptr) return LV2_STATE_ERR_UNKNOWN;
    // The stored size includes the terminating zero, as the atom path type requires.
    const LV2_State_Status status = store(handle, urids.sample, path, std::strlen(path) + 1,
                                          urids.atomPath, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    // A mapped path is released by the host's own function when it offers one, because it may come
    // from another allocator; the strdup copy goes to free.
    if (freePath != nullptr && mapPath != nullptr)
        freePath->free_path(freePath->handle, path);
    else
        std::free(path);
    return status;
}

// The sample is loaded directly instead of through the worker. The device and samplePath change
// only after the load succeeds, so every error return leaves the instance as it was.
LV2_State_Status Lv2Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                    const LV2_Feature* const* features) {
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, urids.sample, &size, &type, &flags);
    // State without a sample is valid and leaves the present device in place.
    if (value == nullptr) return LV2_STATE_SUCCESS;
    if (type != urids.atomPath) return LV2_STATE_ERR_BAD_TYPE;
    const auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    const auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    // The search for the end is bounded by the stored size, so a value without a terminating zero
    // is not read past its end.
    std::string path(static_cast<const char*>(value),
                     strnlen(static_cast<const char*>(value), size));
    if (mapPath != nullptr) {
        char* absolute = mapPath->absolute_path(mapPath->handle, path.c_str());
        if (absolute == nullptr) return LV2_STATE_ERR_UNKNOWN;
        // The string takes its own copy before the host's is freed.
        path = absolute;
        if (freePath != nullptr)
            freePath->free_path(freePath->handle, absolute);
        else
            std::free(absolute);
    }
    // The path must fit samplePath with its zero: 1023 characters pass and 1024 are refused.
    if (path.size() >= kMaxPath) return LV2_STATE_ERR_UNKNOWN;
    std::string why;
    std::unique_ptr<Device> sampler = Lv2SampleLoader::load(path, context.sampleRate, why);
    if (!sampler) {
        std::fprintf(stderr, "songsynth GsmSampler: cannot restore %s: %s\n", path.c_str(),
                     why.c_str());
        return LV2_STATE_ERR_UNKNOWN;
    }
    // Restoring never runs beside run(): the old sampler goes at once.
    device = std::move(sampler);
    std::strncpy(samplePath.data(), path.c_str(), samplePath.size() - 1);
    notifyPending = true;
    return LV2_STATE_SUCCESS;
}

// Renders one piece, with first counted from the start of the host block. The caller keeps frames
// within the current grid block.
void Lv2Plugin::runGrid(std::uint32_t first, std::uint32_t frames) {
    const int n = static_cast<int>(frames);
    std::array<float*, 4> buffers{};
    // Buffers 0 and 1 are the main left and right channels, 2 and 3 the side chain. The device
    // gets the same four as input and output and works in place.
    for (std::size_t c = 0; c < 4; ++c) buffers[c] = scratch[c].data();
    // Ports that are absent or not connected give silence. Copying to scratch first also allows
    // the host to use one buffer for input and output.
    const auto fill = [&](int port, float* to) {
        if (port >= 0 && connections[port] != nullptr)
            std::memcpy(to, connections[port] + first, sizeof(float) * frames);
        else
            std::memset(to, 0, sizeof(float) * frames);
    };
    for (int c = 0; c < 2; ++c) {
        fill(inPorts[c], buffers[c]);
        fill(sideChainPorts[c], buffers[2 + c]);
    }
    // The time passed is in seconds since activation: 24000 frames at 48000 Hz give 0.5.
    device->run(static_cast<double>(framesRun) / context.sampleRate, buffers.data(), buffers.data(),
                n);
    // The output index is used without a test for -1, so every layout must provide both output
    // channels. An output that is not connected is skipped.
    for (int c = 0; c < 2; ++c)
        if (connections[outPorts[c]] != nullptr)
            std::memcpy(connections[outPorts[c]] + first, buffers[c], sizeof(float) * frames);
    framesRun += n;
    // Wraps to 0 exactly at the block's end: phase 70 plus 30 frames gives 0.
    gridPhase = (gridPhase + n) % kGridFrames;
}
