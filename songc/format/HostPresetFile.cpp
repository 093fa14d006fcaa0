/*
 * Reads presets by parsing a Turtle file into an in-memory graph and then querying it. Model owns
 * the graph and keeps the parser's first error; read() walks the subjects typed as presets,
 * derives the device kind from the plugin's URI and turns port values into normalised parameter
 * values. The first problem throws, which drops the presets gathered so far. Built without sord,
 * the interface stays the same but read() throws on each call.
 */
#include "songc/format/HostPresetFile.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "devices/DeviceFactory.h"
#include "plugins/lv2/Lv2Ports.h"
#include "songc/format/SourceFormat.h"

#ifdef SONGC_HAVE_SORD
#include <sord/sord.h>
#endif

namespace {

constexpr const char* kPluginPrefix = "urn:songsynth:lv2:";

// A label as a preset name: one word, blanks turned into '-'.
std::string presetName(const std::string& label) {
    // Each blank gives its own '-': "Warm Pad 2" becomes "Warm-Pad-2". The cast matters because
    // isspace is undefined for a negative char.
    std::string name;
    for (char c : label) name += std::isspace(static_cast<unsigned char>(c)) ? '-' : c;
    return name;
}

}  // namespace

#ifdef SONGC_HAVE_SORD

namespace {

// Owns the sord world, the graph, the environment and the nodes made by uri(). Copying is deleted
// because two owners would free them twice.
class Model {
public:
    explicit Model(const std::string& path) {
        world = sord_world_new();
        // Two indices serve the two kinds of lookup: SPO when the subject is known, OPS when
        // searching by type and class.
        model = sord_new(world, SORD_SPO | SORD_OPS, false);
        // Relative references in the file resolve against this base, which needs an absolute path.
        const std::string uri = "file://" + std::filesystem::absolute(path).string();
        SerdNode base =
            serd_node_from_string(SERD_URI, reinterpret_cast<const uint8_t*>(uri.c_str()));
        env = serd_env_new(&base);
        SerdReader* reader = sord_new_reader(model, env, SERD_TURTLE, nullptr);
        serd_reader_set_strict(reader, true);
        serd_reader_set_error_sink(reader, &Model::onError, this);
        // The outcome is stored, not thrown: a throw from the constructor would skip the
        // destructor and leak the handles.
        status = serd_reader_read_file(reader, reinterpret_cast<const uint8_t*>(path.c_str()));
        serd_reader_free(reader);
    }
    ~Model() {
        // Nodes and graph go before the world they were created in.
        for (SordNode* n : nodes) sord_node_free(world, n);
        serd_env_free(env);
        sord_free(model);
        sord_world_free(world);
    }
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // The reader's first complaint, kept for the message instead of printed.
    static SerdStatus onError(void* handle, const SerdError* error) {
        auto& self = *static_cast<Model*>(handle);
        if (!self.message.empty()) return SERD_SUCCESS;
        char text[256];
        va_list args;
        // Formatting consumes a va_list, so a copy is used and the caller's list stays intact.
        va_copy(args, *error->args);
        std::vsnprintf(text, sizeof text, error->fmt, args);
        va_end(args);
        self.message = text;
        while (!self.message.empty() &&
               std::isspace(static_cast<unsigned char>(self.message.back())))
            self.message.pop_back();
        self.line = static_cast<int>(error->line);
        self.column = static_cast<int>(error->col);
        return SERD_SUCCESS;
    }

    // The node stays owned by this Model, so callers must not free it or use it afterwards.
    SordNode* uri(const char* text) {
        nodes.push_back(sord_new_uri(world, reinterpret_cast<const uint8_t*>(text)));
        return nodes.back();
    }
    // The text of the one object of (subject, predicate), or empty.
    std::string get(const SordNode* subject, const SordNode* predicate) {
        // sord_get hands over a reference, so the text is copied before the node is freed.
        SordNode* object = sord_get(model, subject, predicate, nullptr, nullptr);
        if (object == nullptr) return "";
        std::string text = reinterpret_cast<const char*>(sord_node_get_string(object));
        sord_node_free(world, object);
        return text;
    }

    SordWorld* world;
    SordModel* model;
    SerdEnv* env;
    SerdStatus status;
    std::vector<SordNode*> nodes;
    std::string message;
    int line = 0, column = 0;
};

}  // namespace

bool HostPresetFile::available() { return true; }

std::vector<Preset> HostPresetFile::read(const std::string& path) {
    // The graph keeps no line numbers, so errors found after parsing name only the file; syntax
    // errors carry the parser's line and column.
    const SourcePosition where{path, 0, 0};
    Model m(path);
    if (m.status != SERD_SUCCESS)
        throw SourceError({path, m.line, m.column},
                          "preset file '" + path + "' is not valid Turtle" +
                              (m.message.empty() ? "" : ": " + m.message));
    SordNode* type = m.uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    SordNode* presetClass = m.uri("http://lv2plug.in/ns/ext/presets#Preset");
    SordNode* appliesTo = m.uri("http://lv2plug.in/ns/lv2core#appliesTo");
    SordNode* label = m.uri("http://www.w3.org/2000/01/rdf-schema#label");
    SordNode* port = m.uri("http://lv2plug.in/ns/lv2core#port");
    SordNode* symbol = m.uri("http://lv2plug.in/ns/lv2core#symbol");
    SordNode* value = m.uri("http://lv2plug.in/ns/ext/presets#value");

    std::vector<Preset> out;
    // The null subject is a wildcard, so one file may yield several presets.
    SordIter* it = sord_search(m.model, nullptr, type, presetClass, nullptr);
    for (; it != nullptr && !sord_iter_end(it); sord_iter_next(it)) {
        const SordNode* subject = sord_iter_get_node(it, SORD_SUBJECT);
        const std::string uri = reinterpret_cast<const char*>(sord_node_get_string(subject));
        const std::string plugin = m.get(subject, appliesTo);
        Preset preset;
        preset.position = where;
        preset.name = presetName(m.get(subject, label));
        if (preset.name.empty()) preset.name = std::filesystem::path(path).stem().string();
        // The rfind from position 0 is a prefix test: "urn:songsynth:lv2:abc" passes "abc" on. A
        // foreign URI and an unknown name both end as nullopt and share the error below.
        const auto kind =
            plugin.rfind(kPluginPrefix, 0) == 0
                ? sourceformat::deviceKindNamed(plugin.substr(std::string(kPluginPrefix).size()))
                : std::nullopt;
        if (!kind) {
            // Iterators are raw handles, so they are freed by hand before throwing; m cleans up
            // through its destructor.
            sord_iter_free(it);
            throw SourceError(where, "preset '" + preset.name + "' in '" + path + "' is for " +
                                         (plugin.empty() ? "no plugin" : plugin) +
                                         ", not a songsynth plugin");
        }
        preset.kind = *kind;
        const Lv2Ports layout(*kind);
        const auto table = deviceParams(*kind);
        SordIter* ports = sord_search(m.model, subject, port, nullptr, nullptr);
        for (; ports != nullptr && !sord_iter_end(ports); sord_iter_next(ports)) {
            const SordNode* node = sord_iter_get_node(ports, SORD_OBJECT);
            const std::string name = m.get(node, symbol);
            const std::string text = m.get(node, value);
            const Lv2Port* match = nullptr;
            for (const Lv2Port& p : layout.ports())
                if (p.symbol == name) match = &p;
            if (match == nullptr) {
                sord_iter_free(ports);
                sord_iter_free(it);
                throw SourceError(where, "preset '" + preset.name + "' in '" + path + "' sets '" +
                                             name + "', which " +
                                             deviceKindName(static_cast<int>(*kind)) +
                                             " does not have");
            }
            // Skipping comes before the number check, so such a port may have a missing or
            // non-numeric value.
            if (match->param < 0) continue;  // a port of the plugin alone, such as its tempo
            char* end = nullptr;
            // The whole text must be consumed: "0.5" passes, "0.5dB" stops at 'd' and is refused.
            // Empty text needs its own test, since there end already points at the terminator.
            const double v = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0') {
                sord_iter_free(ports);
                sord_iter_free(it);
                throw SourceError(where, "preset '" + preset.name + "' in '" + path + "' gives " +
                                             name + " no number");
            }
            // The file holds values in the port's own units, while a Preset stores parameter index
            // and normalised value.
            preset.values.emplace_back(
                match->param,
                Lv2Ports::normalisedOf(table[match->param], *match, static_cast<float>(v)));
        }
        sord_iter_free(ports);
        out.push_back(std::move(preset));
    }
    sord_iter_free(it);
    // Valid Turtle without a preset is an error too, so a returned list has at least one entry.
    if (out.empty()) throw SourceError(where, "preset file '" + path + "' holds no pset:Preset");
    return out;
}

#else

bool HostPresetFile::available() { return false; }

std::vector<Preset> HostPresetFile::read(const std::string& path) {
    throw SourceError({path, 0, 0},
                      "this songc was built without sord (libsord-dev), so it "
                      "reads no Turtle preset files such as '" +
                          path + "'");
}

#endif
