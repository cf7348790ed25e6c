#include "platform/qt/saver_window.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

#include "core/saver/design.h"
#include "platform/qt/convert.h"
#include "platform/qt/cover_window.h"
#include "platform/qt/host_window.h"
#include "platform/qt/scene_painting.h"
#include "platform/qt/x11_display.h"

namespace tavolune::qt {
namespace {

// The backdrop, compiled into the program as a Qt resource. Read as the BMP it is: Qt's own reader,
// without loading every image format plugin to ask each whether it knows the file.
QImage backdrop() {
    QImageReader reader(QStringLiteral(":/backdrop.bmp"), "bmp");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// Device pixels of the window, where the X server draws, from Qt's logical ones.
QRect to_device(const QRect& r, qreal ratio) {
    if (ratio == 1.0) return r;
    return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio)
        .toAlignedRect();
}

// The screen whose rectangle is `place`, else the one holding its centre; the primary when none.
QScreen* screen_at(const QRect& place) {
    for (QScreen* candidate : QGuiApplication::screens()) {
        if (candidate->geometry() == place) return candidate;
    }
    if (QScreen* holder = QGuiApplication::screenAt(place.center())) return holder;
    return QGuiApplication::primaryScreen();
}

// Shows a window of the saver (its own, or a cover) full screen over `place`: a bare X server
// honours no full-screen request, so the window takes the monitor's rectangle itself; a window
// manager fullscreens it on that monitor.
void show_full_screen_over(QWidget& window, const QRect& place) {
    if (QWindow* handle = window.windowHandle()) handle->setScreen(screen_at(place));
    window.setGeometry(place);
    window.showFullScreen();
}

void show_pointer(QWidget& window, bool hidden) {
    if (hidden) window.setCursor(Qt::BlankCursor);
    else window.unsetCursor();
}

}  // namespace

SaverWindow::SaverWindow(Events& events, bool hosted)
    : SaverInputWindow(events, hosted ? Qt::Widget : saver_top_level_flags()),
      hosted_(hosted),
      timer_(new QTimer(this)),
      picture_(QImage()) {
    setWindowTitle(from_utf8(saver::k_window_title));  // shows in window lists only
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
    timer_->setTimerType(Qt::CoarseTimer);
    timer_->setInterval(saver::k_refresh_interval_ms);
    QObject::connect(timer_, &QTimer::timeout, this, [this] {
        if (up_) events_.on_tick();
    });
}

SaverWindow::~SaverWindow() {
    for (const QPointer<CoverWindow>& cover : covers_) delete cover.data();
}

void SaverWindow::show_over_screen() {
    winId();
    skip_taskbar(*this);
    const Rect& place = events_.saver_windows().saver;
    show_full_screen_over(*this, place.empty() ? QGuiApplication::primaryScreen()->geometry()
                                               : to_qrect(place));
    events_.on_shown();
    if (up_) windows_changed();
    watch_screens();
}

void SaverWindow::show_in(HostWindow& host) {
    // No window of its own, no grab, no pointer of its own: a child of the host window, as large.
    host.embed(*this);
    show();
    events_.on_shown();
}

void SaverWindow::windows_changed() {
    // The core decides the windows before they exist: they are made so as they are shown.
    if (hosted_ || !up_ || !isVisible()) return;
    const SaverWindows& windows = events_.saver_windows();
    if (!windows.saver.empty() && geometry() != to_qrect(windows.saver)) {
        show_full_screen_over(*this, to_qrect(windows.saver));
    }
    bool covers_changed = false;
    while (covers_.size() > windows.covers.size()) {
        if (CoverWindow* cover = covers_.back().data()) {
            cover->hide();
            cover->deleteLater();
        }
        covers_.pop_back();
        covers_changed = true;
    }
    while (covers_.size() < windows.covers.size()) {
        const QPointer<SaverWindow> saver(this);  // a cover being deleted may outlive it
        auto* cover = new CoverWindow(events_, [saver] { return saver && saver->up_; },
                                      covers_.size());
        cover->winId();
        skip_taskbar(*cover);
        covers_.emplace_back(cover);
    }
    show_pointer(*this, windows.pointer_hidden);
    for (const QPointer<CoverWindow>& cover : covers_) {
        if (cover) show_pointer(*cover, windows.pointer_hidden);
    }
    for (std::size_t i = 0; i < covers_.size(); ++i) {
        const QRect place = to_qrect(windows.covers[i]);
        if (!covers_[i] || (covers_[i]->isVisible() && covers_[i]->geometry() == place)) continue;
        show_full_screen_over(*covers_[i], place);
        covers_changed = true;
    }
    // Shown after the saver window, the covers must take neither its place in the stacking nor the
    // focus a window manager may give a window it maps.
    if (covers_changed && !covers_.empty()) {
        raise();
        activateWindow();
    }
}

void SaverWindow::close_covers() {
    for (const QPointer<CoverWindow>& cover : covers_) {
        if (!cover) continue;
        cover->hide();
        cover->deleteLater();
    }
    covers_.clear();
}

void SaverWindow::unload() {
    if (!up_) return;
    up_ = false;
    timer_->stop();
    close_covers();
    QWindow* handle = windowHandle();
    if (handle && !hosted_ && QGuiApplication::platformName() == QLatin1String("xcb")) {
        handle->setKeyboardGrabEnabled(false);
        handle->setMouseGrabEnabled(false);
    }
    hide();
    deleteLater();
}

void SaverWindow::set_refresh_enabled(bool enabled) {
    if (enabled) timer_->start();
    else timer_->stop();
}

std::optional<Point> SaverWindow::pointer_position() const {
    const QPoint at = mapFromGlobal(QCursor::pos());
    return Point{at.x(), at.y()};
}

Size SaverWindow::measure_text(const Font& font, std::string_view text) const {
    const QFontMetrics metrics(qt_font(font), this);
    return {metrics.horizontalAdvance(from_utf8(text)), metrics.height()};
}

void SaverWindow::repaint(const Rect& area) {
    if (!area.empty()) update(to_qrect(area));
}

void SaverWindow::keep_above_others() {
    // The window already carries the stays-on-top hint; raising it puts it back above anything
    // shown since, without re-creating the native window.
    raise();
}

void SaverWindow::watch_screens() {
    auto* application = static_cast<QGuiApplication*>(QCoreApplication::instance());
    QObject::connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* added) {
        watch_screen(added);
        monitors_changed();
    });
    QObject::connect(application, &QGuiApplication::screenRemoved, this,
                     [this] { monitors_changed(); });
    QObject::connect(application, &QGuiApplication::primaryScreenChanged, this,
                     [this] { monitors_changed(); });
    for (QScreen* each : QGuiApplication::screens()) watch_screen(each);
}

void SaverWindow::watch_screen(QScreen* watched) {
    QObject::connect(watched, &QScreen::geometryChanged, this, [this] { monitors_changed(); });
}

void SaverWindow::monitors_changed() {
    // One change of the X server's monitors comes as several signals, and a removed screen is
    // still listed while its own signal runs: the core hears of it once they are all through.
    if (monitors_change_posted_) return;
    monitors_change_posted_ = true;
    QTimer::singleShot(0, this, [this] {
        monitors_change_posted_ = false;
        if (up_) events_.on_monitors_changed();
    });
}

void SaverWindow::take_input() {
    // A saver holds the keyboard and the pointer: with no window manager the focus follows the
    // pointer root, and a grab is the only way keys reach us there. A grab fails until the
    // window is viewable, so it is retried for a while.
    QWindow* window = windowHandle();
    if (!window || !up_) return;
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
    if (hosted_) return;  // the host window's owner holds the input
    activateWindow();
    QTimer::singleShot(0, this, [this] { take_input(); });
}

void SaverWindow::resizeEvent(QResizeEvent*) {
    if (!up_ || size() == resized_to_) return;
    resized_to_ = size();
    events_.on_resize();
}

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
    if (server_) {
        paint_on_server(events_.saver_scene(), event->region());
        return;
    }
    QPainter painter(this);
    paint_scene(painter, this, events_.saver_scene(), picture_, event->region());
}

void SaverWindow::focusInEvent(QFocusEvent*) {}

void SaverWindow::focusOutEvent(QFocusEvent*) {}

bool SaverWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) {
        return true;
    }
    return QWidget::event(event);
}

void SaverWindow::mouse(MouseAction action, QPoint at) { events_.on_mouse(action, at.x(), at.y()); }

}  // namespace tavolune::qt
