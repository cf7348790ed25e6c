// The settings dialog on Qt: the controls of dialog::k_controls as Qt widgets, at the places the
// core gives them; every decision goes to the core.
#pragma once

#include <QDialog>
#include <QPointer>
#include <map>
#include <string>
#include <string_view>

#include "core/dialog/design.h"
#include "core/platform.h"

class QMessageBox;

namespace tavolune::qt {

class SettingsDialog final : public QDialog {
public:
    explicit SettingsDialog(Core& core);

    // Runs the core's load step, then shows the dialog until it is unloaded.
    void run_modal();
    bool up() const { return up_; }
    // Closes the dialog; the modal loop ends.
    void unload();
    // The window system ends the dialog (a signal, another client destroying its window): a message
    // open over it closes, then the dialog unloads.
    void close_by_system();

    // What the core asks of the dialog's window and controls.
    Size outer_size() const;
    void set_client_size(Size size) { setFixedSize(size.width, size.height); }
    void place_control(DialogControl id, const Rect& place);
    // The size `text` takes in the control's font, in whole pixels that hold its real advance.
    Size measure_control_text(DialogControl id, std::string_view text) const;
    // The text a control holds or shows; empty for none.
    std::string control_text(DialogControl id) const;
    void set_control_text(DialogControl id, std::string_view text);
    // A warning over the dialog, until the user closes it (or the dialog is closed by the system).
    void show_message(std::string_view text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* control(DialogControl id) const;
    QWidget* make_control(const dialog::ControlDesign& design);

    Core& core_;
    std::map<DialogControl, QWidget*> controls_;
    QWidget* first_focus_ = nullptr;  // the first control in tab order that takes the focus
    QPointer<QMessageBox> message_;
    bool up_ = false;
    bool unloading_ = false;
};

// A warning with the dialog's caption over `owner` (none: over no window), until the user closes
// it.
void show_warning(QWidget* owner, std::string_view text, QPointer<QMessageBox>* open = nullptr);

}  // namespace tavolune::qt
