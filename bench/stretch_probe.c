/* The other way to paint the saver, measured beside ours: no back buffer at all. Each WM_PAINT
   stretches the 640 x 480 backdrop straight from its source bitmap onto the window, clipped by
   the system to the damaged area, then draws two text lines over it. Memory stays at the
   source's size whatever the screen's; the price is a stretch per paint of the damaged area.
   Argument: the backdrop .bmp file. Any key ends it, a 1 s timer ticks as the saver's does. */
#include <windows.h>

static HDC source_dc;
static int source_width, source_height;
static HFONT font;

static LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            FillRect(dc, &paint.rcPaint, (HBRUSH)GetStockObject(BLACK_BRUSH));
            SetStretchBltMode(dc, HALFTONE);
            SetBrushOrgEx(dc, 0, 0, NULL);
            StretchBlt(dc, 0, 0, client.right, client.bottom, source_dc, 0, 0, source_width,
                       source_height, SRCCOPY);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(160, 160, 160));
            SelectObject(dc, font);
            RECT line = client;
            line.top = client.bottom / 2 - 60;
            DrawTextW(dc, L"Welcome Ada.", -1, &line, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
            line.top = client.bottom / 2;
            DrawTextW(dc, L"There are -9851 Days Remaining.", -1, &line,
                      DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_TIMER:
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)previous;
    (void)show;
    HBITMAP picture = (HBITMAP)LoadImageW(NULL, command_line, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    if (!picture) return 1;
    BITMAP info;
    GetObjectW(picture, sizeof info, &info);
    source_width = info.bmWidth;
    source_height = info.bmHeight;
    source_dc = CreateCompatibleDC(NULL);
    SelectObject(source_dc, picture);
    font = CreateFontW(-48, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0,
                       FF_ROMAN | VARIABLE_PITCH, L"Times New Roman");

    WNDCLASSW cls = {0};
    cls.lpfnWndProc = probe_proc;
    cls.hInstance = instance;
    cls.lpszClassName = L"TavoluneBenchStretchProbe";
    if (!RegisterClassW(&cls)) return 1;
    HWND window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, cls.lpszClassName, L"probe",
                                  WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                  GetSystemMetrics(SM_CYSCREEN), NULL, NULL, instance, NULL);
    if (!window) return 1;
    SetTimer(window, 1, 1000, NULL);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
