// The Win32 window subset: window classes, windows (message-only ones included), posted messages, timers on
// a virtual clock and a re-entrant message pump. Everything runs on the caller's thread; nothing sleeps.
// Test and runner controls (advance the clock, pump until idle, script failures) live in namespace win32sim.
#pragma once

#include "platform/win32/win32.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifndef CALLBACK
#define CALLBACK
#endif
#ifndef WINAPI
#define WINAPI
#endif

typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HICON__* HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef std::uint16_t ATOM;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::uintptr_t UINT_PTR;
typedef std::intptr_t LONG_PTR;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// Parent of a message-only window: it is never shown, never enumerated and only receives messages.
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))

// A class named by its atom instead of its name.
#define MAKEINTATOM(a) (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<WORD>(a))))

enum : UINT {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_SHOWWINDOW = 0x0018,
    WM_WINDOWPOSCHANGED = 0x0047,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_TIMER = 0x0113,
    WM_ENTERSIZEMOVE = 0x0231,
    WM_EXITSIZEMOVE = 0x0232,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

enum : UINT { PM_NOREMOVE = 0x0000, PM_REMOVE = 0x0001 };

// Timer periods below the minimum are raised to it, as the system does.
enum : UINT { USER_TIMER_MINIMUM = 0x0000000A, USER_TIMER_MAXIMUM = 0x7FFFFFFF };

enum : int { GWLP_USERDATA = -21 };

// Last-error values of the window functions (the general ones are in win32.h).
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_CANNOT_FIND_WND_CLASS 1407u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_TIMER_NOT_FOUND 1402u

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
enum : DWORD {
    WS_CHILD = 0x40000000u,
    WS_VISIBLE = 0x10000000u,
    WS_POPUP = 0x80000000u,
    WS_MINIMIZE = 0x20000000u,
    WS_CLIPCHILDREN = 0x02000000u,
    WS_MAXIMIZEBOX = 0x00010000u,
    WS_OVERLAPPEDWINDOW = 0x00CF0000u,
    WS_EX_TOOLWINDOW = 0x00000080u,
};
enum : UINT { GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4 };
enum : int { GWLP_HWNDPARENT = -8, GWL_STYLE = -16, GWL_EXSTYLE = -20 };
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_RESTORE = 9,
};
enum : UINT {
    SWP_NOSIZE = 0x0001,
    SWP_NOMOVE = 0x0002,
    SWP_NOZORDER = 0x0004,
    SWP_NOACTIVATE = 0x0010,
    SWP_SHOWWINDOW = 0x0040,
    SWP_HIDEWINDOW = 0x0080,
};
#define HWND_TOP (static_cast<HWND>(nullptr))
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};
// GDI: a device context is the window it paints; painting records the text drawn.
typedef struct HDC__* HDC;
typedef struct HGDIOBJ__* HGDIOBJ;
typedef HGDIOBJ HFONT;
typedef DWORD COLORREF;
typedef struct HMONITOR__* HMONITOR;
#define RGB(r, g, b) (static_cast<COLORREF>((r) | ((g) << 8) | ((b) << 16)))
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
enum : UINT { SPI_GETWORKAREA = 0x0030 };
enum : DWORD { MONITOR_DEFAULTTONEAREST = 2 };
enum : UINT { DT_WORDBREAK = 0x0010 };
enum : int { TRANSPARENT = 1, LOGPIXELSY = 90, COLOR_WINDOW = 5 };
typedef BOOL(CALLBACK* WNDENUMPROC)(HWND, LPARAM);

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// lParam of WM_NCCREATE and WM_CREATE.
struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

// [caller's thread] 0 when the class is invalid or already registered for that instance (GetLastError tells).
ATOM RegisterClassExW(const WNDCLASSEXW* wc);
// [caller's thread] FALSE while windows of the class exist or when it is not registered.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// [caller's thread] Sends WM_NCCREATE and WM_CREATE; null on failure (unknown class, refused creation, bad parent).
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// [caller's thread] Destroys the window's children first, sends WM_DESTROY and WM_NCDESTROY, kills its timers.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

// [any thread] Queues the message; a null window posts a thread message. FALSE for a window that does not exist.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// [caller's thread] Calls the window procedure directly.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// [caller's thread] Top-level windows (owned ones included, message-only ones never), top of the Z order first,
// until the callback answers FALSE.
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The thread id that created the window; the process id through processId.
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// Whether the window and every parent above it have WS_VISIBLE.
BOOL IsWindowVisible(HWND window);
// GW_OWNER: the owner of a top-level window, or null.
HWND GetWindow(HWND window, UINT command);
BOOL GetWindowRect(HWND window, RECT* rect);
// The client area has no frame here: (0, 0, width, height).
BOOL GetClientRect(HWND window, RECT* rect);
// Sends WM_SHOWWINDOW and WM_WINDOWPOSCHANGED when the visibility changes; answers the previous visibility.
BOOL ShowWindow(HWND window, int command);
BOOL IsIconic(HWND window);
// Moves, sizes and places in Z order (directly below insertAfter; HWND_TOP: on top); sends
// WM_WINDOWPOSCHANGED, and WM_SIZE when the size changed.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Marks the window for painting; WM_PAINT is posted once until it is painted.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND window);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int SetBkMode(HDC dc, int mode);
COLORREF SetTextColor(HDC dc, COLORREF color);
HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL DeleteObject(HGDIOBJ object);
int GetDeviceCaps(HDC dc, int index);
int MulDiv(int number, int numerator, int denominator);
int GetClassNameW(HWND window, LPWSTR buffer, int size);
int GetWindowTextW(HWND window, LPWSTR buffer, int size);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
// SPI_GETWORKAREA: the primary monitor's work area.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
UINT GetDpiForSystem();
UINT GetDpiForWindow(HWND window);

// [caller's thread] A window timer replaces the window's timer of the same id and answers the id; a thread timer
// (null window) takes a fresh id unless id names an existing thread timer. 0 on failure.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

// [caller's thread] Posted messages first (in order), then WM_QUIT, then due timers (earliest first).
// filterWindow null: every message of the thread; (HWND)-1: thread messages only. min = max = 0: every message.
BOOL PeekMessageW(LPMSG msg, HWND filterWindow, UINT filterMin, UINT filterMax, UINT removeMsg);
// [caller's thread] Waiting is virtual: with nothing ready the clock moves to the next due timer. Answers 0 for
// WM_QUIT, and -1 when no message can ever arrive (no posted message, no timer) where a real thread would hang.
BOOL GetMessageW(LPMSG msg, HWND filterWindow, UINT filterMin, UINT filterMax);
// [caller's thread] WM_TIMER with a timer procedure calls the procedure; otherwise the window procedure.
LRESULT DispatchMessageW(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);

namespace win32sim {

// A timer as the window system holds it.
struct TimerInfo {
    HWND window;  // null for a thread timer
    UINT_PTR id;
    UINT elapseMs;        // after raising to the minimum
    std::uint64_t dueMs;  // virtual time of the next expiry
    bool hasProc;
};

// Milliseconds of the timer clock since Reset (or the start of the process).
std::uint64_t NowMs();
// Moves the timer clock forward without dispatching anything. When the settable local clock of win32_sim.h is
// virtual it moves by the same amount, so timers, GetTickCount and local time stay one clock
// (AdvanceVirtualClock alone moves only the local time).
void AdvanceClock(std::uint64_t ms);

// Called each time the host's own loop (the outermost pump, not one nested inside a procedure) is about to take
// the next message: the moment at which the host does its own pending work (the simulated host's erasures).
void SetReturnToHostHook(std::function<void()> hook);

// "Control returns to the host": dispatches every posted message and due timer at the current time, including
// those that dispatching adds, until nothing is ready. Answers the number of messages dispatched. WM_QUIT
// stops the pump and stays recorded (QuitRequested).
std::size_t PumpUntilIdle();
// Lets ms of virtual time pass with the host's loop running: every timer fires at its own due time, in order.
std::size_t RunFor(std::uint64_t ms);
// Runs the loop (moving the clock from timer to timer) until done() holds, nothing can happen any more, or
// limitMs of virtual time have passed. Answers done().
bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs);
// The virtual time of the earliest pending timer, or false when there is none.
bool NextTimerDue(std::uint64_t* dueMs);

bool QuitRequested(int* exitCode = nullptr);

std::vector<TimerInfo> Timers();
std::vector<HWND> Windows();
std::size_t PostedMessageCount();
// The class name a window was created with, or empty.
std::u16string WindowClassName(HWND window);
// True for a live window created with the parent HWND_MESSAGE.
bool IsMessageOnlyWindow(HWND window);

// Failure scripting: the next `count` creations of windows of that class (empty name: any class) fail
// (count < 0: every creation from now on). Reset clears it.
void FailWindowCreation(const std::u16string& className, int count);

// The monitors (the first is the primary) and the system DPI (96 unless set).
struct MonitorInfo {
    RECT monitor;
    RECT work;
};
void SetMonitors(const std::vector<MonitorInfo>& monitors);
void SetSystemDpi(UINT dpi);
// The text the window's last paint drew.
std::u16string PaintedText(HWND window);
// A top-level window of another process (a window the plug-in meets but does not own).
HWND CreateForeignWindow(DWORD processId, const std::u16string& title, const RECT& rect, bool visible);
// Destroys every window (without sending messages), unregisters every class, empties the queue, removes every
// timer, failure script and the return-to-host hook, and sets the timer clock back to 0 (the local clock is
// left as it is). Window handles are never reused, so a handle kept from before stays invalid.
void Reset();

}  // namespace win32sim
