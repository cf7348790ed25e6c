#include "platform/qt/saver_window.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "core/dialog/design.h"
#include "platform/qt/convert.h"
#include "platform/qt/qt_platform.h"

namespace tavolune::qt {
namespace {

// The backdrop, compiled into the program as a Qt resource. Read as the BMP it is: Qt's own reader,
// without loading every image format plugin to ask each whether it knows the file.
QImage backdrop() {
    QImageReader reader(QStringLiteral(":/backdrop.bmp"), "bmp");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

xcb_connection_t* x_connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Device pixels of the window, where the X server draws, from Qt's logical ones.
QRect to_device(const QRect& r, qreal ratio) {
    if (ratio == 1.0) return r;
    return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio)
        .toAlignedRect();
}

}  // namespace

SaverWindow::SaverWindow(QtPlatform& platform)
    : SaverInputWindow(platform, platform.saver_hosted() ? Qt::Widget
                                                         : Qt::Window | Qt::FramelessWindowHint |
                                                               Qt::WindowStaysOnTopHint),
      picture_(QImage()) {
    setWindowTitle(from_utf8(dialog::k_caption));  // shows in window lists only
    QImage source = backdrop();
    if (xcb_connection_t* connection = x_connection()) {
        std::string problem;
        server_ = ServerPaint::open(connection, source, &problem);
        if (server_) {
            setAttribute(Qt::WA_PaintOnScreen);  // no backing store: the server draws the window
        } else {
            std::fprintf(stderr, "tavolune: %s; Qt paints the picture instead\n", problem.c_str());
        }
    }
    if (!server_) picture_ = Picture(std::move(source));
    setAttribute(Qt::WA_OpaquePaintEvent);  // paintEvent covers every pixel it is asked for
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

void SaverWindow::take_input() {
    // A saver holds the keyboard and the pointer: with no window manager the focus follows the
    // pointer root, and a grab is the only way keys reach us there. A grab fails until the
    // window is viewable, so it is retried for a while.
    QWindow* window = windowHandle();
    if (!window || !platform_.saver_up()) return;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;  // e.g. offscreen
    const bool keyboard = window->setKeyboardGrabEnabled(true);
    const bool mouse = window->setMouseGrabEnabled(true);
    if (keyboard && mouse) return;
    if (++grab_attempts_ < 100) {
        QTimer::singleShot(20, this, [this] { take_input(); });
    } else {
        // Another client holds a grab; keys reach the saver only when it has the focus.
        std::fprintf(stderr, "tavolune: cannot take the %s; another program holds it\n",
                     keyboard ? "pointer" : "keyboard");
    }
}

void SaverWindow::showEvent(QShowEvent*) {
    if (platform_.saver_hosted()) return;  // the host window's owner holds the input
    activateWindow();
    QTimer::singleShot(0, this, [this] { take_input(); });
}

void SaverWindow::resizeEvent(QResizeEvent*) {
    if (!platform_.saver_up() || size() == resized_to_) return;
    resized_to_ = size();
    platform_.events().on_resize();
}

SaverWindow::~SaverWindow() = default;

QPaintEngine* SaverWindow::paintEngine() const {
    return server_ ? nullptr : SaverInputWindow::paintEngine();
}

const Overlay& SaverWindow::text_line(TextLine& line, const LabelView& label, qreal ratio) {
    const LabelView& made = line.made_from;
    if (line.made && ratio == line.ratio && size() == line.window && made.text == label.text &&
        made.font == label.font && made.colour == label.colour && made.bounds == label.bounds) {
        return line.overlay;
    }
    if (!line.overlay.image.isNull()) server_->forget(line.overlay.image);
    line.made_from = label;
    line.ratio = ratio;
    line.window = size();
    line.made = true;
    line.overlay = {};
    // Drawn from the baseline so no flag can read '&' as a mnemonic; the image holds the label's
    // box and whatever of the glyphs reaches past it, as far as the window shows it (a line can
    // be far wider than the screen).
    const QFont font = qt_font(label.font);
    const QFontMetrics metrics(font, this);
    const QString text = from_utf8(label.text);
    const QPoint baseline(label.bounds.left, label.bounds.top + metrics.ascent());
    const QRect box = to_qrect(label.bounds)
                          .united(metrics.boundingRect(text).translated(baseline))
                          .adjusted(-2, -2, 2, 2)
                          .intersected(rect());
    if (box.isEmpty()) return line.overlay;
    const QRect device = to_device(box, ratio);
    QImage image(device.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.setDotsPerMeterX(qRound(logicalDpiX() * 100 / 2.54));
    image.setDotsPerMeterY(qRound(logicalDpiY() * 100 / 2.54));
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(to_qcolor(label.colour));
        painter.drawText(baseline - box.topLeft(), text);
    }
    line.overlay = {image, device.topLeft()};
    return line.overlay;
}

void SaverWindow::paint_on_server(const SaverScene& scene, const QRegion& damaged) {
    const std::uint32_t window = static_cast<std::uint32_t>(winId());
    if (window != format_for_) {
        xcb_connection_t* connection = x_connection();
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const std::optional<std::uint32_t> format =
            attributes ? server_->format_of(attributes->visual) : std::nullopt;
        std::free(attributes);
        if (!format) return;  // the window is gone, or of a visual RENDER does not draw on
        format_for_ = window;
        format_ = *format;
    }
    const qreal ratio = devicePixelRatioF();
    std::vector<const Overlay*> overlays;
    std::size_t index = 0;
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        TextLine& line = text_lines_[index++];
        if (!label->visible || label->text.empty()) continue;
        overlays.push_back(&text_line(line, *label, ratio));
    }
    QRegion device;
    for (const QRect& r : damaged) device += to_device(r, ratio);
    server_->paint(window, format_, to_qcolor(scene.background),
                   scene.image_visible && !scene.image.empty()
                       ? to_device(to_qrect(scene.image), ratio)
                       : QRect(),
                   overlays, device);
}

void SaverWindow::paintEvent(QPaintEvent* event) {
    const SaverScene& scene = platform_.events().saver_scene();
    if (server_) {
        paint_on_server(scene, event->region());
        return;
    }
    QPainter painter(this);
    painter.fillRect(event->rect(), to_qcolor(scene.background));
    if (scene.image_visible && !scene.image.empty()) {
        picture_.paint(painter, to_qrect(scene.image), event->region());
    }
    for (const LabelView* label : {&scene.greeting, &scene.countdown}) {
        if (!label->visible || label->text.empty()) continue;
        const QFont font = qt_font(label->font);
        painter.setFont(font);
        painter.setPen(to_qcolor(label->colour));
        // Drawn from the baseline so no flag can read '&' as a mnemonic and nothing is clipped.
        const QFontMetrics metrics(font, this);
        painter.drawText(QPoint(label->bounds.left, label->bounds.top + metrics.ascent()),
                         from_utf8(label->text));
    }
}

void SaverWindow::focusInEvent(QFocusEvent*) {}

void SaverWindow::focusOutEvent(QFocusEvent*) {}

bool SaverWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        return true;
    }
    return QWidget::event(event);
}

void SaverWindow::mouse(MouseAction action, QPoint at) {
    platform_.events().on_mouse(action, at.x(), at.y());
}

}  // namespace tavolune::qt
