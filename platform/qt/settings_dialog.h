// The settings dialog on Qt: the controls of dialog::k_controls as Qt widgets, at the places the
// core gives them; every decision goes to the core.
#pragma once

#include <QDialog>
#include <map>

#include "core/dialog/design.h"
#include "core/platform.h"

namespace tavolune::qt {

class QtPlatform;

class SettingsDialog final : public QDialog {
public:
    explicit SettingsDialog(QtPlatform& platform);

    QWidget* control(DialogControl id) const;
    // The text a control holds or shows; empty for none.
    QString text(DialogControl id) const;
    void set_text(DialogControl id, const QString& text);
    // The first control in tab order that takes the focus: the name field.
    QWidget* first_focus() const { return first_focus_; }
    // Closes the dialog; the modal loop ends.
    void unload();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* make_control(const dialog::ControlDesign& design);

    QtPlatform& platform_;
    std::map<DialogControl, QWidget*> controls_;
    QWidget* first_focus_ = nullptr;
    bool unloading_ = false;
};

}  // namespace tavolune::qt
