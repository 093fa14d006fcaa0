/*
 * Formats a warning behind its source position and keeps the warnings in the order they were
 * reported.
 */
#include "songc/source/Diagnostics.h"

std::string Warning::toString() const { return position.toString() + ": warning: " + message; }

void Diagnostics::warn(SourcePosition position, std::string message) {
    list.push_back({std::move(position), std::move(message)});
}
