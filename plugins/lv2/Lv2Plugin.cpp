#include "plugins/lv2/Lv2Plugin.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "devices/DeviceKind.h"
#include "devices/dsp/DspMath.h"

namespace {

constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

Lv2Plugin* self(LV2_Handle handle) { return static_cast<Lv2Plugin*>(handle); }

const void* noExtension(const char* /*uri*/) { return nullptr; }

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

template <DeviceId kKind>
LV2_Descriptor describe() {
    static const std::string uri = Lv2Ports::uri(kKind);
    return {uri.c_str(), &instantiate<kKind>, &connect, &activate, &run, nullptr,
            &cleanup,    &noExtension};
}

}  // namespace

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

Lv2Plugin::Lv2Plugin(DeviceId kind, double sampleRate, const LV2_Feature* const* features)
    : layout(kind) {
    const DeviceKind& row = *DeviceKind::find(static_cast<int>(kind));
    params = row.params();
    instrument = row.instrument;
    const LV2_URID_Map* map = nullptr;
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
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
    }

    const auto& ports = layout.ports();
    connections.assign(ports.size(), nullptr);
    lastControl.assign(ports.size(), 0.0f);
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const Lv2Port& port = ports[p];
        const int index = static_cast<int>(p);
        lastControl[p] = port.defaultValue;
        switch (port.role) {
            case Lv2Port::Role::Tempo:
                tempoPort = index;
                break;
            case Lv2Port::Role::Events:
                eventsPort = index;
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

void Lv2Plugin::connect(std::uint32_t port, void* data) {
    if (port < connections.size()) connections[port] = static_cast<float*>(data);
}

void Lv2Plugin::activate() {
    DspContext::Scope scope(context);
    if (instrument) device->allNotesOff();
    gridPhase = 0;
    framesRun = 0;
}

void Lv2Plugin::applyControls() {
    const auto& ports = layout.ports();
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const Lv2Port& port = ports[p];
        if (port.type != Lv2Port::Type::Control || connections[p] == nullptr) continue;
        const float value = *connections[p];
        if (value == lastControl[p]) continue;
        lastControl[p] = value;
        if (port.role == Lv2Port::Role::Parameter)
            device->setParam(port.param, Lv2Ports::normalisedOf(params[port.param], port, value));
    }
    if (tempoPort >= 0) {
        const Lv2Port& port = ports[tempoPort];
        const float bpm = std::clamp(lastControl[tempoPort], port.minimum, port.maximum);
        context.tempo = hostTempo > 0 ? hostTempo : dspmath::roundToInt(bpm);
    }
}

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
    if (!(value >= Lv2Ports::kMinimumTempo)) value = Lv2Ports::kMinimumTempo;
    if (value > Lv2Ports::kMaximumTempo) value = Lv2Ports::kMaximumTempo;
    hostTempo = dspmath::roundToInt(value);
    context.tempo = hostTempo;
}

void Lv2Plugin::handleMidi(const std::uint8_t* message, std::uint32_t size, int offset) {
    if (size < 3) return;
    const std::uint8_t status = message[0] & kStatusMask;
    if (status == LV2_MIDI_MSG_NOTE_ON && message[2] > 0)
        device->noteOn(message[1], message[2], offset);
    else if (status == LV2_MIDI_MSG_NOTE_ON || status == LV2_MIDI_MSG_NOTE_OFF)
        device->noteOff(message[1], offset);
}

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
        const std::uint32_t end =
            done + std::min<std::uint32_t>(frames - done, kGridFrames - gridPhase);
        for (; more() && event->time.frames < end; event = lv2_atom_sequence_next(event)) {
            const std::uint32_t at = static_cast<std::uint32_t>(
                std::clamp<std::int64_t>(event->time.frames, done, end - 1));
            const LV2_Atom& body = event->body;
            if (body.type == urids.midiEvent && instrument) {
                const auto* message = reinterpret_cast<const std::uint8_t*>(&body + 1);
                const bool allOff = body.size >= 3 &&
                                    (message[0] & kStatusMask) == LV2_MIDI_MSG_CONTROLLER &&
                                    (message[1] == kAllNotesOff || message[1] == kAllSoundOff);
                if (allOff) {
                    // It acts at once in the device, so the run is cut where it falls.
                    if (at > done) runGrid(done, at - done);
                    done = at;
                    device->allNotesOff();
                } else {
                    handleMidi(message, body.size, static_cast<int>(at - done));
                }
            } else if (body.type == urids.atomObject || body.type == urids.atomBlank) {
                readPosition(reinterpret_cast<const LV2_Atom_Object*>(&body));
            }
        }
        if (end > done) runGrid(done, end - done);
        done = end;
    }
}

void Lv2Plugin::runGrid(std::uint32_t first, std::uint32_t frames) {
    const int n = static_cast<int>(frames);
    std::array<float*, 4> buffers{};
    for (std::size_t c = 0; c < 4; ++c) buffers[c] = scratch[c].data();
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
    device->run(static_cast<double>(framesRun) / context.sampleRate, buffers.data(), buffers.data(),
                n);
    for (int c = 0; c < 2; ++c)
        if (connections[outPorts[c]] != nullptr)
            std::memcpy(connections[outPorts[c]] + first, buffers[c], sizeof(float) * frames);
    framesRun += n;
    gridPhase = (gridPhase + n) % kGridFrames;
}
