/*
 * Joins place and message into one printable what() text, and keeps both for separate use.
 */
#include "songc/source/SourceError.h"

std::string SourcePosition::toString() const {
    if (line <= 0) return file;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The base is initialised before the members, so position is read before it is moved from.
SourceError::SourceError(SourcePosition position, const std::string& message)
    : std::runtime_error(position.toString() + ": error: " + message),
      where(std::move(position)),
      text(message) {}
