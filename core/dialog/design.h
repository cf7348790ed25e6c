// The fixed design of the settings dialog, the configuration dialog, in twips (1/1440 inch). The
// core lays it out in pixels (core/dialog/layout.h); backends build their native controls from the
// kinds, texts and fonts here and place them where the core says; they repeat none of these values.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "core/version.h"
#include "core/platform.h"
#include "core/product.h"

namespace tavolune::dialog {

// The caption of the dialog and of the messages it shows.
inline constexpr std::string_view k_caption = k_product_name;

inline constexpr int k_twips_per_inch = 1440;

// The client area: it holds the controls below with even margins. The window's frame comes on top.
inline constexpr Size k_client_twips{2880, 1848};

enum class ControlKind { label, text_field, button };
enum class Align { left, centre, right };

struct ControlDesign {
    DialogControl id;
    ControlKind kind;
    std::string_view text;  // for buttons an '&' marks the access key that follows it
    int left;
    int top;
    int width;
    int height;
    Align align;
    std::optional<Font> font;  // none: the system's dialog font
    // A self-sizing label takes the measured size of its text, in place of the design's box.
    bool fits_text = false;
    // The control a label names for assistive technology (what a screen reader says for it). The
    // label comes just before that control: Windows names a field by the label before it in the
    // z-order, which is the design's order.
    std::optional<DialogControl> label_for = std::nullopt;
};

// In tab order; the first one that can take the focus (the name field) has it when the dialog
// opens.
inline constexpr std::array<ControlDesign, 5> k_controls{{
    {DialogControl::name_label,
     ControlKind::label,
     "Name",
     240,
     840,
     444,
     192,
     Align::right,
     {},
     true,
     DialogControl::name_field},
    {DialogControl::name_field, ControlKind::text_field, "", 720, 840, 1932, 288, Align::left, {}},
    {DialogControl::ok_button, ControlKind::button, "&OK", 240, 1320, 1092, 372, Align::centre, {}},
    {DialogControl::cancel_button,
     ControlKind::button,
     "Cancel",
     1560,
     1320,
     1092,
     372,
     Align::centre,
     {}},
    {DialogControl::title, ControlKind::label,
     "Tavolune Screen Saver, version " TAVOLUNE_VERSION_TEXT, 240, 120, 2412, 612, Align::centre,
     Font{k_typeface, 12, false}},
}};

// The control whose text describes the dialog to assistive technology.
inline constexpr DialogControl k_description = DialogControl::title;

}  // namespace tavolune::dialog
