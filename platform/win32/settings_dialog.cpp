#include "platform/win32/settings_dialog.h"

#include "core/dialog/design.h"
#include "platform/win32/hidden_owner.h"
#include "platform/win32/registry_settings.h"
#include "platform/win32/resource_ids.h"
#include "platform/win32/system_library.h"
#include "platform/win32/unicode.h"
#include "platform/win32/window_procedure.h"

namespace tavolune::win32 {
namespace {

constexpr wchar_t k_class_name[] = L"TavoluneSettingsDialog";
// Control ids stay clear of IDOK (1) and IDCANCEL (2), which the dialog manager sends for Enter
// and Escape: neither button is a default or cancel button.
constexpr int k_first_control_id = 100;
constexpr DWORD k_style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_CLIPCHILDREN;
constexpr DWORD k_ex_style = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

int index_of(DialogControl id) {
    return static_cast<int>(id);
}

}  // namespace

SettingsDialog::~SettingsDialog() {
    if (window_) DestroyWindow(window_);
    if (owner_) DestroyWindow(owner_);
    if (dialog_font_) DeleteObject(dialog_font_);
}

HWND SettingsDialog::control(DialogControl id) const {
    return controls_[index_of(id)];
}

namespace {

// With the common-controls 6 manifest, Windows XP shows no control until comctl32 is loaded and
// initialised. Only the dialog has controls: the saver does without the library's megabyte.
// By name, not from the system folder: the manifest's dependency makes Windows take the name from
// the side-by-side store (common controls 6), never from the program's folder; the system
// folder's comctl32.dll is version 5, which would not set up the controls the dialog uses.
// comctl32 6 loads the theme library (uxtheme.dll) by name when it first draws, and that one the
// image library (msimg32.dll); neither is a KnownDLL. Both from the system folder first, so that
// Windows XP, which cannot keep the program's folder out of the search, and Wine, whose loading of
// a DLL's delay-loaded imports does not follow SetDefaultDllDirectories, find them loaded already.
void load_common_controls() {
    load_system_library(L"msimg32.dll");
    load_system_library(L"uxtheme.dll");
    HMODULE library = LoadLibraryW(L"comctl32.dll");
    if (!library) return;
    using InitCommonControlsFunction = void(WINAPI*)();
    if (auto init = reinterpret_cast<InitCommonControlsFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControls")))) {
        init();
    }
}

}  // namespace

std::optional<std::string> SettingsDialog::create() {
    load_common_controls();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &window_procedure<SettingsDialog>;
    window_class.hInstance = instance_;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.hIcon = LoadIconW(instance_, MAKEINTRESOURCEW(TAVOLUNE_IDI_ICON));
    window_class.lpszClassName = k_class_name;
    if (!RegisterClassExW(&window_class)) {
        return "its window class could not be registered: " + system_error_text(GetLastError());
    }
    owner_ = make_hidden_owner(instance_);

    // Sized and placed, with its controls, by the core's load step.
    window_ =
        CreateWindowExW(k_ex_style, k_class_name, to_utf16(dialog::k_caption).c_str(), k_style,
                        CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, owner_, nullptr, instance_, this);
    if (!window_) return "its window could not be made: " + system_error_text(GetLastError());

    // The system's dialog font: the message font of the current theme.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        dialog_font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    }
    HFONT system_font =
        dialog_font_ ? dialog_font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    // Made in the design's order: the z-order is the tab order, and a label stands just before
    // the field it names, where Active Accessibility looks for an edit control's name.
    for (const dialog::ControlDesign& design : dialog::k_controls) {
        const wchar_t* class_name = L"STATIC";
        DWORD style = WS_CHILD | WS_VISIBLE;
        DWORD ex_style = 0;
        switch (design.kind) {
            case dialog::ControlKind::label:
                // A label's '&' is a character; only buttons have access keys.
                style |= SS_NOPREFIX | (design.align == dialog::Align::centre  ? SS_CENTER
                                        : design.align == dialog::Align::right ? SS_RIGHT
                                                                               : SS_LEFT);
                break;
            case dialog::ControlKind::text_field:
                class_name = L"EDIT";
                style |= WS_TABSTOP | ES_AUTOHSCROLL |
                         (design.align == dialog::Align::centre  ? ES_CENTER
                          : design.align == dialog::Align::right ? ES_RIGHT
                                                                 : ES_LEFT);
                ex_style = WS_EX_CLIENTEDGE;
                break;
            case dialog::ControlKind::button:
                class_name = L"BUTTON";
                style |= WS_TABSTOP | BS_PUSHBUTTON;
                break;
        }
        HWND handle = CreateWindowExW(
            ex_style, class_name, to_utf16(design.text).c_str(), style, 0, 0, 0, 0, window_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(k_first_control_id + index_of(design.id))),
            instance_, nullptr);
        if (!handle) {
            return "its control \"" + std::string(design.text) +
                   "\" could not be made: " + system_error_text(GetLastError());
        }
        controls_[index_of(design.id)] = handle;
        // An edit control takes at most 32 767 typed characters unless told otherwise; 0 lifts the
        // limit to the most a single-line one holds, so a name of any length can be typed on.
        if (design.kind == dialog::ControlKind::text_field) {
            SendMessageW(handle, EM_LIMITTEXT, 0, 0);
        }
        HFONT font = design.font ? fonts_.get(*design.font) : system_font;
        SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }

    // The name field is subclassed so that Enter reaches the core as a key press (see
    // name_field_proc).
    HWND field = control(DialogControl::name_field);
    SetWindowLongPtrW(field, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    field_default_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        field, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SettingsDialog::name_field_proc)));
    focus_ = field;
    return std::nullopt;
}

void SettingsDialog::set_client_size(Size size) {
    if (!window_) return;
    RECT outer{0, 0, size.width, size.height};
    AdjustWindowRectEx(&outer, k_style, FALSE, k_ex_style);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Size SettingsDialog::measure_text(DialogControl id, std::string_view text) const {
    HWND handle = control(id);
    HDC dc = handle ? GetDC(handle) : nullptr;
    if (!dc) return {};
    // Measured as a label draws its text: one line, an '&' a character, in the control's font.
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(handle, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(dc, font);
    const std::wstring wide = to_utf16(text);
    RECT box{};
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(handle, dc);
    return {box.right - box.left, box.bottom - box.top};
}

std::optional<std::string> SettingsDialog::run_modal() {
    unloaded_ = false;
    if (auto failure = create()) return failure;
    core_.on_dialog_load();
    if (unloaded_ || !window_) return std::nullopt;
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
    SetFocus(focus_);
    // As a dialog's first field: the stored name selected, so that typing replaces it.
    SendMessageW(focus_, EM_SETSEL, 0, -1);

    MSG message{};
    while (!unloaded_) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));  // for the outer loop
            break;
        }
        // Enter belongs to the name field's key handler alone: the dialog manager would make it
        // click a focused button, and this dialog has no default button.
        if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
            message.hwnd != control(DialogControl::name_field)) {
            continue;
        }
        if (window_ && IsDialogMessageW(window_, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return std::nullopt;
}

void SettingsDialog::unload() {
    if (unloaded_) return;
    unloaded_ = true;
    if (window_) DestroyWindow(window_);
}

LRESULT SettingsDialog::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND: {
            if (HIWORD(wparam) != BN_CLICKED) return 0;
            // IDCANCEL (Escape) matches no control and does nothing.
            const int id = LOWORD(wparam) - k_first_control_id;
            if (id == index_of(DialogControl::ok_button)) {
                core_.on_ok();
            } else if (id == index_of(DialogControl::cancel_button)) {
                core_.on_cancel();
            }
            return 0;
        }
        case WM_ACTIVATE:
            // A plain window forgets its focused control when another window (a message box) takes
            // the focus: keep it and give it back.
            if (LOWORD(wparam) == WA_INACTIVE) {
                if (HWND focused = GetFocus(); focused && IsChild(window_, focused))
                    focus_ = focused;
            } else if (focus_) {
                SetFocus(focus_);
            }
            return 0;
        case WM_SETFOCUS:
            if (focus_) SetFocus(focus_);
            return 0;
        case WM_CLOSE:
            unload();  // the close button and Alt+F4 close without storing
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            window_ = nullptr;
            for (HWND& handle : controls_) handle = nullptr;
            focus_ = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK SettingsDialog::name_field_proc(HWND field, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
    auto* self = reinterpret_cast<SettingsDialog*>(GetWindowLongPtrW(field, GWLP_USERDATA));
    const WNDPROC base = self->field_default_proc_;
    switch (message) {
        case WM_GETDLGCODE: {
            // The dialog manager turns Enter into IDOK unless the field asks for it; the field asks
            // for Enter only, so Escape and Tab keep their dialog meaning.
            LRESULT code = CallWindowProcW(base, field, message, wparam, lparam);
            const auto* pending = reinterpret_cast<const MSG*>(lparam);
            if (pending && pending->wParam == VK_RETURN &&
                (pending->message == WM_KEYDOWN || pending->message == WM_CHAR)) {
                code |= DLGC_WANTALLKEYS;
            }
            return code;
        }
        case WM_CHAR: {
            // Every character is the core's key press first; Enter is only that (the field would
            // beep).
            const bool enter = wparam == VK_RETURN;  // Enter's character, a carriage return
            self->core_.on_name_key(enter ? NameKey::enter : NameKey::character);
            if (enter || self->unloaded_) return 0;
            break;
        }
        default:
            break;
    }
    return CallWindowProcW(base, field, message, wparam, lparam);
}

}  // namespace tavolune::win32
