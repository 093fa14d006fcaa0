// Writes the bundle's Turtle into a folder: songsynth_lv2_turtle OUTPUT_DIR. Run by the build.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "devices/DeviceKind.h"
#include "plugins/lv2/Lv2Turtle.h"
#include "songc/format/PresetLibrary.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so a full disk shows up in the stream state tested next; left to
    // the destructor, the error would be lost.
    out.close();
    if (!out) {
        std::fprintf(stderr, "songsynth_lv2_turtle: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for wrong usage and 1 for a failed write or an exception, which lets the build
// stop. Files written before a failure stay in the folder, which must already exist because an
// ofstream creates no directories.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: songsynth_lv2_turtle OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    try {
        const PresetLibrary presets = PresetLibrary::builtIn();
        if (!write(dir + "/manifest.ttl", Lv2Turtle::manifest(presets))) return 1;
        if (!write(dir + "/" + Lv2Turtle::kPresetsFile, Lv2Turtle::presets(presets))) return 1;
        for (const DeviceKind& row : DeviceKind::all())
            if (!write(dir + "/" + Lv2Turtle::fileOf(row.id), Lv2Turtle::plugin(row.id))) return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "songsynth_lv2_turtle: %s\n", e.what());
        return 1;
    }
    return 0;
}
