/*
 * Finds a built-in file by exact name, scanning the table linearly.
 */
#include "songc/format/EmbeddedFiles.h"

const EmbeddedFile* EmbeddedFiles::find(std::string_view name) {
    for (const EmbeddedFile& file : all())
        if (file.name == name) return &file;
    return nullptr;
}
