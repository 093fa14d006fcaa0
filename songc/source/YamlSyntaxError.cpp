/*
 * Turns a parser exception into a SourceError by matching fragments of yaml-cpp's message text,
 * then rescanning the source for a better place than the parser's mark. Tab messages are tried
 * first, then unclosed brackets, then indentation; a rescan that finds nothing falls through to
 * the parser's own wording. Places stay 0-based during the scans and become 1-based only when the
 * error is built.
 */
#include "songc/source/YamlSyntaxError.h"

#include <sstream>
#include <vector>

namespace {

struct Place {
    int line = 0;  // 0-based
    int column = 0;
};

// The innermost bracket of the given kind that is still open at the error: brackets inside
// quotes and comments do not count.
bool unclosedBracket(const std::string& text, Place until, char open, char close, Place& found) {
    std::vector<std::pair<char, Place>> stack;
    Place here;
    char quote = 0;
    bool comment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Stops at the mark, so a bracket at or after it does not count.
        if (here.line > until.line || (here.line == until.line && here.column >= until.column))
            break;
        const char c = text[i];
        if (c == '\n') {
            comment = false;
            ++here.line;
            here.column = 0;
            continue;
        }
        if (!comment) {
            if (quote != 0) {
                // A doubled '' inside single quotes closes and reopens at once, so the state comes
                // out right.
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '#' &&
                       (here.column == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
                // Only a # at the line start or after a blank gets here: in a#b it is plain text,
                // and brackets after it still count.
                comment = true;
            } else if (c == '{' || c == '[') {
                stack.push_back({c, here});
            } else if ((c == '}' || c == ']') && !stack.empty()) {
                stack.pop_back();
            }
        }
        ++here.column;
    }
    // Goes from the innermost outwards and skips the other kind: for {a: [1 a search for '{'
    // passes over the '[' and finds column 0.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (it->first == open) {
            found = it->second;
            return true;
        }
    (void)close;
    return false;
}

// The first tab in the indentation of a line up to the given one.
bool indentationTab(const std::string& text, int lastLine, Place& found) {
    std::istringstream in(text);
    std::string line;
    for (int l = 0; l <= lastLine && std::getline(in, line); ++l) {
        // Dashes count as indentation too, so a tab right after a leading "-" is found, at column
        // 1.
        for (std::size_t c = 0;
             c < line.size() && (line[c] == ' ' || line[c] == '\t' || line[c] == '-'); ++c)
            if (line[c] == '\t') {
                found = {l, static_cast<int>(c)};
                return true;
            }
    }
    return false;
}

}  // namespace

SourceError YamlSyntaxError::translate(const YAML::ParserException& e, const std::string& text,
                                       const std::string& fileName) {
    const Place mark{e.mark.line, e.mark.column};
    const auto at = [&](Place p, const std::string& message) {
        return SourceError({fileName, p.line + 1, p.column + 1}, message);
    };
    Place found;
    const std::string& msg = e.msg;
    if (msg.find("illegal block entry") != std::string::npos ||
        msg.find("illegal tab") != std::string::npos) {
        if (indentationTab(text, mark.line + 1, found))
            return at(found, "a tab in the indentation: YAML indents with spaces only");
    }
    if (msg.find("end of map flow not found") != std::string::npos &&
        unclosedBracket(text, mark, '{', '}', found))
        return at(found,
                  "this '{' is never closed: a map written as {key: value, ...} needs its "
                  "closing '}' (it may continue on the next lines)");
    if (msg.find("end of sequence flow not found") != std::string::npos &&
        unclosedBracket(text, mark, '[', ']', found))
        return at(found,
                  "this '[' is never closed: a list written as [a, b, ...] needs its "
                  "closing ']' (it may continue on the next lines)");
    if (msg.find("end of map not found") != std::string::npos ||
        msg.find("end of sequence not found") != std::string::npos)
        return at(mark,
                  "the indentation here does not fit the lines above: entries of one map "
                  "or list start in the same column");
    // Takes msg rather than what(), which already carries a line and column of its own.
    return at(mark, "YAML syntax: " + msg);
}
