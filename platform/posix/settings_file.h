// The settings file's format: an INI-style text of `[section]` headers and `key = value` lines,
// as pure functions over bytes (no file system, no toolkit), so it can be tested and fuzzed alone.
//
// Every line of a file read in is kept as it was, comments and unknown lines included; only an
// entry that is set is written anew. Values, keys and section names hold any bytes: the writer
// escapes what the line syntax would eat (backslash, control characters, a space at either end,
// '=' in keys, ']' in section names, a key's first byte that would read as a comment, a header or
// a byte-order mark) as \\, \n, \r, \t, \s, \=, \] or \xHH.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolune::posix {

class SettingsFile {
public:
    // Reads any bytes without failing: lines it cannot read as a header or an entry are kept
    // untouched and otherwise ignored; leading UTF-8 byte-order marks and CRs ending a line are
    // dropped.
    static SettingsFile parse(std::string_view bytes);

    // The file's text: the lines read in, in their order, with the entries set since.
    std::string serialise() const;

    // The first entry `key` in the first section named `section`, unescaped; none when absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Sets the entry, in place when it exists (later duplicates in that section go), else at the
    // end of its section, else in a new section at the end of the file.
    void set(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line {
        enum class Kind { other, section, entry } kind = Kind::other;
        std::string raw;      // the line as read, without its end; empty for lines set anew
        std::string section;  // Kind::section: its name; Kind::entry: the section it belongs to
        std::string key;      // Kind::entry
        std::string value;    // Kind::entry
        bool dirty = false;   // written from section/key/value instead of raw
    };
    std::vector<Line> lines_;
};

// The escaped spellings used in a file (exposed for tests).
std::string escape_value(std::string_view value);
std::string escape_key(std::string_view key);
std::string escape_section(std::string_view section);
// Undoes any of the above; an unknown or cut-off escape stays as written.
std::string unescape(std::string_view text);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, so that text read from a file
// is always valid UTF-8 when it crosses into the program.
std::string valid_utf8(std::string_view bytes);

}  // namespace tavolune::posix
