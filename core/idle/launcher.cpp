#include "core/idle/launcher.h"

namespace tavolune::idle {

std::optional<std::uint64_t> idle_time_ms(std::string_view seconds) {
    constexpr std::uint64_t longest = 24 * 60 * 60;
    if (seconds.empty() || seconds.size() > 5) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : seconds) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value < 1 || value > longest) return std::nullopt;
    return value * 1000;
}

}  // namespace tavolune::idle
