#include "platform/qt/settings_dialog.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cmath>
#include <limits>
#include <optional>

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

#include "platform/qt/convert.h"

namespace tavolune::qt {
namespace {

// The key this key press is to the core, if any. The field's keys are told apart as on Windows,
// where the program began: a key with Alt held types nothing; Enter and Shift+Enter are Enter, and
// so is Ctrl+M, which types the same carriage return; Ctrl+Enter types a line feed, an ordinary
// character, and Ctrl+Shift+Enter nothing; Tab and Escape belong to the dialog. Every other key is
// a character when it types one, Ctrl+letter (a control character) included.
std::optional<NameKey> name_key(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    if (modifiers & Qt::AltModifier) return std::nullopt;
    switch (key.key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Escape:
            return std::nullopt;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!(modifiers & Qt::ControlModifier)) return NameKey::enter;
            if (modifiers & Qt::ShiftModifier) return std::nullopt;
            return NameKey::character;
        default:
            break;
    }
    const QList<uint> codes = key.text().toUcs4();
    if (codes.isEmpty()) return std::nullopt;
    return codes.front() == '\r' ? NameKey::enter : NameKey::character;
}

xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Asks the window manager to keep `window` out of the task bar and the pager. Called after the
// native window exists and before it is first shown: Qt merges its own states into these when it
// maps the window. Does nothing on other platforms than X11.
void skip_taskbar(QWidget& window) {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t states[] = {intern(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                 intern(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 2, states);
    xcb_flush(connection);
}

}  // namespace

SettingsDialog::SettingsDialog(Core& core)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      core_(core) {
    setWindowTitle(from_utf8(dialog::k_caption));

    // Placed by the core's load step.
    QWidget* previous = nullptr;
    for (const dialog::ControlDesign& design : dialog::k_controls) {
        QWidget* widget = make_control(design);
        if (design.font) widget->setFont(qt_font(*design.font));
        controls_[design.id] = widget;
        if (widget->focusPolicy() == Qt::NoFocus) continue;
        if (previous)
            setTabOrder(previous, widget);
        else
            first_focus_ = widget;
        previous = widget;
    }
    // What assistive technology is told. A label's buddy gets its text as the accessible name and
    // the labelled-by and label-for relations; with no '&' in the text it changes nothing drawn.
    for (const dialog::ControlDesign& design : dialog::k_controls) {
        auto* label = qobject_cast<QLabel*>(control(design.id));
        if (label && design.label_for) label->setBuddy(control(*design.label_for));
    }
    if (const auto* description = qobject_cast<const QLabel*>(control(dialog::k_description))) {
        setAccessibleDescription(description->text());
    }
}

QWidget* SettingsDialog::control(DialogControl id) const {
    const auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void SettingsDialog::run_modal() {
    winId();
    skip_taskbar(*this);
    up_ = true;
    core_.on_dialog_load();
    if (up_) {
        if (first_focus_) first_focus_->setFocus();
        exec();
    }
    up_ = false;
}

void SettingsDialog::unload() {
    if (!up_) return;
    up_ = false;
    unloading_ = true;
    done(0);
}

void SettingsDialog::close_by_system() {
    if (!up_) return;
    if (message_) message_->done(QMessageBox::Ok);
    unload();
}

Size SettingsDialog::outer_size() const {
    // The frame is known once a window manager has framed the window; until then it is the client.
    const QSize size = frameGeometry().size();
    return {size.width(), size.height()};
}

void SettingsDialog::place_control(DialogControl id, const Rect& place) {
    if (QWidget* widget = control(id)) widget->setGeometry(to_qrect(place));
}

Size SettingsDialog::measure_control_text(DialogControl id, std::string_view text) const {
    const QWidget* widget = control(id);
    if (!widget) return {};
    // Whole pixels that hold the text's real advance: a label narrower than its text by a
    // fraction of a pixel would cut its first letter's edge.
    const QFontMetricsF metrics(widget->font(), widget);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(from_utf8(text)))),
            static_cast<int>(std::ceil(metrics.height()))};
}

std::string SettingsDialog::control_text(DialogControl id) const {
    const QWidget* widget = control(id);
    QString text;
    if (const auto* field = qobject_cast<const QLineEdit*>(widget))
        text = field->text();
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (const auto* button = qobject_cast<const QPushButton*>(widget))
        text = button->text();
    return text.toStdString();
}

void SettingsDialog::set_control_text(DialogControl id, std::string_view text) {
    QWidget* widget = control(id);
    const QString qtext = from_utf8(text);
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        field->setText(qtext);
    else if (auto* label = qobject_cast<QLabel*>(widget))
        label->setText(qtext);
    else if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(qtext);
}

void SettingsDialog::show_message(std::string_view text) {
    show_warning(this, text, &message_);
}

void show_warning(QWidget* owner, std::string_view text, QPointer<QMessageBox>* open) {
    QMessageBox box(QMessageBox::Warning, from_utf8(dialog::k_caption), from_utf8(text),
                    QMessageBox::Ok, owner);
    if (open) *open = &box;
    box.exec();
    if (open) *open = nullptr;
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control(DialogControl::name_field) || event->type() != QEvent::KeyPress ||
        !up_) {
        return QDialog::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Every key typed is the core's key press first; the field then takes it as usual.
    if (const std::optional<NameKey> typed = name_key(*key)) core_.on_name_key(*typed);
    // Enter in any chord is of no use to the field, and no button is the default one.
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    return enter || !up_;
}

// Escape does nothing: there is no cancel button in the window system's sense.
void SettingsDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::closeEvent(QCloseEvent* event) {
    if (unloading_) {
        event->accept();
        return;
    }
    // The window system's close: unloads without writing anything.
    event->ignore();
    unload();
}

QWidget* SettingsDialog::make_control(const dialog::ControlDesign& design) {
    const QString text = from_utf8(design.text);
    const Qt::Alignment horizontal = design.align == dialog::Align::centre  ? Qt::AlignHCenter
                                     : design.align == dialog::Align::right ? Qt::AlignRight
                                                                            : Qt::AlignLeft;
    switch (design.kind) {
        case dialog::ControlKind::label: {
            auto* label = new QLabel(text, this);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(horizontal | Qt::AlignTop);
            label->setWordWrap(true);
            return label;
        }
        case dialog::ControlKind::text_field: {
            auto* field = new QLineEdit(this);
            // The field holds any name the store gives it, whole: by default a QLineEdit cuts
            // its text at 32 767 characters, and OK would then store the shortened name.
            field->setMaxLength(std::numeric_limits<int>::max());
            field->setText(text);
            field->setAlignment(horizontal | Qt::AlignVCenter);
            field->installEventFilter(this);
            return field;
        }
        case dialog::ControlKind::button: {
            auto* button = new QPushButton(text, this);  // '&' marks the access key, Alt+letter
            // QDialog makes its buttons auto-default, which would let Enter press one.
            button->setAutoDefault(false);
            button->setDefault(false);
            const DialogControl id = design.id;
            connect(button, &QPushButton::clicked, this, [this, id] {
                if (!up_) return;
                if (id == DialogControl::ok_button) core_.on_ok();
                if (id == DialogControl::cancel_button) core_.on_cancel();
            });
            return button;
        }
    }
    return new QWidget(this);
}

}  // namespace tavolune::qt
