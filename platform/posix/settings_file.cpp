#include "platform/posix/settings_file.h"

#include <cstdint>

namespace tavolune::posix {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The index of the first `wanted` not preceded by an escaping backslash, or npos.
std::size_t find_unescaped(std::string_view text, char wanted) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == wanted) {
            return i;
        }
    }
    return std::string_view::npos;
}

void append_hex(std::string& out, unsigned char c) {
    static constexpr char k_digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += k_digits[c >> 4];
    out += k_digits[c & 0x0F];
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The escaping all three kinds of text share; `also` names one more character to escape.
std::string escape(std::string_view text, char also, bool guard_line_start) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool at_end = i == 0 || i + 1 == text.size();
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex(out, c);
        } else if (c == ' ' && at_end) {
            out += "\\s";  // the reader trims bare blanks around keys and values
        } else if (also != '\0' && c == static_cast<unsigned char>(also)) {
            out += '\\';
            out += also;
        } else if (guard_line_start && i == 0 && (c == ';' || c == '#' || c == '[' || c == 0xEF)) {
            // Else the line would read as a comment or a section header, or, first in the file,
            // a U+FEFF opening the key would read as a byte-order mark and go.
            append_hex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string escape_value(std::string_view value) {
    return escape(value, '\0', false);
}
std::string escape_key(std::string_view key) {
    return escape(key, '=', true);
}
std::string escape_section(std::string_view section) {
    return escape(section, ']', false);
}

std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        switch (next) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 's':
                out += ' ';
                break;
            case '=':
                out += '=';
                break;
            case ']':
                out += ']';
                break;
            case 'x': {
                const int high = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                const int low = i + 3 < text.size() ? hex_digit(text[i + 3]) : -1;
                if (high < 0 || low < 0) {
                    out += "\\x";
                } else {
                    out += static_cast<char>(high * 16 + low);
                    i += 2;
                }
                break;
            }
            default:
                out += '\\';
                out += next;
                break;
        }
        ++i;
    }
    return out;
}

std::string valid_utf8(std::string_view bytes) {
    static constexpr std::string_view k_replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, min = 0x80, code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, min = 0x800, code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, min = 0x10000, code = lead & 0x07;
        }
        std::size_t taken = 1;
        bool ok = length != 0;
        while (ok && taken < length) {
            if (i + taken >= bytes.size()) {
                ok = false;
                break;
            }
            const auto c = static_cast<unsigned char>(bytes[i + taken]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            code = code << 6 | (c & 0x3F);
            ++taken;
        }
        if (ok && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // One replacement for the bytes read as one sequence so far; an encoded surrogate or
            // an over-long form, well formed in shape, is one replacement in all.
            out += k_replacement;
            i += taken;
        }
    }
    return out;
}

SettingsFile SettingsFile::parse(std::string_view bytes) {
    SettingsFile file;
    // Byte-order marks and line-end CRs are formatting, never text: all of them go, so a file
    // written back reads the same again.
    while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string current_section;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view raw = bytes.substr(0, end);
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        while (raw.ends_with('\r')) raw.remove_suffix(1);

        Line line;
        line.raw = std::string(raw);
        const std::string_view text = trim(raw);
        if (text.starts_with('[')) {
            const std::size_t close = find_unescaped(text.substr(1), ']');
            if (close != std::string_view::npos) {
                line.kind = Line::Kind::section;
                line.section = unescape(trim(text.substr(1, close)));
                current_section = line.section;
            }
        } else if (!text.empty() && text.front() != ';' && text.front() != '#') {
            const std::size_t equals = find_unescaped(text, '=');
            if (equals != std::string_view::npos) {
                line.kind = Line::Kind::entry;
                line.section = current_section;
                line.key = unescape(trim(text.substr(0, equals)));
                line.value = unescape(trim(text.substr(equals + 1)));
            }
        }
        file.lines_.push_back(std::move(line));
    }
    return file;
}

std::string SettingsFile::serialise() const {
    std::string out;
    for (const Line& line : lines_) {
        if (!line.dirty) {
            out += line.raw;
        } else if (line.kind == Line::Kind::section) {
            out += '[' + escape_section(line.section) + ']';
        } else {
            out += escape_key(line.key) + '=' + escape_value(line.value);
        }
        out += '\n';
    }
    return out;
}

std::optional<std::string> SettingsFile::get(std::string_view section, std::string_view key) const {
    for (const Line& line : lines_) {
        if (line.kind == Line::Kind::entry && line.section == section && line.key == key) {
            return line.value;
        }
    }
    return std::nullopt;
}

void SettingsFile::set(std::string_view section, std::string_view key, std::string_view value) {
    bool found = false;
    for (auto it = lines_.begin(); it != lines_.end();) {
        if (it->kind == Line::Kind::entry && it->section == section && it->key == key) {
            if (found) {
                it = lines_.erase(it);
                continue;
            }
            found = true;
            it->value = std::string(value);
            it->dirty = true;
        }
        ++it;
    }
    if (found) return;

    Line entry;
    entry.kind = Line::Kind::entry;
    entry.section = std::string(section);
    entry.key = std::string(key);
    entry.value = std::string(value);
    entry.dirty = true;

    // After the last entry (or the header) of the first section of that name.
    std::optional<std::size_t> insert_after;
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Line::Kind::section) {
            if (inside) break;
            if (line.section == section) {
                inside = true;
                insert_after = i;
            }
        } else if (inside && line.kind == Line::Kind::entry) {
            insert_after = i;
        }
    }
    if (insert_after) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insert_after + 1),
                      std::move(entry));
        return;
    }
    if (!lines_.empty() && (lines_.back().dirty || !trim(lines_.back().raw).empty())) {
        lines_.push_back(Line{});  // a blank line between sections
    }
    Line header;
    header.kind = Line::Kind::section;
    header.section = std::string(section);
    header.dirty = true;
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(entry));
}

}  // namespace tavolune::posix
