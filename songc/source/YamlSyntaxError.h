#pragma once
// yaml-cpp's parser messages in plain words, at the place the author has to look. An unclosed
// flow map or list is only noticed where the parser gives up, often a line later: the error
// points at the bracket that was never closed. A tab in the indentation gives "illegal block
// entry" or "illegal tab": the error says so and points at the tab.
#include <yaml-cpp/exceptions.h>

#include <string>

#include "songc/source/SourceError.h"

class YamlSyntaxError {
public:
    static SourceError translate(const YAML::ParserException& e, const std::string& text,
                                 const std::string& fileName);
};
