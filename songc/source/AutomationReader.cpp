/*
 * Reads one automation node and appends it to its track. Names are resolved in order: the device
 * name to an index in the track, then the parameter name to an index within that kind of device,
 * and only then the points, since converting a value needs the device kind and the parameter. The
 * record is built locally and appended last, after its points have been read.
 */
#include "songc/source/AutomationReader.h"

#include <algorithm>
#include <limits>

#include "devices/DeviceFactory.h"
#include "songc/format/SourceValues.h"

namespace {

using sourcevalues::parseQuantity;
using namespace sourceformat;

}  // namespace

void AutomationReader::read(const YAML::Node& node, const std::vector<DeviceReader::Entry>& entries,
                            TrackRecord& track) {
    context.checkKeys(node, "an automation", {"device", "param", "points"});
    if (!node["device"] || !node["param"] || !node["points"])
        context.fail(node, "an automation needs device, param and points");
    const std::string deviceName = context.name(node["device"], "automated device");
    // The first match gives the index, but the search goes on to count the others, because a name
    // shared by two devices would be ambiguous. The names gathered serve the error message.
    int deviceIndex = -1;
    int matches = 0;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        names.push_back(entries[i].name);
        if (entries[i].name == deviceName) {
            if (deviceIndex < 0) deviceIndex = static_cast<int>(i);
            ++matches;
        }
    }
    if (deviceIndex < 0)
        context.fail(node["device"],
                     "automation on device '" + deviceName + "', which this track does not have" +
                         context.suggestion(deviceName, names) +
                         (names.empty() ? "; it has no devices"
                                        : "; its devices are " + context.joined(names)));
    if (matches > 1)
        context.fail(node["device"], "the track has " + std::to_string(matches) +
                                         " devices named '" + deviceName +
                                         "'; give them distinct names");
    const DeviceId kind = entries[deviceIndex].kind;
    // Relies on entries and track.devices being in the same order: one index serves both.
    const DeviceRecord& record = track.devices[deviceIndex];
    // Counts the chunk's 4-byte words less one that is not a parameter: 20 bytes give 4. An empty
    // chunk gives -1, which the warning below shows as 0.
    const int paramCount =
        kind == DeviceId::GsmSampler ? 0 : static_cast<int>(record.chunk.size() / 4) - 1;
    const auto table = deviceParams(kind);
    const std::string paramName = context.name(node["param"], "automated parameter");
    int paramIndex = -1;
    std::vector<std::string> paramNames;
    for (std::size_t i = 0; i < table.size(); ++i) {
        paramNames.emplace_back(table[i].name);
        if (table[i].name == paramName) paramIndex = static_cast<int>(i);
    }
    // Only a name missing from the table is tried as an index. The rest must be a whole number
    // from 0 up with no suffix; otherwise the parameter stays unknown. An empty name is harmless,
    // as its first character reads as zero.
    if (paramIndex < 0 && paramName[0] == kParamIndexPrefix) {
        const auto q = parseQuantity(paramName.substr(1));
        if (q && q->exact && q->exact->den == 1 && q->suffix.empty() && q->exact->num >= 0 &&
            q->exact->num <= std::numeric_limits<std::int32_t>::max())
            paramIndex = static_cast<int>(q->exact->num);
    }
    if (paramIndex < 0)
        context.fail(
            node["param"],
            "unknown parameter '" + paramName + "' of " + deviceKindName(static_cast<int>(kind)) +
                context.suggestion(paramName, paramNames) +
                (paramNames.empty() ? std::string("; it has none")
                                    : "; its parameters are " + context.joined(paramNames)));
    // With 4 parameters, index 3 is the last and 4 draws the warning. The automation is kept all
    // the same, and the raw tag silences the message.
    if (paramIndex >= paramCount && node["param"].Tag() != kRawTag)
        context.warn(context.at(node["param"]),
                     "parameter index " + std::to_string(paramIndex) + " is beyond the " +
                         std::to_string(std::max(paramCount, 0)) + " parameters of " +
                         deviceKindName(static_cast<int>(kind)) + "; the device ignores it");
    AutomationRecord a;
    a.deviceIndex = deviceIndex;
    a.paramIndex = paramIndex;
    const YAML::Node points = node["points"];
    if (!points.IsSequence() || points.size() == 0)
        context.fail(points, "points must be a non-empty list of [time, value]");
    for (std::size_t i = 0; i < points.size(); ++i) {
        const YAML::Node p = points[i];
        if (!p.IsSequence() || p.size() != 2) context.fail(p, "a point is [time, value]");
        AutomationPoint point;
        point.time = static_cast<int>(context.frameOf(p[0], "point time"));
        // Only an earlier time is refused; two points may share one. The message counts from 1, so
        // i names the previous point.
        if (!a.points.empty() && point.time < a.points.back().time)
            context.fail(p[0], "automation points must be in time order: point " +
                                   std::to_string(i + 1) + " at " + context.placeOf(p[0]) +
                                   ", comes before point " + std::to_string(i) + " at " +
                                   context.placeOf(points[i - 1][0]));
        // Comes after the parameter is resolved, as the value is read according to the device kind
        // and index.
        point.value = devices.paramValue(p[1], kind, paramIndex, paramName);
        a.points.push_back(point);
    }
    track.automations.push_back(std::move(a));
}
