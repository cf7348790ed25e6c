#include "palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace backdrop {
namespace {

// Colours are handled as gamma-encoded 0..255 values. Differences are weighted roughly by how
// much each channel adds to perceived brightness.
struct P3 {
    double c[3] = {0.0, 0.0, 0.0};
};
constexpr std::array<double, 3> weight{3.0, 4.0, 2.0};

double distance2(const P3& a, const P3& b) {
    double d = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double t = a.c[k] - b.c[k];
        d += weight[static_cast<std::size_t>(k)] * t * t;
    }
    return d;
}

struct Sample {
    P3 colour;
    double weight;
};

// Distinct colours (at 8-bit resolution) with their mean exact colour and how often they occur.
std::vector<Sample> histogram(const ColourImage& image) {
    struct Entry {
        std::uint32_t key;
        P3 colour;
    };
    std::vector<Entry> entries;
    for (const Colour& px : image.pixels) {
        if (px.r <= 0.0 && px.g <= 0.0 && px.b <= 0.0) continue;
        Entry e{};
        e.colour.c[0] = px.r * 255.0;
        e.colour.c[1] = px.g * 255.0;
        e.colour.c[2] = px.b * 255.0;
        for (int k = 0; k < 3; ++k) {
            e.key = e.key * 256U + static_cast<std::uint32_t>(
                                       std::clamp(std::floor(e.colour.c[k] + 0.5), 0.0, 255.0));
        }
        entries.push_back(e);
    }
    // stable, so that equal keys are summed in picture order whatever the library
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t j = i;
        P3 sum;
        while (j < entries.size() && entries[j].key == entries[i].key) {
            for (int k = 0; k < 3; ++k) sum.c[k] += entries[j].colour.c[k];
            ++j;
        }
        const double n = static_cast<double>(j - i);
        Sample s{};
        for (int k = 0; k < 3; ++k) s.colour.c[k] = sum.c[k] / n;
        // Rare colours (highlights, the eye, the edges) get more say than their pixel count alone
        // would give them.
        s.weight = std::sqrt(n);
        samples.push_back(s);
        i = j;
    }
    return samples;
}

struct Box {
    std::size_t begin;
    std::size_t end;
    double error;  // weighted squared deviation from the mean
    int axis;
};

P3 weighted_mean(const std::vector<Sample>& s, std::size_t begin, std::size_t end) {
    P3 sum;
    double w = 0.0;
    for (std::size_t i = begin; i < end; ++i) {
        for (int k = 0; k < 3; ++k) sum.c[k] += s[i].colour.c[k] * s[i].weight;
        w += s[i].weight;
    }
    for (int k = 0; k < 3; ++k) sum.c[k] = w > 0.0 ? sum.c[k] / w : 0.0;
    return sum;
}

Box make_box(const std::vector<Sample>& s, std::size_t begin, std::size_t end) {
    const P3 mean = weighted_mean(s, begin, end);
    std::array<double, 3> var{};
    for (std::size_t i = begin; i < end; ++i) {
        for (int k = 0; k < 3; ++k) {
            const double t = s[i].colour.c[k] - mean.c[k];
            var[static_cast<std::size_t>(k)] +=
                s[i].weight * weight[static_cast<std::size_t>(k)] * t * t;
        }
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k) {
        if (var[static_cast<std::size_t>(k)] > var[static_cast<std::size_t>(axis)]) axis = k;
    }
    return Box{begin, end, var[0] + var[1] + var[2], axis};
}

// Median cut: split the box with the largest error at the weighted median of its widest axis.
std::vector<P3> median_cut(std::vector<Sample>& s, std::size_t colours) {
    std::vector<Box> boxes{make_box(s, 0, s.size())};
    while (boxes.size() < colours) {
        std::size_t pick = boxes.size();
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin < 2) continue;
            if (pick == boxes.size() || boxes[i].error > boxes[pick].error) pick = i;
        }
        if (pick == boxes.size()) break;  // every box is a single colour
        const Box b = boxes[pick];
        const int axis = b.axis;
        std::stable_sort(s.begin() + static_cast<std::ptrdiff_t>(b.begin),
                         s.begin() + static_cast<std::ptrdiff_t>(b.end),
                         [axis](const Sample& x, const Sample& y) {
                             return x.colour.c[axis] < y.colour.c[axis];
                         });
        double total = 0.0;
        for (std::size_t i = b.begin; i < b.end; ++i) total += s[i].weight;
        double acc = 0.0;
        std::size_t cut = b.begin + 1;
        for (std::size_t i = b.begin; i < b.end - 1; ++i) {
            acc += s[i].weight;
            cut = i + 1;
            if (acc >= total / 2.0) break;
        }
        boxes[pick] = make_box(s, b.begin, cut);
        boxes.push_back(make_box(s, cut, b.end));
    }
    std::vector<P3> centres;
    for (const Box& b : boxes) centres.push_back(weighted_mean(s, b.begin, b.end));
    return centres;
}

std::size_t nearest(const std::vector<P3>& centres, const P3& c) {
    std::size_t best = 0;
    double best_d = distance2(centres[0], c);
    for (std::size_t i = 1; i < centres.size(); ++i) {
        const double d = distance2(centres[i], c);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// Lloyd iterations over the weighted colours; a centre that loses all its colours stays put.
void refine(const std::vector<Sample>& s, std::vector<P3>& centres, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        std::vector<P3> sum(centres.size());
        std::vector<double> w(centres.size(), 0.0);
        for (const Sample& x : s) {
            const std::size_t i = nearest(centres, x.colour);
            for (int k = 0; k < 3; ++k) sum[i].c[k] += x.colour.c[k] * x.weight;
            w[i] += x.weight;
        }
        for (std::size_t i = 0; i < centres.size(); ++i) {
            if (w[i] > 0.0) {
                for (int k = 0; k < 3; ++k) centres[i].c[k] = sum[i].c[k] / w[i];
            }
        }
    }
}

std::uint8_t to_byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
}

}  // namespace

IndexedImage quantize(const ColourImage& image) {
    IndexedImage out;
    out.pixels.assign(static_cast<std::size_t>(image_width) * image_height, 0);

    std::vector<Sample> samples = histogram(image);
    std::vector<P3> centres;
    if (!samples.empty()) {
        centres = median_cut(samples, palette_size - 1);
        refine(samples, centres, 10);
    }
    // Entry 0 is pure black; the rest run from dark to light.
    std::vector<Rgb8> colours;
    for (const P3& c : centres)
        colours.push_back(Rgb8{to_byte(c.c[0]), to_byte(c.c[1]), to_byte(c.c[2])});
    std::stable_sort(colours.begin(), colours.end(), [](const Rgb8& a, const Rgb8& b) {
        const int la = 3 * a.r + 4 * a.g + 2 * a.b;
        const int lb = 3 * b.r + 4 * b.g + 2 * b.b;
        if (la != lb) return la < lb;
        if (a.r != b.r) return a.r < b.r;
        if (a.g != b.g) return a.g < b.g;
        return a.b < b.b;
    });
    out.palette[0] = Rgb8{0, 0, 0};
    for (std::size_t i = 0; i < colours.size(); ++i) out.palette[i + 1] = colours[i];
    // unused entries (a picture with few colours) repeat black
    std::vector<P3> pal(palette_size);
    for (std::size_t i = 0; i < palette_size; ++i) {
        pal[i].c[0] = out.palette[i].r;
        pal[i].c[1] = out.palette[i].g;
        pal[i].c[2] = out.palette[i].b;
    }

    // Floyd-Steinberg, alternating direction row by row.
    constexpr double max_error = 8.0;
    const auto w = static_cast<std::size_t>(image_width);
    std::vector<P3> err_row(w + 2);
    std::vector<P3> err_next(w + 2);
    for (int y = 0; y < image_height; ++y) {
        const bool left_to_right = (y % 2) == 0;
        for (int step = 0; step < image_width; ++step) {
            const int x = left_to_right ? step : image_width - 1 - step;
            const auto xi =
                static_cast<std::size_t>(x) + 1;  // error rows have a guard cell each side
            const Colour& px = image.at(x, y);
            if (px.r <= 0.0 && px.g <= 0.0 && px.b <= 0.0) {
                err_row[xi] = P3{};
                continue;  // the ground: exactly black, and it swallows whatever error reaches it
            }
            // The carried error is capped: where the palette has no colour close by, an uncapped
            // error builds up until some far-off entry (a grey, a blue) is picked and shows as a
            // speck.
            P3 want;
            want.c[0] = px.r * 255.0 + std::clamp(err_row[xi].c[0], -max_error, max_error);
            want.c[1] = px.g * 255.0 + std::clamp(err_row[xi].c[1], -max_error, max_error);
            want.c[2] = px.b * 255.0 + std::clamp(err_row[xi].c[2], -max_error, max_error);
            for (double& v : want.c) v = std::clamp(v, 0.0, 255.0);
            const std::size_t idx = nearest(pal, want);
            out.pixels[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(idx);
            const std::size_t ahead = left_to_right ? xi + 1 : xi - 1;
            const std::size_t behind = left_to_right ? xi - 1 : xi + 1;
            for (int k = 0; k < 3; ++k) {
                const double e = want.c[k] - pal[idx].c[k];
                err_row[ahead].c[k] += e * (7.0 / 16.0);
                err_next[behind].c[k] += e * (3.0 / 16.0);
                err_next[xi].c[k] += e * (5.0 / 16.0);
                err_next[ahead].c[k] += e * (1.0 / 16.0);
            }
        }
        err_row.swap(err_next);
        std::fill(err_next.begin(), err_next.end(), P3{});
    }
    return out;
}

}  // namespace backdrop
