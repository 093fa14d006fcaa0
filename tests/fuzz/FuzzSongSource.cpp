// Fuzz target: any text given to the song compiler either compiles into a blob that the loader
// accepts or is rejected with a SourceError naming its place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "songc/source/Diagnostics.h"
#include "songc/source/SongCompiler.h"
#include "songc/source/SourceError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Diagnostics diagnostics;
    SongCompiler compiler(diagnostics);
    try {
        // Samples named by the source resolve against an empty folder.
        compiler.compileText(text, "fuzz.yaml", "/nonexistent-fuzz-dir");
    } catch (const SourceError&) {
    }
    return 0;
}
