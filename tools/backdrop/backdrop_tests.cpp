// Tests of the backdrop generator.
//   backdrop_tests                                  runs every test
//   backdrop_tests --damage IN OUT OFFSET VALUE     copies IN to OUT with one byte replaced
//                                                   (for check_rejects.cmake)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backdrop.h"
#include "bitmap.h"
#include "detmath.h"
#include "palette.h"
#include "render.h"
#include "text_box.h"

namespace {

using namespace backdrop;
using Bytes = std::vector<std::uint8_t>;

int failures = 0;

void fail(const std::string& test, const std::string& what) {
    ++failures;
    std::cerr << "FAIL " << test << ": " << what << '\n';
}

#define EXPECT(cond, what)                                              \
    do {                                                                \
        if (!(cond)) fail(current, std::string(what) + " [" #cond "]"); \
    } while (0)

std::string current;

std::uint32_t read32(const Bytes& f, std::size_t at) {
    return f[at] | (f[at + 1] << 8U) | (f[at + 2] << 16U) |
           (static_cast<std::uint32_t>(f[at + 3]) << 24U);
}
std::uint32_t read16(const Bytes& f, std::size_t at) {
    return f[at] | (f[at + 1] << 8U);
}
void write32(Bytes& f, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        f[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}
void write16(Bytes& f, std::size_t at, std::uint32_t v) {
    f[at] = static_cast<std::uint8_t>(v);
    f[at + 1] = static_cast<std::uint8_t>(v >> 8U);
}

bool contains(const std::optional<std::string>& s, const std::string& part) {
    return s && s->find(part) != std::string::npos;
}

// The generated picture, made once and shared by the tests that need it.
const Bytes& generated() {
    static const Bytes file = make_backdrop_file();
    return file;
}

IndexedImage generated_image() {
    std::string error;
    return *decode_bitmap(generated(), error);
}

IndexedImage pattern_image() {
    IndexedImage img;
    for (std::size_t i = 0; i < palette_size; ++i) {
        img.palette[i] = Rgb8{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                              static_cast<std::uint8_t>(i / 2)};
    }
    img.pixels.resize(static_cast<std::size_t>(image_width) * image_height);
    for (int y = 0; y < image_height; ++y) {
        for (int x = 0; x < image_width; ++x) {
            img.pixels[static_cast<std::size_t>(y) * image_width + x] =
                static_cast<std::uint8_t>((x + 3 * y) & 0xFF);
        }
    }
    return img;
}

// ---------------------------------------------------------------------------------------------

void bitmap_layout() {
    const IndexedImage img = pattern_image();
    const Bytes f = encode_bitmap(img);
    EXPECT(f.size() == 308278, "file size");
    EXPECT(f[0] == 'B' && f[1] == 'M', "magic");
    EXPECT(read32(f, 2) == 308278, "file size field");
    EXPECT(read32(f, 6) == 0, "reserved words");
    EXPECT(read32(f, 10) == 1078, "pixel offset");
    EXPECT(read32(f, 14) == 40, "info header size");
    EXPECT(read32(f, 18) == 640 && read32(f, 22) == 480, "width and a positive (bottom-up) height");
    EXPECT(read16(f, 26) == 1 && read16(f, 28) == 8, "planes and bits per pixel");
    EXPECT(read32(f, 30) == 0 && read32(f, 34) == 307200, "BI_RGB and image size");
    EXPECT(read32(f, 46) == 256, "colours used");
    // palette entries are blue, green, red, zero
    EXPECT(
        f[54 + 4 * 10] == 5 && f[55 + 4 * 10] == 245 && f[56 + 4 * 10] == 10 && f[57 + 4 * 10] == 0,
        "palette entry order");
    // the first stored row is the bottom one
    EXPECT(f[1078] == img.at(0, 479) && f[1078 + 5] == img.at(5, 479), "bottom row first");
    EXPECT(f[1078 + 479 * 640 + 7] == img.at(7, 0), "top row last");

    std::string error;
    const auto back = decode_bitmap(f, error);
    EXPECT(back && back->pixels == img.pixels && back->palette == img.palette,
           "decoding gives the image back: " + error);
}

void decode_refuses_wrong_headers() {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;  // empty: the file must be accepted
    };
    const std::vector<Case> cases{
        {"magic", [](Bytes& f) { f[1] = 'A'; }, "magic"},
        {"file size field", [](Bytes& f) { write32(f, 2, 308277); }, "file size field is 308277"},
        {"reserved", [](Bytes& f) { write16(f, 6, 1); }, "reserved word 1 is 1"},
        {"offset", [](Bytes& f) { write32(f, 10, 1079); }, "pixel data offset is 1079"},
        {"header size", [](Bytes& f) { write32(f, 14, 108); }, "info header size is 108"},
        {"width", [](Bytes& f) { write32(f, 18, 641); }, "width is 641"},
        {"top-down rows", [](Bytes& f) { write32(f, 22, static_cast<std::uint32_t>(-480)); },
         "height is -480"},
        {"planes", [](Bytes& f) { write16(f, 26, 2); }, "planes is 2"},
        {"bits per pixel", [](Bytes& f) { write16(f, 28, 24); }, "bits per pixel is 24"},
        {"compression", [](Bytes& f) { write32(f, 30, 1); }, "compression is 1"},
        {"image size", [](Bytes& f) { write32(f, 34, 0); }, "image size is 0"},
        {"colours used", [](Bytes& f) { write32(f, 46, 16); }, "colours used is 16"},
        {"colours important", [](Bytes& f) { write32(f, 50, 300); }, "colours important"},
        {"truncated", [](Bytes& f) { f.pop_back(); }, "308277 bytes"},
        {"trailing byte", [](Bytes& f) { f.push_back(0); }, "308279 bytes"},
        {"too short for headers", [](Bytes& f) { f.resize(20); }, "too short"},
        {"colours used may be 0", [](Bytes& f) { write32(f, 46, 0); }, ""},
        {"pixels per metre are free", [](Bytes& f) { write32(f, 38, 3780); }, ""},
    };
    const Bytes good = encode_bitmap(pattern_image());
    for (const Case& c : cases) {
        Bytes f = good;
        c.damage(f);
        std::string error;
        const bool accepted = decode_bitmap(f, error).has_value();
        if (std::string(c.reason).empty()) {
            EXPECT(accepted, std::string(c.name) + ": refused: " + error);
        } else {
            EXPECT(!accepted && error.find(c.reason) != std::string::npos,
                   std::string(c.name) + ": expected a reason with '" + c.reason + "', got '" +
                       error + "'");
        }
    }
}

void check_compares_text_area_and_bytes() {
    const Bytes& good = generated();
    EXPECT(!check_backdrop_file(good, good), "the generated file passes");

    const PixelBox area = black_text_area();
    const std::size_t middle =
        pixel_offset +
        static_cast<std::size_t>(image_height - 1 - (area.y0 + area.y1) / 2) * row_stride +
        static_cast<std::size_t>(area.x0 + area.x1) / 2;
    const std::size_t corner = pixel_offset +
                               static_cast<std::size_t>(image_height - 1 - area.y0) * row_stride +
                               static_cast<std::size_t>(area.x1 - 1);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"a lit pixel mid-text", [&](Bytes& f) { f[middle] = 200; }, "in the text area"},
        {"a lit pixel at the area's corner", [&](Bytes& f) { f[corner] = 1; }, "in the text area"},
        {"black no longer black", [](Bytes& f) { f[54 + 2] = 1; }, "in the text area"},
        {"a pixel outside the text area", [](Bytes& f) { f[pixel_offset + 3] ^= 1; },
         "at pixel (3, 479)"},
        {"a palette entry", [](Bytes& f) { f[54 + 4 * 200] ^= 4; }, "in palette entry 200"},
        {"colours used 0", [](Bytes& f) { write32(f, 46, 0); }, "in the headers"},
    };
    for (const Case& c : cases) {
        Bytes f = good;
        c.damage(f);
        const auto problem = check_backdrop_file(f, good);
        EXPECT(contains(problem, c.reason), std::string(c.name) + ": expected '" + c.reason +
                                                "', got '" + problem.value_or("accepted") + "'");
    }
}

void generator_is_repeatable() {
    EXPECT(make_backdrop_file() == generated(), "a second run gives other bytes");
}

// The serpent goes all the way round without a gap, fills most of the frame and is cut off by
// none of its edges.
void picture_is_a_closed_ring_inside_the_frame() {
    const IndexedImage img = generated_image();
    auto lit = [&](int x, int y) { return img.palette[img.at(x, y)] != Rgb8{0, 0, 0}; };
    int x_min = image_width, x_max = -1, y_min = image_height, y_max = -1;
    for (int y = 0; y < image_height; ++y) {
        for (int x = 0; x < image_width; ++x) {
            if (!lit(x, y)) continue;
            x_min = std::min(x_min, x);
            x_max = std::max(x_max, x);
            y_min = std::min(y_min, y);
            y_max = std::max(y_max, y);
        }
    }
    EXPECT(x_min > 0 && y_min > 0 && x_max < image_width - 1 && y_max < image_height - 1,
           "the ring touches the frame");
    EXPECT(x_max - x_min > 0.85 * image_width && y_max - y_min > 0.85 * image_height,
           "the ring fills the frame");

    int gaps = 0;
    for (int k = 0; k < 720; ++k) {
        const double a = k * dm::pi / 360.0;
        const double dx = dm::cos(a);
        const double dy = dm::sin(a);
        int run = 0;
        int longest = 0;
        for (double t = 0.0;; t += 0.5) {
            const int x = static_cast<int>(320.0 + t * dx);
            const int y = static_cast<int>(240.0 + t * dy);
            if (x < 0 || y < 0 || x >= image_width || y >= image_height) break;
            run = lit(x, y) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest < 16) ++gaps;  // 16 half-pixel steps: at least 8 pixels of body
    }
    EXPECT(gaps == 0, std::to_string(gaps) + " directions from the centre meet no body");
}

// Golden orange: red well above green, green well above blue, on average over the lit pixels.
void picture_is_golden_orange() {
    const IndexedImage img = generated_image();
    double r = 0.0, g = 0.0, b = 0.0;
    int n = 0;
    for (std::uint8_t i : img.pixels) {
        const Rgb8 c = img.palette[i];
        if (c == Rgb8{0, 0, 0}) continue;
        r += c.r;
        g += c.g;
        b += c.b;
        ++n;
    }
    EXPECT(n > image_width * image_height / 8, "too little is drawn");
    r /= n;
    g /= n;
    b /= n;
    std::ostringstream mean;
    mean << "mean (" << r << ", " << g << ", " << b << ")";
    EXPECT(r > 1.3 * g && g > 2.0 * b && r > 110.0, mean.str());
}

// A smooth sweep over the colours of polished gold: after the palette and the dithering, the
// average over any 16 x 16 block must stay within a level of the original (no bands), and exact
// black must stay palette entry 0 with no dithering noise spilling into it.
void quantizer_keeps_gradients_and_black() {
    ColourImage img;
    img.width = image_width;
    img.height = image_height;
    img.pixels.resize(static_cast<std::size_t>(image_width) * image_height);
    for (int y = 0; y < image_height; ++y) {
        for (int x = 0; x < image_width; ++x) {
            Colour c{};
            if (x >= 40) {
                const double t = (x - 40) / 600.0;  // dark to light
                const double s = y / 480.0;         // orange to yellow
                c = Colour{0.05 + 0.95 * t, (0.02 + 0.8 * t) * (0.55 + 0.4 * s),
                           (0.01 + 0.6 * t * t) * (0.3 + 0.5 * s)};
            }
            img.pixels[static_cast<std::size_t>(y) * image_width + x] = c;
        }
    }
    const IndexedImage q = quantize(img);
    EXPECT(q.palette[0] == (Rgb8{0, 0, 0}), "entry 0 is black");
    double worst = 0.0;
    // The sweep's outer 96 pixels are left out: colours at its rim lie beyond what blends of
    // palette colours can reach. Without the dithering the worst block is off by about 2 levels.
    for (int by = 96; by + 96 <= image_height; by += 16) {
        for (int bx = 136; bx + 96 <= image_width; bx += 16) {
            double want[3] = {0, 0, 0};
            double got[3] = {0, 0, 0};
            for (int y = by; y < by + 16; ++y) {
                for (int x = bx; x < bx + 16; ++x) {
                    const Colour& c = img.at(x, y);
                    const Rgb8 p = q.palette[q.at(x, y)];
                    want[0] += c.r * 255.0;
                    want[1] += c.g * 255.0;
                    want[2] += c.b * 255.0;
                    got[0] += p.r;
                    got[1] += p.g;
                    got[2] += p.b;
                }
            }
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::fabs(want[k] - got[k]) / 256.0);
        }
    }
    EXPECT(worst < 1.0, "a 16x16 block average is off by " + std::to_string(worst) + " levels");
    int stray = 0;
    for (int y = 0; y < image_height; ++y) {
        for (int x = 0; x < 40; ++x) stray += q.at(x, y) != 0 ? 1 : 0;
    }
    EXPECT(stray == 0, std::to_string(stray) + " black pixels picked up colour");
}

void text_sizes_follow_screen_height() {
    const int cases[][2] = {{2160, 30}, {1001, 30}, {1000, 24}, {768, 24}, {701, 24},
                            {700, 20},  {600, 20},  {501, 20},  {500, 16}, {480, 16}};
    for (const auto& c : cases) {
        EXPECT(text_points(c[0]) == c[1], "height " + std::to_string(c[0]) + " gives " +
                                              std::to_string(text_points(c[0])) + " pt");
    }
}

// 800 x 600: 20 pt = 26.67 px; a line 16 ems wide and 1.25 ems high; the countdown centred on
// y = 300 and the greeting above it. In the picture that is x * 0.8, y * 0.8.
void text_block_worked_example() {
    const Box s = text_block_on_screen(Screen{800, 600});
    const Box p = text_block_in_picture(Screen{800, 600});
    auto near = [](double a, double b) { return std::fabs(a - b) < 0.01; };
    EXPECT(near(s.left, 400.0 - 213.333) && near(s.right, 400.0 + 213.333), "line width");
    EXPECT(near(s.top, 300.0 - 50.0) && near(s.bottom, 300.0 + 16.667),
           "two lines, greeting on top");
    EXPECT(near(p.left, 149.333) && near(p.top, 200.0) && near(p.right, 490.667) &&
               near(p.bottom, 253.333),
           "picture box");
    const PixelBox area = black_text_area();
    for (const Screen& screen : common_screens()) {
        const Box b = text_block_in_picture(screen);
        EXPECT(area.x0 <= b.left - text_margin_pixels && area.y0 <= b.top - text_margin_pixels &&
                   area.x1 >= b.right + text_margin_pixels &&
                   area.y1 >= b.bottom + text_margin_pixels,
               "the black area misses the text at " + std::to_string(screen.width) + "x" +
                   std::to_string(screen.height));
    }
}

void own_math_matches_library() {
    double worst = 0.0;
    std::string where;
    auto track = [&](const char* name, double x, double got, double want, double scale) {
        const double e = std::fabs(got - want) / scale;
        if (e > worst) {
            worst = e;
            where = std::string(name) + "(" + std::to_string(x) + ")";
        }
    };
    for (int i = -4000; i <= 4000; ++i) {
        const double x = i * 0.0047;
        track("sin", x, dm::sin(x), std::sin(x), 1.0);
        track("cos", x, dm::cos(x), std::cos(x), 1.0);
        track("atan", x, dm::atan(x * 7.0), std::atan(x * 7.0), 1.0);
        track("atan2", x, dm::atan2(std::sin(x), 1.7 * std::cos(x)),
              std::atan2(std::sin(x), 1.7 * std::cos(x)), 1.0);
        track("asin", x, dm::asin(x / 19.0), std::asin(x / 19.0), 1.0);
        track("exp", x, dm::exp(x), std::exp(x), std::exp(x));
        const double y = std::exp(x);
        track("log", y, dm::log(y), std::log(y), 1.0);
        track("pow", y, dm::pow(y, 1.0 / 2.2), std::pow(y, 1.0 / 2.2), std::pow(y, 1.0 / 2.2));
    }
    EXPECT(worst < 1e-14, "worst error " + std::to_string(worst) + " at " + where);
    EXPECT(dm::powi(1.5, 7) == 1.5 * 1.5 * 1.5 * 1.5 * 1.5 * 1.5 * 1.5 && dm::powi(3.0, 0) == 1.0,
           "powi");
}

int damage(const std::string& in_path, const std::string& out_path, const std::string& offset,
           const std::string& value) {
    std::ifstream in(in_path, std::ios::binary);
    Bytes f{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto at = static_cast<std::size_t>(std::stoul(offset));
    if (at >= f.size()) {
        std::cerr << in_path << ": cannot read byte " << offset << '\n';
        return 1;
    }
    f[at] = static_cast<std::uint8_t>(std::stoul(value));
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "--damage")
        return damage(args[1], args[2], args[3], args[4]);

    const std::vector<std::pair<const char*, void (*)()>> tests{
        {"bitmap_layout", bitmap_layout},
        {"decode_refuses_wrong_headers", decode_refuses_wrong_headers},
        {"check_compares_text_area_and_bytes", check_compares_text_area_and_bytes},
        {"generator_is_repeatable", generator_is_repeatable},
        {"picture_is_a_closed_ring_inside_the_frame", picture_is_a_closed_ring_inside_the_frame},
        {"picture_is_golden_orange", picture_is_golden_orange},
        {"quantizer_keeps_gradients_and_black", quantizer_keeps_gradients_and_black},
        {"text_sizes_follow_screen_height", text_sizes_follow_screen_height},
        {"text_block_worked_example", text_block_worked_example},
        {"own_math_matches_library", own_math_matches_library},
    };
    for (const auto& [name, run] : tests) {
        current = name;
        const int before = failures;
        run();
        std::cout << (failures == before ? "ok   " : "FAIL ") << name << '\n';
    }
    return failures == 0 ? 0 : 1;
}
