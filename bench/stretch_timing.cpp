// The Windows program's stretch of the backdrop by itself, no GDI: the same code the saver paints
// with (platform/picture/), built as a Windows console program and run under Wine by the
// benchmark. For each size it stretches the whole picture in bands of the saver's height into
// one band buffer, as a paint does, several times, and prints the median and fastest times.
//   stretch_timing.exe BACKDROP.bmp WIDTHxHEIGHT...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/picture/bilinear_stretch.h"
#include "platform/picture/bitmap.h"

namespace {

constexpr int k_rounds = 15;
constexpr int k_band_bytes = 256 * 1024;  // as the saver window's bands

double now_ms() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stretch_timing BACKDROP.bmp WIDTHxHEIGHT...\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    const auto picture =
        tavolune::picture::read_bmp_file(std::as_bytes(std::span(bytes.data(), bytes.size())));
    if (!picture) {
        std::fprintf(stderr, "stretch_timing: cannot read %s\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        int width = 0, height = 0;
        if (std::sscanf(argv[i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
            std::fprintf(stderr, "stretch_timing: %s is no WIDTHxHEIGHT\n", argv[i]);
            return 2;
        }
        const int rows = std::max(1, k_band_bytes / (width * 4));
        std::vector<std::uint32_t> band(static_cast<std::size_t>(width) * rows);
        std::vector<double> times;
        std::uint32_t check = 0;
        for (int round = 0; round < k_rounds; ++round) {
            const double start = now_ms();
            // A paint's stretch: made for the size, then band after band.
            tavolune::picture::BilinearStretch stretch(*picture, width, height);
            for (int top = 0; top < height; top += rows) {
                stretch.draw(0, top, width, top + rows, band.data(), width);
                check += band[static_cast<std::size_t>(width) / 2];
            }
            times.push_back(now_ms() - start);
        }
        std::sort(times.begin(), times.end());
        std::printf("%dx%d median_ms=%.2f fastest_ms=%.2f check=%08x\n", width, height,
                    times[times.size() / 2], times.front(), static_cast<unsigned>(check));
    }
    return 0;
}
