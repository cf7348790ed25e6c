// Fuzzes the Linux settings file's reader and writer (platform/posix/settings_file.cpp, plain C++)
// with arbitrary file bytes and an arbitrary value to store. Checks what must hold for any input:
//  - reading never fails, and text handed to the program is valid UTF-8;
//  - a value set is read back byte for byte after serialise → parse, whatever the file held;
//  - every other entry of the file reads the same after that write;
//  - a file written once is a fixed point: parse(serialise(x)) serialises to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/posix/settings_file.h"

using tavolune::posix::SettingsFile;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// Written apart from the program's own decoder: well-formed UTF-8 per RFC 3629.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            n = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 1;
        else if (c == 0xE0)
            n = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            n = 2;
        else if (c == 0xED)
            n = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            n = 2;
        else if (c == 0xF0)
            n = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            n = 3;
        else if (c == 0xF4)
            n = 3, hi = 0x8F;
        else
            return false;
        if (i + n >= s.size()) return false;  // cut off
        for (std::size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (t < l || t > h) return false;
        }
        i += n + 1;
    }
    return true;
}

using Name = std::pair<std::string, std::string>;  // section, key

// Candidate section and key names read off the bytes with a crude scanner of its own, so the
// probes reach entries the file really has: the text between '[' and the last ']' of a line, and
// the text before the first '=' of a line, each trimmed and unescaped.
std::set<Name> probes_from(std::string_view bytes) {
    std::set<std::string> sections{"", "UserName"};
    std::set<std::string> keys{"UserName"};
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
            t.remove_suffix(1);
        return t;
    };
    while (!bytes.empty() && sections.size() + keys.size() < 40) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = trim(bytes.substr(0, end));
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.starts_with('[')) {
            const std::size_t close = line.rfind(']');
            if (close != std::string_view::npos && close > 0) {
                sections.insert(tavolune::posix::unescape(trim(line.substr(1, close - 1))));
            }
        }
        if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
            keys.insert(tavolune::posix::unescape(trim(line.substr(0, eq))));
        }
    }
    std::set<Name> names;
    for (const auto& s : sections) {
        for (const auto& k : keys) names.insert({s, k});
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Layout: the value to store, up to the first 0xFF byte (or none), then the file's bytes.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\xFF');
    const std::string value(cut == std::string_view::npos ? std::string_view{}
                                                          : input.substr(0, cut));
    const std::string_view bytes = cut == std::string_view::npos ? input : input.substr(cut + 1);

    const SettingsFile read_in = SettingsFile::parse(bytes);
    const std::set<Name> names = probes_from(bytes);
    std::vector<std::pair<Name, std::optional<std::string>>> before;
    for (const Name& name : names) {
        const std::optional<std::string> got = read_in.get(name.first, name.second);
        if (got)
            check(is_valid_utf8(tavolune::posix::valid_utf8(*got)), "text read in is valid UTF-8");
        if (got && is_valid_utf8(*got))
            check(tavolune::posix::valid_utf8(*got) == *got, "valid text passes unchanged");
        before.emplace_back(name, got);
    }

    // A file written once reads back as itself.
    const std::string once = read_in.serialise();
    check(SettingsFile::parse(once).serialise() == once, "parse(serialise(x)) is a fixed point");

    // Storing the name: it reads back exactly and every other entry stays as it was.
    SettingsFile written = read_in;
    written.set("UserName", "UserName", value);
    const std::string text = written.serialise();
    const SettingsFile reread = SettingsFile::parse(text);
    check(reread.get("UserName", "UserName") == value, "the value set reads back unchanged");
    for (const auto& [name, got] : before) {
        if (name == Name{"UserName", "UserName"}) continue;
        check(reread.get(name.first, name.second) == got, "other entries survive a write");
    }
    check(SettingsFile::parse(text).serialise() == text, "a written file is a fixed point");

    // The same with the section and key drawn from the input too: the format claims any bytes
    // there.
    if (!names.empty()) {
        const Name& other =
            *std::next(names.begin(), static_cast<std::ptrdiff_t>(value.size() % names.size()));
        SettingsFile again = read_in;
        again.set(other.first, other.second, value);
        const SettingsFile back = SettingsFile::parse(again.serialise());
        check(back.get(other.first, other.second) == value,
              "a value under any section and key reads back");
        for (const auto& [name, got] : before) {
            if (name == other) continue;
            check(back.get(name.first, name.second) == got,
                  "other entries survive a write under any name");
        }
    }
    return 0;
}
