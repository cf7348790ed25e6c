#include "platform/win32/win32_platform.h"

#include "core/dialog/design.h"
#include "platform/win32/registry_settings.h"
#include "platform/win32/unicode.h"

namespace tavolune::win32 {
namespace {

// Session-local, so that each signed-in user has a saver of their own. "Local\" is case-sensitive.
constexpr wchar_t k_instance_mutex_name[] = L"Local\\Tavolune.SingleInstance";

}  // namespace

Win32Platform::~Win32Platform() {
    if (instance_mutex_) CloseHandle(instance_mutex_);
}

int Win32Platform::run(Core& core) {
    saver_ = std::make_unique<SaverWindow>(instance_, core, fonts_);
    dialog_ = std::make_unique<SettingsDialog>(instance_, core, fonts_);
    core.on_load();
    // The load step returned: the saver runs.
    saver_->set_refresh_enabled(refresh_enabled_);
    if (!saver_->show()) {
        const std::string reason = system_error_text(GetLastError());
        show_failure("The saver window could not be opened: " + reason);
        return 1;
    }
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

bool Win32Platform::previous_instance() {
    if (!instance_mutex_) {
        instance_mutex_ = CreateMutexW(nullptr, FALSE, k_instance_mutex_name);
        const DWORD error = GetLastError();  // read at once: any call may change it
        // A handle with ERROR_ALREADY_EXISTS: ours names the same mutex as a running instance's.
        // No handle with ERROR_ACCESS_DENIED: another user's instance in this session holds it.
        if (instance_mutex_ && error == ERROR_ALREADY_EXISTS) return true;
        if (!instance_mutex_ && error == ERROR_ACCESS_DENIED) return true;
    }
    return false;
}

// A saver daemon's window reaches this program only under Wine, named in the daemon's environment;
// the program can draw into no window of another program.
GivenWindow Win32Platform::given_window() {
    SetLastError(ERROR_SUCCESS);
    if (!GetEnvironmentVariableW(L"XSCREENSAVER_WINDOW", nullptr, 0) &&
        GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return {};
    }
    return {true, std::nullopt};
}

std::optional<std::string> Win32Platform::show_saver_in_given_window() {
    return "cannot draw into the window XSCREENSAVER_WINDOW names: the Windows program draws only "
           "into windows of its own";
}

std::string Win32Platform::argument_text() {
    return to_utf8(arguments_);
}

void Win32Platform::end_program() {
    ExitProcess(0);
}

void Win32Platform::end_program_with_error(std::string_view message) {
    // A program of the GUI subsystem has a standard error only when its starter gave it one (a
    // console, a pipe, Wine's terminal); the exit code tells the starter in any case. No message
    // box: no one may be there to close it.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) {
        const std::string line = "tavolune.scr: " + std::string(message) + "\n";
        DWORD written = 0;
        WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    ExitProcess(1);
}

void Win32Platform::end_program_saying(OutputStream stream, std::string_view text,
                                       int exit_status) {
    const HANDLE handle = GetStdHandle(stream == OutputStream::standard_output ? STD_OUTPUT_HANDLE
                                                                               : STD_ERROR_HANDLE);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    ExitProcess(static_cast<UINT>(exit_status));
}

void Win32Platform::show_modal(Window window) {
    if (window != Window::settings_dialog || !dialog_) return;
    if (const auto failure = dialog_->run_modal()) {
        show_failure("The settings dialog could not be opened: " + *failure);
        ExitProcess(1);
    }
}

void Win32Platform::show_failure(const std::string& text) {
    // The user asked for the window and waits for it: a message box is where they look.
    MessageBoxW(nullptr, to_utf16(text).c_str(), to_utf16(dialog::k_caption).c_str(),
                MB_OK | MB_ICONERROR);
}

void Win32Platform::unload(Window window) {
    if (window == Window::saver_window) {
        if (saver_) saver_->unload();
    } else if (dialog_) {
        dialog_->unload();
    }
}

void Win32Platform::set_refresh_enabled(bool enabled) {
    refresh_enabled_ = enabled;
    if (saver_) saver_->set_refresh_enabled(enabled);
}

Size Win32Platform::client_size() {
    return saver_ ? saver_->client_size() : Size{};
}

std::optional<Point> Win32Platform::pointer_position() {
    return saver_ ? saver_->pointer_position() : std::nullopt;
}

Size Win32Platform::measure_text(const Font& font, std::string_view text) {
    return saver_ ? saver_->measure_text(font, text) : Size{};
}

void Win32Platform::repaint(const Rect& area) {
    if (saver_) saver_->repaint(area);
}

Dpi Win32Platform::dots_per_inch() {
    return {static_cast<double>(screen_dpi(LOGPIXELSX)),
            static_cast<double>(screen_dpi(LOGPIXELSY))};
}

namespace {

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        reinterpret_cast<std::vector<Monitor>*>(list)->push_back(
            {{r.left, r.top, r.right - r.left, r.bottom - r.top},
             (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    }
    return TRUE;
}

}  // namespace

std::vector<Monitor> Win32Platform::monitors() {
    std::vector<Monitor> list;
    if (!EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&list)) ||
        list.empty()) {
        // The primary monitor's corner is the desktop's origin.
        list = {{{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, true}};
    }
    return list;
}

void Win32Platform::saver_windows_changed() {
    if (saver_) saver_->windows_changed();
}

Size Win32Platform::outer_size(Window window) {
    RECT outer{};
    if (HWND handle = handle_of(window)) GetWindowRect(handle, &outer);
    return {outer.right - outer.left, outer.bottom - outer.top};
}

void Win32Platform::move_window(Window window, int left, int top) {
    if (HWND handle = handle_of(window)) {
        ::SetWindowPos(handle, nullptr, left, top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void Win32Platform::set_client_size(Window window, Size size) {
    if (window == Window::settings_dialog && dialog_) dialog_->set_client_size(size);
}

void Win32Platform::place_control(DialogControl control, const Rect& place) {
    if (HWND handle = dialog_ ? dialog_->control(control) : nullptr) {
        ::SetWindowPos(handle, nullptr, place.left, place.top, place.width, place.height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

Size Win32Platform::measure_control_text(DialogControl control, std::string_view text) {
    return dialog_ ? dialog_->measure_text(control, text) : Size{};
}

std::string Win32Platform::control_text(DialogControl control) {
    HWND handle = dialog_ ? dialog_->control(control) : nullptr;
    if (!handle) return {};
    const int length = GetWindowTextLengthW(handle);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(handle, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return to_utf8(text);
}

void Win32Platform::set_control_text(DialogControl control, std::string_view text) {
    if (HWND handle = dialog_ ? dialog_->control(control) : nullptr) {
        SetWindowTextW(handle, to_utf16(text).c_str());
    }
}

void Win32Platform::show_message(Window owner, std::string_view text) {
    MessageBoxW(handle_of(owner), to_utf16(text).c_str(), to_utf16(dialog::k_caption).c_str(),
                MB_OK | MB_ICONWARNING);
}

std::string Win32Platform::read_setting(const SettingKey& where, std::string_view fallback) {
    return read_registry_setting(where, fallback);
}

WriteError Win32Platform::write_setting(const SettingKey& where, std::string_view text) {
    return write_registry_setting(where, text);
}

LocalDateTime Win32Platform::now() {
    SYSTEMTIME local{};
    GetLocalTime(&local);
    return {local.wYear, local.wMonth,  local.wDay,
            local.wHour, local.wMinute, local.wSecond > 59 ? 59 : local.wSecond};
}

void Win32Platform::keep_above_others(Window window) {
    if (HWND handle = handle_of(window)) {
        ::SetWindowPos(handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

HWND Win32Platform::handle_of(Window window) const {
    if (window == Window::saver_window) return saver_ ? saver_->handle() : nullptr;
    return dialog_ ? dialog_->handle() : nullptr;
}

}  // namespace tavolune::win32
