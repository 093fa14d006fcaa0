#pragma once
// Files that songc carries inside itself, so that it works from any folder: the built-in
// presets and the drum kit that `songc import` gives drum tracks. The table is generated when
// songc is built (cmake/EmbedFiles.cmake).
#include <cstddef>
#include <span>
#include <string_view>

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

class EmbeddedFiles {
public:
    static std::span<const EmbeddedFile> all();
    // nullptr when no file has this name.
    static const EmbeddedFile* find(std::string_view name);
};
