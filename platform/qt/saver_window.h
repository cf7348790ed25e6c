// The saver window on Qt: a frameless, stays-on-top widget over the screen (or a child of a saver
// daemon's window) that draws the core's SaverScene and hands its input to the core. On X11 the
// X server draws it (server_paint.h) straight onto the window, which then has no backing store;
// elsewhere Qt paints it.
#pragma once

#include <QSize>
#include <array>
#include <cstdint>
#include <memory>

#include "core/platform.h"
#include "platform/qt/picture.h"
#include "platform/qt/saver_input.h"
#include "platform/qt/server_paint.h"

namespace tavolune::qt {

class SaverWindow final : public SaverInputWindow {
public:
    explicit SaverWindow(QtPlatform& platform);
    ~SaverWindow() override;

    // None while the X server paints the window: Qt keeps no buffer for it then.
    QPaintEngine* paintEngine() const override;

    // Grabs the keyboard and the pointer, retrying while the window is not yet viewable.
    void take_input();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The default handlers repaint the whole window to show or hide a focus frame it has not,
    // or the colours of an active window, which nothing drawn depends on.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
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

    QSize resized_to_;
    Picture picture_;
    std::unique_ptr<ServerPaint> server_;  // set when the X server paints the window
    std::array<TextLine, 2> text_lines_;   // the greeting, the countdown
    std::uint32_t format_for_ = 0;         // the window whose RENDER format is in format_
    std::uint32_t format_ = 0;
    int grab_attempts_ = 0;
};

}  // namespace tavolune::qt
