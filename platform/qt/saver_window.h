// The saver window on Qt: a frameless, stays-on-top widget over the screen (or a child of a saver
// daemon's window) that draws the core's SaverScene and hands its input to the core. It owns what
// goes with it: its refresh timer, the covers of the other monitors and the pointer over them all.
// On X11 the X server draws it (server_paint.h) straight onto the window, which then has no backing
// store; elsewhere Qt paints it.
#pragma once

#include <QPointer>
#include <QSize>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform.h"
#include "platform/qt/picture.h"
#include "platform/qt/saver_input.h"
#include "platform/qt/server_paint.h"

class QScreen;
class QTimer;

namespace tavolune::qt {

class CoverWindow;
class HostWindow;

class SaverWindow final : public SaverInputWindow {
public:
    // A window of its own, or (`hosted`) one to be shown inside a host window.
    SaverWindow(Events& events, bool hosted);
    ~SaverWindow() override;

    // None while the X server paints the window: Qt keeps no buffer for it then.
    QPaintEngine* paintEngine() const override;

    // Shows the window, and its covers, where the core's saver windows put them (the primary
    // screen while they say nowhere), and tells the core it is shown.
    void show_over_screen();
    // Shows the window inside `host`, which must outlive it, and tells the core it is shown.
    void show_in(HostWindow& host);
    // Makes the window, its covers and the pointer what the core's saver windows now are.
    void windows_changed();
    // Ends the saver's windows: no input reaches the core any more, and the window goes.
    void unload();
    bool up() const { return up_; }

    void set_refresh_enabled(bool enabled);
    Size client_size() const { return {width(), height()}; }
    std::optional<Point> pointer_position() const;
    Size measure_text(const Font& font, std::string_view text) const;
    void repaint(const Rect& area);
    void keep_above_others();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The default handlers repaint the whole window to show or hide a focus frame it has not,
    // or the colours of an active window, which nothing drawn depends on.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    bool saver_up() const override { return up_; }
    void mouse(MouseAction action, QPoint at) override;

private:
    // A text line as last rasterised, and what it was made from.
    struct TextLine {
        bool made = false;
        LabelView made_from;
        qreal ratio = 0;
        QSize window;
        Overlay overlay;  // no image when none of the line is in the window
    };
    void paint_on_server(const SaverScene& scene, const QRegion& damaged);
    const Overlay& text_line(TextLine& line, const LabelView& label, qreal ratio);

    // Grabs the keyboard and the pointer, retrying while the window is not yet viewable.
    void take_input();
    void close_covers();
    void watch_screens();
    void watch_screen(QScreen* screen);
    void monitors_changed();

    bool hosted_;
    bool up_ = true;
    QTimer* timer_;
    std::vector<QPointer<CoverWindow>> covers_;
    bool monitors_change_posted_ = false;
    QSize resized_to_;
    Picture picture_;
    std::unique_ptr<ServerPaint> server_;  // set when the X server paints the window
    std::array<TextLine, 2> text_lines_;   // the greeting, the countdown
    std::uint32_t format_for_ = 0;         // the window whose RENDER format is in format_
    std::uint32_t format_ = 0;
    int grab_attempts_ = 0;
};

}  // namespace tavolune::qt
