#pragma once
// The parameter reference of `songc params` and docs/params.md, generated from the kinds'
// parameter tables: index, name, unit, range and default as a source writes them, and what each
// parameter does and how its value sounds (ParamMeanings).
#include <stdexcept>
#include <string>

class ParamReference {
public:
    // Every kind, or the one named (std::invalid_argument naming the kinds for another name).
    static std::string text(const std::string& kind = "");
    // Every kind, as the Markdown of docs/params.md.
    static std::string markdown();
};
