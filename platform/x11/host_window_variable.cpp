#include "platform/x11/host_window_variable.h"

#include <cstdint>

namespace tavolune::x11 {
namespace {

int digit_value(char c, int base) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value < base ? value : -1;
}

// The text as it can stand in one line of a message: printable ASCII as is, every other byte as
// \xNN, and no more than the first 64 bytes.
std::string printable(std::string_view text) {
    constexpr std::size_t k_shown = 64;
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text.substr(0, k_shown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '"') {
            out += c;
        } else {
            out += "\\x";
            out += k_hex[byte >> 4];
            out += k_hex[byte & 0xF];
        }
    }
    if (text.size() > k_shown) out += "...";
    return out;
}

}  // namespace

std::optional<HostWindowId> parse_window_id(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(c, base);
        if (digit < 0) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFF'FFFFu) return std::nullopt;  // also keeps the product from overflowing
    }
    if (value == 0) return std::nullopt;  // X's None: no window
    return static_cast<HostWindowId>(value);
}

std::string invalid_host_window_message(std::string_view value) {
    const std::string name(k_host_window_variable);
    if (value.empty()) return name + " is set but empty; it must name the X window to draw into";
    return name + " is \"" + printable(value) +
           "\", which is not an X window id (decimal, or hexadecimal after 0x)";
}

std::string unusable_host_window_message(std::string_view reason) {
    return "cannot draw into the window " + std::string(k_host_window_variable) +
           " names: " + std::string(reason);
}

}  // namespace tavolune::x11
