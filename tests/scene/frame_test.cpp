// A frame draws what the damaged area needs and nothing else: the background around the picture,
// the picture where it is damaged, then the lines the damage meets, each rasterised once per text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/scene/frame.h"

namespace tavolune::scene {
namespace {

Rect intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    const int right = std::min(a.left + a.width, b.left + b.width);
    const int bottom = std::min(a.top + a.height, b.top + b.height);
    return right > left && bottom > top ? Rect{left, top, right - left, bottom - top} : Rect{};
}

// What a client's canvas was asked to do, in order.
struct Call {
    enum Kind { fill, picture, text } kind;
    Rect area;  // fill: the area; picture: the clip; text: the clip
    Rect to;    // picture: where it is stretched to
    Point at;   // text
    Rgb colour;
    const TextMask* mask = nullptr;
};

class RecordingCanvas final : public Canvas {
public:
    std::vector<Call> calls;
    void fill(const Rect& area, Rgb colour) override {
        calls.push_back({Call::fill, area, {}, {}, colour});
    }
    void picture(const Rect& to, const Rect& clip) override {
        calls.push_back({Call::picture, clip, to, {}, {}});
    }
    void text(const TextMask& mask, Point at, Rgb colour, const Rect& clip) override {
        calls.push_back({Call::text, clip, {}, at, colour, &mask});
    }
    std::vector<Call> of(Call::Kind kind) const {
        std::vector<Call> found;
        for (const Call& call : calls) {
            if (call.kind == kind) found.push_back(call);
        }
        return found;
    }
};

constexpr Rgb k_black{0, 0, 0};
constexpr Rgb k_white{255, 255, 255};

// A 1000×800 saver window as the core lays it out: the picture over all of it, the greeting and
// the countdown over the picture.
constexpr Rect k_window{0, 0, 1000, 800};
constexpr Rect k_smaller_picture{200, 200, 600, 400};

SaverScene make_scene() {
    SaverScene scene;
    scene.background = k_black;
    scene.image = k_window;
    scene.image_visible = true;
    scene.greeting = {
        "Hello, Ann", {"Times New Roman", 24, true}, k_white, {300, 100, 220, 37}, true};
    scene.countdown = {
        "5 days left", {"Times New Roman", 24, true}, k_white, {300, 650, 200, 37}, true};
    return scene;
}

class FrameTest : public ::testing::Test {
protected:
    TextRenderer renderer;
    SceneLines lines;
    RecordingCanvas canvas;
    SaverScene scene = make_scene();

    void draw(const Rect& damaged) { draw_scene(scene, damaged, renderer, lines, canvas); }
};

TEST_F(FrameTest, DamageInsideThePictureDrawsOnlyThatPartOfThePicture) {
    draw({600, 300, 50, 40});
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].kind, Call::picture);
    EXPECT_EQ(canvas.calls[0].to, scene.image);
    EXPECT_EQ(canvas.calls[0].area, (Rect{600, 300, 50, 40}));
}

TEST_F(FrameTest, DamageAwayFromThePictureAndTheLinesIsOnlyFilled) {
    scene.image = k_smaller_picture;
    draw({10, 10, 100, 50});
    ASSERT_EQ(canvas.calls.size(), 1u);
    EXPECT_EQ(canvas.calls[0].kind, Call::fill);
    EXPECT_EQ(canvas.calls[0].area, (Rect{10, 10, 100, 50}));
    EXPECT_EQ(canvas.calls[0].colour, k_black);
}

TEST_F(FrameTest, DamageAcrossThePictureFillsAroundItOnceAndDrawsThePictureInside) {
    struct Case {
        const char* name;
        Rect damaged;
    };
    const Case cases[] = {
        {"the whole window", {0, 0, 1000, 800}},
        {"the left edge", {150, 250, 100, 30}},
        {"a corner", {700, 550, 200, 120}},
        {"a band through it", {0, 390, 1000, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        canvas.calls.clear();
        scene.image = k_smaller_picture;
        scene.greeting.visible = scene.countdown.visible = false;
        draw(c.damaged);
        const Rect inside = intersection(c.damaged, scene.image);
        const auto pictures = canvas.of(Call::picture);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].area, inside);
        // Coarse grid of the area: each pixel outside the picture filled once, none inside.
        for (int y = c.damaged.top; y < c.damaged.top + c.damaged.height; y += 7) {
            for (int x = c.damaged.left; x < c.damaged.left + c.damaged.width; x += 7) {
                int filled = 0;
                for (const Call& call : canvas.of(Call::fill)) filled += call.area.contains(x, y);
                EXPECT_EQ(filled, inside.contains(x, y) ? 0 : 1) << "at " << x << ", " << y;
            }
        }
        EXPECT_EQ(canvas.calls.front().kind, Call::fill) << "the background first";
    }
}

TEST_F(FrameTest, AHiddenPictureIsBackgroundAndTheLinesComeLastInTheirColour) {
    scene.image_visible = false;
    draw({0, 0, 1000, 800});
    ASSERT_EQ(canvas.calls.size(), 3u);
    EXPECT_EQ(canvas.calls[0].kind, Call::fill);
    EXPECT_EQ(canvas.calls[0].area, (Rect{0, 0, 1000, 800}));
    for (const Call& call : {canvas.calls[1], canvas.calls[2]}) {
        EXPECT_EQ(call.kind, Call::text);
        EXPECT_EQ(call.colour, k_white);
    }
    EXPECT_EQ(canvas.calls[1].at, (Point{300, 100}));
    EXPECT_EQ(canvas.calls[2].at, (Point{300, 650}));
}

TEST_F(FrameTest, ALineIsDrawnOnlyWhereTheDamageMeetsItsInk) {
    // Damage that touches the greeting's box but not the countdown's.
    draw({350, 110, 40, 10});
    ASSERT_EQ(canvas.of(Call::picture).size(), 1u);
    EXPECT_EQ(canvas.calls.back().kind, Call::text) << "the line over the picture";
    const auto texts = canvas.of(Call::text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].at, (Point{300, 100}));
    EXPECT_EQ(texts[0].area, (Rect{350, 110, 40, 10}));
    const TextMask& mask = *texts[0].mask;
    EXPECT_EQ(mask.coverage, renderer.render(scene.greeting.font, scene.greeting.text).coverage);

    canvas.calls.clear();
    scene.countdown.visible = false;
    draw({300, 650, 200, 37});  // the hidden countdown's place
    EXPECT_TRUE(canvas.of(Call::text).empty());
}

TEST_F(FrameTest, ALineWiderThanTheWindowIsRasterisedOnlyInsideIt) {
    // Centred as the core centres it: its box starts far left of the window and ends far right.
    scene.greeting.text = std::string(3000, 'W');
    const Size box = renderer.measure(scene.greeting.font, scene.greeting.text);
    ASSERT_GT(box.width, 20 * k_window.width);
    scene.greeting.bounds = {(k_window.width - box.width) / 2, 100, box.width, box.height};
    scene.countdown.visible = false;
    draw(k_window);
    const auto texts = canvas.of(Call::text);
    ASSERT_EQ(texts.size(), 1u);
    const TextMask& mask = *texts[0].mask;
    // In window pixels the mask's ink lies inside the window.
    const Rect ink{scene.greeting.bounds.left + mask.ink.left,
                   scene.greeting.bounds.top + mask.ink.top, mask.ink.width, mask.ink.height};
    EXPECT_GE(ink.left, 0);
    EXPECT_LE(ink.left + ink.width, k_window.width);
    EXPECT_GT(ink.width, k_window.width * 9 / 10) << "the window's part of the line is all there";
}

TEST_F(FrameTest, ALineIsRasterisedAgainOnlyWhenItsTextOrFontChanges) {
    const TextMask& first = lines.greeting.of(renderer, scene.greeting);
    const std::vector<std::uint8_t> before = first.coverage;
    EXPECT_EQ(lines.greeting.of(renderer, scene.greeting).coverage, before);
    scene.greeting.text = "Hello, Anne";
    EXPECT_EQ(lines.greeting.of(renderer, scene.greeting).coverage,
              renderer.render(scene.greeting.font, "Hello, Anne").coverage);
    scene.greeting.font.points = 30;
    EXPECT_EQ(lines.greeting.of(renderer, scene.greeting).coverage,
              renderer.render(scene.greeting.font, "Hello, Anne").coverage);
    // The line keeps its own copy of the face's name: the scene's may go.
    {
        std::string face = "Times New Roman";
        LabelView label = scene.greeting;
        label.font.face = face;
        lines.countdown.of(renderer, label);
        face.assign(face.size(), 'x');
    }
    EXPECT_EQ(lines.countdown.of(renderer, scene.greeting).coverage,
              renderer.render(scene.greeting.font, "Hello, Anne").coverage);
}

}  // namespace
}  // namespace tavolune::scene
