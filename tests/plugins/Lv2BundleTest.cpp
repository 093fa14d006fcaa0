// The bundle as hosts read it: every port's range and default as the parameter tables give
// them, the properties a host builds its controls from, and the Debian tools' verdicts.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "devices/DeviceKind.h"
#include "plugins/lv2/Lv2Ports.h"
#include "tests/support/PluginTestSupport.h"

namespace {

// Reads the built bundle through lilv and checks it against the tables the devices are described
// by, then gives the same files to command-line validators. One test walks every device kind and
// matches its ports by index with the Lv2Ports layout; another looks up chosen ports by symbol and
// checks their range, properties, choices and unit; the last runs the external tools and searches
// their output. BundleWorld owns the lilv world. Plugin and port pointers taken from it are
// borrowed, so they hold only while that object lives.
class BundleWorld {
public:
    BundleWorld() {
        world = lilv_world_new();
        // This one bundle is loaded, not the installed ones, so a plugin found here comes from the
        // directory under test. lilv expects a bundle URI to end in a slash, hence the one
        // appended.
        LilvNode* bundle =
            lilv_new_file_uri(world, nullptr, (std::string(plugintest::bundleDir()) + "/").c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~BundleWorld() { lilv_world_free(world); }
    // Gives null when the bundle declares no plugin under the kind's URI, so callers assert on the
    // result before using it. The plugin belongs to the world and must not be freed; the URI node
    // is just a lookup key.
    const LilvPlugin* plugin(DeviceId kind) const {
        LilvNode* uri = lilv_new_uri(world, Lv2Ports::uri(kind).c_str());
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        return p;
    }
    LilvWorld* world;
};

TEST(Lv2Bundle, EveryPortHasTheRangeAndDefaultOfItsTableRow) {
    BundleWorld w;
    for (const DeviceKind& row : DeviceKind::all()) {
        SCOPED_TRACE(row.name);
        const LilvPlugin* plugin = w.plugin(row.id);
        ASSERT_NE(plugin, nullptr);
        const Lv2Ports layout(row.id);
        const auto& ports = layout.ports();
        // Has to stop the test on a mismatch: lilv writes one float per port of the plugin into
        // each array below, and those are sized from the layout.
        ASSERT_EQ(lilv_plugin_get_num_ports(plugin), ports.size());
        std::vector<float> mins(ports.size()), maxs(ports.size()), defs(ports.size());
        // lilv stores NaN where a port states no value. NaN equals nothing, so a control port
        // without a minimum, maximum or default fails the comparisons below.
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
        const auto table = row.params();
        for (std::size_t p = 0; p < ports.size(); ++p) {
            const Lv2Port& port = ports[p];
            SCOPED_TRACE(port.symbol);
            const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, static_cast<uint32_t>(p));
            EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(plugin, lp)), port.symbol);
            if (port.type != Lv2Port::Type::Control) continue;
            // Exact equality on purpose: the decimal text in the bundle has to read back as the
            // very float the layout holds.
            EXPECT_EQ(mins[p], port.minimum);
            EXPECT_EQ(maxs[p], port.maximum);
            EXPECT_EQ(defs[p], port.defaultValue);
            EXPECT_LT(port.minimum, port.maximum);
            EXPECT_GE(defs[p], mins[p]);
            EXPECT_LE(defs[p], maxs[p]);
            // The default as a host sends it gives the device its constructor's setting.
            if (port.param >= 0) {
                // A negative param means the port has no row in the table, so the test above must
                // come before this indexing.
                const ParamInfo& info = table[port.param];
                EXPECT_EQ(Lv2Ports::normalisedOf(info, port, defs[p]), info.defaultValue);
            }
        }
    }
}

TEST(Lv2Bundle, PortsCarryUnitsScalesAndChoices) {
    struct Case {
        DeviceId kind;
        const char* symbol;
        float minimum, maximum;
        bool logarithmic, integer, enumeration;
        int scalePoints;
        const char* unit;  // empty: none from the units vocabulary
    };
    // An enumeration has one scale point per integer in its range: filterType runs 0 to 3 and has
    // 4. voiceCount is an integer too, but a plain count, so it has no points and no enumeration
    // property.
    const Case cases[] = {
        {DeviceId::SubtractiveSynth, "filterCutoff", 20, 20000, true, false, false, 0, "hz"},
        {DeviceId::SubtractiveSynth, "ampAttack", 1, 5001, true, false, false, 0, "ms"},
        {DeviceId::SubtractiveSynth, "filterType", 0, 3, false, true, true, 4, ""},
        {DeviceId::SubtractiveSynth, "pitchEnvAmount", -36, 36, false, false, false, 0,
         "semitone12TET"},
        {DeviceId::SubtractiveSynth, "osc1Shape", 0, 1, false, false, false, 0, ""},
        {DeviceId::FmSynth, "voiceCount", 1, 16, false, true, false, 0, ""},
        {DeviceId::Distortion, "mode", 0, 2, false, true, true, 3, ""},
        {DeviceId::Compressor, "sideChain", 0, 1, false, true, true, 2, ""},
        {DeviceId::Compressor, "threshold", -36, 0, false, false, false, 0, "db"},
        {DeviceId::StereoDelay, "leftSteps", 0, 16, false, true, false, 0, ""},
        {DeviceId::StereoDelay, "leftMilliseconds", 0, 200, false, true, false, 0, "ms"},
        {DeviceId::StereoDelay, "tempo", 20, 999, false, true, false, 0, "bpm"},
    };
    BundleWorld w;
    LilvNode* logarithmic =
        lilv_new_uri(w.world, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    LilvNode* integer = lilv_new_uri(w.world, LV2_CORE__integer);
    LilvNode* enumeration = lilv_new_uri(w.world, LV2_CORE__enumeration);
    LilvNode* unitPredicate = lilv_new_uri(w.world, "http://lv2plug.in/ns/extensions/units#unit");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbol);
        const LilvPlugin* plugin = w.plugin(c.kind);
        ASSERT_NE(plugin, nullptr);
        LilvNode* symbol = lilv_new_string(w.world, c.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
        lilv_node_free(symbol);
        ASSERT_NE(port, nullptr);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // The three nodes are new and belong to the caller, unlike the port itself. The default is
        // fetched but not compared, as the test above covers it.
        lilv_port_get_range(plugin, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(min), c.minimum);
        EXPECT_EQ(lilv_node_as_float(max), c.maximum);
        for (LilvNode* n : {def, min, max}) lilv_node_free(n);
        // Compared with the expected flag rather than just required, so a property that should be
        // absent fails as well.
        EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic), c.logarithmic);
        EXPECT_EQ(lilv_port_has_property(plugin, port, integer), c.integer);
        EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), c.enumeration);
        // Null when the port has no scale points, which counts as 0.
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        EXPECT_EQ(points ? static_cast<int>(lilv_scale_points_size(points)) : 0, c.scalePoints);
        lilv_scale_points_free(points);
        LilvNodes* units = lilv_port_get_value(plugin, port, unitPredicate);
        std::string unit;
        if (units != nullptr && lilv_nodes_size(units) > 0) {
            const LilvNode* u = lilv_nodes_get_first(units);
            // A unit given as a blank node is not a URI and leaves the string empty, which is what
            // the cases without a vocabulary unit expect.
            if (lilv_node_is_uri(u)) {
                unit = lilv_node_as_uri(u);
                // Keeps the fragment, so a URI ending in "units#hz" gives "hz". Without a '#',
                // npos + 1 wraps to 0 and the whole URI stays, which then fails the comparison.
                unit = unit.substr(unit.find('#') + 1);
            }
        }
        lilv_nodes_free(units);
        EXPECT_EQ(unit, c.unit);
    }
    for (LilvNode* n : {logarithmic, integer, enumeration, unitPredicate}) lilv_node_free(n);
}

TEST(Lv2Bundle, DebianToolsAcceptEveryFile) {
    for (const auto& entry : std::filesystem::directory_iterator(plugintest::bundleDir())) {
        if (entry.path().extension() != ".ttl") continue;
        SCOPED_TRACE(entry.path().string());
        // lv2_validate passes a Turtle syntax error; serdi does not.
        const auto parsed = plugintest::run("serdi -i turtle -o ntriples " + entry.path().string());
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        // Guards against a file that parses but yields no triples about these plugins.
        EXPECT_NE(parsed.out.find("songsynth"), std::string::npos);
    }
    const auto validated =
        plugintest::run(std::string("lv2_validate ") + plugintest::bundleDir() + "/*.ttl");
    EXPECT_EQ(validated.status, 0);
    std::istringstream lines(validated.out + validated.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find("error") != std::string::npos) {
            // rfind from position 0 tests for a prefix. The summary "Found 0 errors" itself
            // contains "error" and has to be let through, while "Found 3 errors" or a single error
            // message fails.
            EXPECT_EQ(line.rfind("Found 0 errors", 0), 0u) << line;
        }

    // lv2ls takes no bundle argument; it searches the LV2 path, so the bundle must be on it for
    // this part to pass.
    const auto listed = plugintest::run("lv2ls");
    for (const DeviceKind& row : DeviceKind::all()) {
        SCOPED_TRACE(row.name);
        // The newline ends the match at the full URI, so a longer URI that starts the same way
        // does not count.
        EXPECT_NE(listed.out.find(Lv2Ports::uri(row.id) + "\n"), std::string::npos) << listed.out;
        // lv2info complains (bad indices, symbols, ranges) on stderr and still exits 0.
        const auto info = plugintest::run("lv2info " + Lv2Ports::uri(row.id));
        EXPECT_EQ(info.status, 0);
        EXPECT_EQ(info.err, "");
        EXPECT_NE(info.out.find("songsynth " + std::string(row.name)), std::string::npos);
    }
}

}  // namespace
