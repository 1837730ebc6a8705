// The simulated window system: one message queue (the caller's thread), timers on a virtual clock.
// The state lock is never held while a window or timer procedure runs, so procedures may pump, post, create,
// destroy and set timers re-entrantly.
#include "platform/win32/windows.h"

#include "platform/win32/win32_sim.h"
#include "platform/win32/win_process.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace {

// A registered window class. The atom ties windows to it, while folded and instance serve the
// lookup by name; the same name may exist once per instance.
struct ClassRec {
    std::u16string name;
    std::u16string folded;  // for the case-insensitive match of class names
    HINSTANCE instance;
    WNDPROC proc;
    ATOM atom;
};

struct WindowRec {
    std::u16string className;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;  // null for top-level and message-only windows
    bool messageOnly = false;
    // Set by DestroyWindow and not cleared again, so a second DestroyWindow from inside WM_DESTROY
    // fails instead of recursing.
    bool destroying = false;
    LONG_PTR userData = 0;
    // A child has parent set and owner null, while an owned top-level window has both set to the
    // same handle. Code that lists top-level windows tells the two apart by this.
    HWND owner = nullptr;  // a top-level window created with a parent is owned by it
    DWORD style = 0;
    DWORD processId = 0;  // 0: this process
    RECT rect{0, 0, 0, 0};
    std::u16string title;
    // A double, so that a window can go between two others by taking a middle value, without
    // renumbering the rest.
    double z = 0;  // larger is nearer the top
    DWORD exStyle = 0;
    bool minimized = false;
    bool invalid = false;    // waiting for WM_PAINT
    std::u16string painted;  // text drawn by the last paint
    std::u16string drawing;  // text drawn by the paint in progress
};

// A timer is not a queued message: its WM_TIMER is made in Retrieve once the due time has come, so
// a killed timer leaves nothing of its own behind in the queue.
struct TimerRec {
    HWND window;
    UINT_PTR id;
    UINT elapseMs;
    TIMERPROC proc;
    std::uint64_t dueMs;
    std::uint64_t seq;  // ties between timers due at the same time go to the one set first
};

// An empty folded name fits every class. remaining counts down to 0, where the rule is spent, and
// a negative value does not run out.
struct CreationFailure {
    std::u16string folded;
    int remaining;
};

// The whole simulated desktop. The mutex is not recursive, so a function must release it before it
// calls another one that locks, such as CallProc or PostMessageW; the helper functions that take a
// State& expect it to be held already.
struct State {
    std::mutex lock;
    std::uint64_t nowMs = 0;
    std::vector<ClassRec> classes;
    // Atoms must stay under 0x10000, which is what lets IsAtomName tell them from string pointers.
    // Starting at 0xC000 leaves room for 16384 registrations.
    ATOM nextAtom = 0xC000;
    std::map<std::uintptr_t, WindowRec> windows;
    std::uintptr_t nextWindow = 0x10010;
    std::deque<MSG> posted;
    std::vector<TimerRec> timers;
    std::uint64_t nextTimerSeq = 1;
    UINT_PTR nextThreadTimerId = 1;
    // quitPosted is a quit still waiting, quitSeen one already taken out. Both are kept so that
    // QuitRequested can answer after WM_QUIT has been consumed.
    bool quitPosted = false;
    int quitCode = 0;
    bool quitSeen = false;
    int quitSeenCode = 0;
    std::vector<CreationFailure> failures;
    std::function<void()> returnToHost;
    // Number of pump dispatches in progress; 0 means that control is in the host's own loop.
    int pumpDepth = 0;
    double nextZ = 1;
    std::vector<win32sim::MonitorInfo> monitors{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
    UINT systemDpi = 96;
    HWND foreground = nullptr;
};

State& S() {
    static State state;
    return state;
}

std::uintptr_t Key(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

// A class name argument may carry an atom in its low 16 bits instead of a pointer, so it must pass
// this test before it is dereferenced. A null name answers true as well.
bool IsAtomName(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) < 0x10000; }

// Folds A to Z alone; other letters compare exactly, so names that differ in the case of an
// accented letter are different classes.
std::u16string Fold(const std::u16string& s) {
    std::u16string out = s;
    for (char16_t& c : out) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return out;
}

// Finds a class by name or atom; a class of the same instance wins over one of another instance.
ClassRec* FindClass(State& st, LPCWSTR name, HINSTANCE instance) {
    // Holds the first name match from another instance, used when the loop finds none of the
    // wanted instance. The returned pointer leads into the vector and holds only until classes
    // changes, so callers must use it under the same lock.
    ClassRec* any = nullptr;
    if (name == nullptr) return nullptr;
    if (IsAtomName(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(name));
        for (ClassRec& c : st.classes) {
            if (c.atom == atom) return &c;
        }
        return nullptr;
    }
    std::u16string folded = Fold(name);
    for (ClassRec& c : st.classes) {
        if (c.folded != folded) continue;
        if (c.instance == instance) return &c;
        if (any == nullptr) any = &c;
    }
    return any;
}

WindowRec* FindWindow(State& st, HWND w) {
    auto it = st.windows.find(Key(w));
    return it == st.windows.end() ? nullptr : &it->second;
}

// Uses up one failure from the first live rule that fits the class. Spent rules are passed over,
// so two rules for one class with counts 1 and 2 fail three creations in all.
bool ConsumeCreationFailure(State& st, const std::u16string& folded) {
    for (CreationFailure& f : st.failures) {
        if (f.remaining == 0) continue;
        if (!f.folded.empty() && f.folded != folded) continue;
        if (f.remaining > 0) --f.remaining;
        return true;
    }
    return false;
}

// A null filter accepts everything, and the handle value -1 accepts just messages without a
// window. Otherwise the match is exact: a child's messages do not pass a filter on its parent.
bool WindowMatches(HWND filter, HWND target) {
    if (filter == nullptr) return true;
    if (filter == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return target == nullptr;
    return filter == target;
}

// Two zeros mean no filter; otherwise both ends are included, so min equal to max picks a single
// message.
bool MessageMatches(UINT min, UINT max, UINT message) {
    if (min == 0 && max == 0) return true;
    return message >= min && message <= max;
}

void FillMessage(MSG* out, HWND w, UINT message, WPARAM wp, LPARAM lp, std::uint64_t now) {
    out->hwnd = w;
    out->message = message;
    out->wParam = wp;
    out->lParam = lp;
    out->time = static_cast<DWORD>(now);
    out->pt = POINT{0, 0};
}

// One retrieval step of PeekMessageW, under the lock.
bool Retrieve(State& st, MSG* out, HWND filterWindow, UINT min, UINT max, bool remove) {
    // Posted messages come first, then quit, then timers. The search runs from the front, so
    // messages that pass the filter keep their posting order and the others stay in place.
    for (auto it = st.posted.begin(); it != st.posted.end(); ++it) {
        if (!WindowMatches(filterWindow, it->hwnd) || !MessageMatches(min, max, it->message)) continue;
        *out = *it;
        if (remove) st.posted.erase(it);
        return true;
    }
    // Reached when no posted message matched. The filters are not applied to quit, so a loop that
    // asks for one window or message range ends as well.
    if (st.quitPosted) {
        FillMessage(out, nullptr, WM_QUIT, static_cast<WPARAM>(st.quitCode), 0, st.nowMs);
        if (remove) {
            st.quitPosted = false;
            st.quitSeen = true;
            st.quitSeenCode = st.quitCode;
        }
        return true;
    }
    if (!MessageMatches(min, max, WM_TIMER)) return false;
    TimerRec* best = nullptr;
    // Among the timers already due, the one with the smallest dueMs wins: at time 100, a timer due
    // at 90 comes before one due at 100, whichever was set first.
    for (TimerRec& t : st.timers) {
        if (t.dueMs > st.nowMs || !WindowMatches(filterWindow, t.window)) continue;
        if (best == nullptr || t.dueMs < best->dueMs || (t.dueMs == best->dueMs && t.seq < best->seq)) best = &t;
    }
    if (best == nullptr) return false;
    FillMessage(out, best->window, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), st.nowMs);
    // Re-armed from the present time, so missed periods are not made up: a 100 ms timer due at 100
    // but fetched at 350 is next due at 450. A look without removal leaves it due.
    if (remove) best->dueMs = st.nowMs + best->elapseMs;
    return true;
}

// Does not compare with the present time, so the result may lie in the past. *due is written only
// when some timer passes the filter.
bool EarliestTimer(State& st, HWND filterWindow, std::uint64_t* due) {
    bool found = false;
    for (const TimerRec& t : st.timers) {
        if (!WindowMatches(filterWindow, t.window)) continue;
        if (!found || t.dueMs < *due) *due = t.dueMs;
        found = true;
    }
    return found;
}

// Drops everything that names the window, the record last. Posted messages must go too, or
// retrieval would still hand out messages for a dead handle. For an unknown window it does
// nothing.
void RemoveWindowState(State& st, HWND w) {
    st.timers.erase(
        std::remove_if(st.timers.begin(), st.timers.end(), [w](const TimerRec& t) { return t.window == w; }),
        st.timers.end());
    st.posted.erase(std::remove_if(st.posted.begin(), st.posted.end(), [w](const MSG& m) { return m.hwnd == w; }),
                    st.posted.end());
    st.windows.erase(Key(w));
}

// The single way into a window procedure. The pointer is copied under the lock and called after
// the block has released it, since the procedure may call back into functions that lock. A window
// that is gone answers 0, and one without a procedure gets DefWindowProcW.
LRESULT CallProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
    WNDPROC proc = nullptr;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr) return 0;
        proc = rec->proc;
    }
    return proc ? proc(w, message, wp, lp) : DefWindowProcW(w, message, wp, lp);
}

}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // IsAtomName must be asked before lpszClassName[0] is read, because an atom is not an address.
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpfnWndProc == nullptr ||
        wc->lpszClassName == nullptr || IsAtomName(wc->lpszClassName) || wc->lpszClassName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    std::u16string name(wc->lpszClassName);
    std::u16string folded = Fold(name);
    for (const ClassRec& c : st.classes) {
        if (c.folded == folded && c.instance == wc->hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    ATOM atom = st.nextAtom++;
    st.classes.push_back(ClassRec{name, folded, wc->hInstance, wc->lpfnWndProc, atom});
    return atom;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // FindClass may fall back to a class of another instance. The instance test below refuses that
    // one, so a caller has to name the instance that registered the class.
    ClassRec* c = FindClass(st, className, instance);
    if (c == nullptr || c->instance != instance) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Compared by atom and not by name, as two instances may hold classes of the same name.
    for (const auto& w : st.windows) {
        if (w.second.atom == c->atom) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    // c points into the vector, so its distance from data() is the index to erase; c must not be
    // used afterwards.
    st.classes.erase(st.classes.begin() + (c - st.classes.data()));
    return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    HWND w = nullptr;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        ClassRec* c = FindClass(st, className, instance);
        if (c == nullptr) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // Tested once the class is found, so an unknown class name uses up no planned failure. A
        // bad parent is noticed later and does use one up.
        if (ConsumeCreationFailure(st, c->folded)) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        bool messageOnly = parent == HWND_MESSAGE;
        if (!messageOnly && parent != nullptr && FindWindow(st, parent) == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w = reinterpret_cast<HWND>(st.nextWindow);
        // Handles step by 4 and are not handed out again (0x10010, then 0x10014), so a stale
        // handle does not hit a newer window.
        st.nextWindow += 4;
        WindowRec rec;
        rec.className = c->name;
        rec.atom = c->atom;
        rec.proc = c->proc;
        rec.parent = messageOnly ? nullptr : parent;
        rec.messageOnly = messageOnly;
        rec.style = style;
        // Without WS_CHILD the given parent is an owner. parent stays set as well, which is what
        // makes DestroyWindow take owned windows along.
        if (!messageOnly && parent != nullptr && (style & WS_CHILD) == 0) rec.owner = parent;
        rec.rect = RECT{x, y, x + width, y + height};
        rec.title = windowName ? windowName : u"";
        rec.z = st.nextZ++;
        rec.exStyle = exStyle;
        // Stored before the first message, so the procedure can already use the handle, for
        // example to set GWLP_USERDATA in WM_NCCREATE.
        st.windows[Key(w)] = rec;
    }
    // The structure wants height before width and y before x, so the values do not follow the
    // order of the parameters.
    CREATESTRUCTW cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // A procedure that answers FALSE refuses the window: it gets WM_NCDESTROY but no WM_DESTROY,
    // and the record is removed here.
    if (CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) == FALSE) {
        CallProc(w, WM_NCDESTROY, 0, 0);
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        RemoveWindowState(st, w);
        return nullptr;
    }
    // The procedure may have destroyed the window while handling WM_NCCREATE, in which case
    // WM_CREATE must not follow.
    if (!IsWindow(w)) return nullptr;
    // Refusing at this later stage takes the full way out, with both WM_DESTROY and WM_NCDESTROY.
    if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(w);
        return nullptr;
    }
    return IsWindow(w) ? w : nullptr;
}

// The order is WM_DESTROY, then children and owned windows, then timers, then WM_NCDESTROY, and
// the record last. The handle therefore stays valid during WM_NCDESTROY, and the procedure can
// still read its user data there.
BOOL DestroyWindow(HWND w) {
    std::vector<HWND> children;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr || rec->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        rec->destroying = true;
    }
    CallProc(w, WM_DESTROY, 0, 0);
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        // Collected after WM_DESTROY, so that windows created or destroyed by the procedure
        // meanwhile are accounted for, and into a copy, because the recursive calls lock the state
        // and change the map.
        for (const auto& kv : st.windows) {
            if (kv.second.parent == w) children.push_back(reinterpret_cast<HWND>(kv.first));
        }
    }
    for (HWND child : children) DestroyWindow(child);
    {
        // Timers die with the window before its last message, so no WM_TIMER can reach a half-gone window.
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        st.timers.erase(
            std::remove_if(st.timers.begin(), st.timers.end(), [w](const TimerRec& t) { return t.window == w; }),
            st.timers.end());
    }
    CallProc(w, WM_NCDESTROY, 0, 0);
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // Also clears what the procedure posted or set for the window during WM_NCDESTROY.
    RemoveWindowState(st, w);
    return TRUE;
}

BOOL IsWindow(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    return FindWindow(st, w) != nullptr ? TRUE : FALSE;
}

HWND GetParent(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    return rec ? rec->parent : nullptr;
}

// A window of another process has processId set, and that number doubles as its thread id. The
// result 0 means that the window does not exist, and then *processId is left untouched.
DWORD GetWindowThreadProcessId(HWND w, DWORD* processId) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return 0;
    if (processId) *processId = rec->processId ? rec->processId : GetCurrentProcessId();
    return rec->processId ? rec->processId : GetCurrentThreadId();
}

BOOL IsWindowVisible(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // Climbs from a child to its ancestors, since one hidden ancestor hides it. An owner does not
    // count: the walk ends at an owned window, whose own style decides.
    for (WindowRec* rec = FindWindow(st, w); rec != nullptr;
         rec = rec->parent && !rec->owner ? FindWindow(st, rec->parent) : nullptr)
        if ((rec->style & WS_VISIBLE) == 0) return FALSE;
    return FindWindow(st, w) ? TRUE : FALSE;
}

HWND GetWindowInZOrder(State& st, HWND w, bool above);

HWND GetWindow(HWND w, UINT command) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return nullptr;
    if (command == GW_OWNER) return rec->owner;
    if (command == GW_HWNDPREV) return GetWindowInZOrder(st, w, true);
    if (command == GW_HWNDNEXT) return GetWindowInZOrder(st, w, false);
    return nullptr;
}

BOOL GetWindowRect(HWND w, RECT* rect) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr || rect == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = rec->rect;
    return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    // proc runs without the lock and may destroy windows, so the handles are copied first and
    // tested again just before the call. Windows created meanwhile are not visited.
    std::vector<std::pair<double, HWND>> order;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        for (const auto& kv : st.windows) {
            const WindowRec& rec = kv.second;
            if (rec.messageOnly || rec.destroying || (rec.parent != nullptr && rec.owner == nullptr)) continue;
            order.emplace_back(rec.z, reinterpret_cast<HWND>(kv.first));
        }
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& entry : order)
        if (IsWindow(entry.second) && !proc(entry.second, lParam)) return FALSE;
    return TRUE;
}

LRESULT DefWindowProcW(HWND w, UINT message, WPARAM, LPARAM) {
    switch (message) {
        // CreateWindowExW reads FALSE as a refusal, so a procedure that passes WM_NCCREATE on to
        // here needs TRUE to get its window.
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(w); return 0;
        default: return 0;
    }
}

LONG_PTR GetWindowLongPtrW(HWND w, int index) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return 0;
    switch (index) {
        case GWLP_USERDATA: return rec->userData;
        // The minimized state is kept outside rec->style, and WS_MINIMIZE is added when the style
        // is read.
        case GWL_STYLE: return static_cast<LONG_PTR>(rec->style | (rec->minimized ? WS_MINIMIZE : 0u));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(rec->exStyle);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(rec->owner);
        default: return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND w, int index, LONG_PTR value) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return 0;
    if (index == GWLP_HWNDPARENT) {
        // A top-level window's owner: destroying the owner destroys it, as before.
        HWND old = rec->owner;
        HWND owner = reinterpret_cast<HWND>(value);
        // An unknown owner changes nothing. Null is accepted and leaves the window without an
        // owner.
        if (owner != nullptr && FindWindow(st, owner) == nullptr) return 0;
        rec->owner = owner;
        // parent must follow owner: a parent without an owner would make this a child in the eyes
        // of ZOrder and EnumWindows.
        rec->parent = owner;
        return reinterpret_cast<LONG_PTR>(old);
    }
    if (index != GWLP_USERDATA) return 0;
    LONG_PTR old = rec->userData;
    rec->userData = value;
    return old;
}

namespace {

// The top-level windows from the top of the Z order down.
std::vector<HWND> ZOrder(State& st) {
    // Picks top-level windows as EnumWindows does, except that a window being destroyed still
    // holds its place here.
    std::vector<std::pair<double, HWND>> order;
    for (const auto& kv : st.windows) {
        const WindowRec& rec = kv.second;
        if (rec.messageOnly || (rec.parent != nullptr && rec.owner == nullptr)) continue;
        order.emplace_back(rec.z, reinterpret_cast<HWND>(kv.first));
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<HWND> out;
    for (const auto& e : order) out.push_back(e.second);
    return out;
}

// Puts the window directly below insertAfter (HWND_TOP: above every other).
void PlaceInZOrder(State& st, HWND w, HWND insertAfter) {
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return;
    // A window placed after itself stays where it is. HWND_TOP takes the next number from nextZ,
    // which is above those given out before.
    if (insertAfter == HWND_TOP || insertAfter == w) {
        if (insertAfter == HWND_TOP) rec->z = st.nextZ++;
        return;
    }
    WindowRec* after = FindWindow(st, insertAfter);
    if (after == nullptr) return;
    // Finds the nearest z under after, starting from after->z - 1 in case nothing is closer, and
    // takes the middle. With after at 5 and the next lower window at 4.5 the result is 4.75; with
    // nothing in between it is 4.5. w is skipped so that its old place does not narrow the gap.
    double below = after->z - 1;
    for (const auto& kv : st.windows)
        if (kv.second.z < after->z && kv.second.z > below && reinterpret_cast<HWND>(kv.first) != w) below = kv.second.z;
    rec->z = (after->z + below) / 2;
}

}  // namespace

BOOL ShowWindow(HWND w, int command) {
    bool wasVisible = false, visible = false;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr) return FALSE;
        wasVisible = (rec->style & WS_VISIBLE) != 0;
        switch (command) {
            case SW_HIDE: rec->style &= ~static_cast<DWORD>(WS_VISIBLE); break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
                rec->style |= WS_VISIBLE;
                rec->minimized = true;
                break;
            case SW_RESTORE:
            case SW_SHOWNORMAL:
                rec->style |= WS_VISIBLE;
                rec->minimized = false;
                break;
            // Other commands show the window without touching minimized, so a minimized window
            // stays minimized.
            default: rec->style |= WS_VISIBLE; break;
        }
        visible = (rec->style & WS_VISIBLE) != 0;
        // Marked before a message goes out, so an InvalidateRect from the procedure does not post
        // a WM_PAINT of its own beside the one posted below.
        if (visible && !wasVisible) rec->invalid = true;
    }
    // Showing a window that is already visible sends nothing. On a change the two notifications
    // run at once, while WM_PAINT waits in the queue. The value returned is the earlier
    // visibility, not success.
    if (visible != wasVisible) {
        SendMessageW(w, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
        WINDOWPOS pos{
            w,
            nullptr,
            0,
            0,
            0,
            0,
            static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW))};
        SendMessageW(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
        if (visible) PostMessageW(w, WM_PAINT, 0, 0);
    }
    return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    return rec && rec->minimized ? TRUE : FALSE;
}

BOOL SetWindowPos(HWND w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    bool resized = false;
    bool showChange = false;
    WINDOWPOS pos{w, insertAfter, x, y, cx, cy, flags};
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // The move comes before the size, so the new right and bottom count from the moved corner:
        // (0,0)-(100,50) with x = 10, y = 20, cx = 200, cy = 50 becomes (10,20)-(210,70), and
        // resized is set.
        RECT r = rec->rect;
        if (!(flags & SWP_NOMOVE)) {
            const LONG width = r.right - r.left, height = r.bottom - r.top;
            r = RECT{x, y, x + width, y + height};
        }
        if (!(flags & SWP_NOSIZE)) {
            resized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + cx;
            r.bottom = r.top + cy;
        }
        rec->rect = r;
        if (!(flags & SWP_NOZORDER)) PlaceInZOrder(st, w, insertAfter);
        if ((flags & SWP_SHOWWINDOW) && !(rec->style & WS_VISIBLE)) showChange = true;
        if ((flags & SWP_HIDEWINDOW) && (rec->style & WS_VISIBLE)) showChange = true;
    }
    // ShowWindow takes the lock itself, hence the block above sets just a flag. It also sends its
    // own WM_WINDOWPOSCHANGED, so a change of visibility brings the procedure two of them.
    if (showChange) ShowWindow(w, (flags & SWP_HIDEWINDOW) ? SW_HIDE : SW_SHOWNOACTIVATE);
    SendMessageW(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    if (resized) {
        RECT client{};
        GetClientRect(w, &client);
        // Height goes into the high 16 bits and width into the low ones: 300 by 200 gives
        // 0x00C8012C.
        SendMessageW(w, WM_SIZE, 0, static_cast<LPARAM>((client.bottom << 16) | (client.right & 0xFFFF)));
    }
    return TRUE;
}

// Windows here have no frame or caption, so the client area is the whole window moved to the
// origin.
BOOL GetClientRect(HWND w, RECT* rect) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr || rect == nullptr) return FALSE;
    *rect = RECT{0, 0, rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top};
    return TRUE;
}

// Null at either end of the order, and also for a window that ZOrder leaves out, such as a child.
HWND GetWindowInZOrder(State& st, HWND w, bool above) {
    const std::vector<HWND> order = ZOrder(st);
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] != w) continue;
        if (above) return i == 0 ? nullptr : order[i - 1];
        return i + 1 < order.size() ? order[i + 1] : nullptr;
    }
    return nullptr;
}

BOOL InvalidateRect(HWND w, const RECT*, BOOL) {
    bool post = false;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr) return FALSE;
        // invalid stays set until BeginPaint, so several calls in between lead to one queued
        // WM_PAINT. A procedure that paints without BeginPaint would get no further one from here.
        post = !rec->invalid;
        rec->invalid = true;
    }
    if (post) PostMessageW(w, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL UpdateWindow(HWND w) {
    bool paint = false;
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        WindowRec* rec = FindWindow(st, w);
        if (rec == nullptr) return FALSE;
        paint = rec->invalid;
    }
    // Sent and not posted, so the procedure has handled the paint when this returns.
    if (paint) SendMessageW(w, WM_PAINT, 0, 0);
    return TRUE;
}

HDC BeginPaint(HWND w, PAINTSTRUCT* ps) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return nullptr;
    // Cleared at the start and not in EndPaint, so an InvalidateRect during the paint posts a new
    // WM_PAINT.
    rec->invalid = false;
    rec->drawing.clear();
    if (ps) {
        // The window handle itself serves as the device context; DrawTextW casts it back to find
        // the record it writes to.
        ps->hdc = reinterpret_cast<HDC>(w);
        ps->rcPaint = RECT{0, 0, rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top};
    }
    return reinterpret_cast<HDC>(w);
}

BOOL EndPaint(HWND w, const PAINTSTRUCT*) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr) return FALSE;
    // The text is published when the paint ends, so PaintedText shows the last finished paint and
    // not a half-drawn one.
    rec->painted = rec->drawing;
    return TRUE;
}

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT*, UINT) {
    if (text == nullptr) return 0;
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, reinterpret_cast<HWND>(dc));
    if (rec == nullptr) return 0;
    // Pieces are joined in drawing order without a separator: "AB" and then "CD" read back as
    // "ABCD". A negative count means that the text ends at its zero.
    rec->drawing += count < 0 ? std::u16string(text) : std::u16string(text, static_cast<std::size_t>(count));
    return 1;
}

// Text is what the simulation records of a paint, so these drawing calls just answer fixed values.
int FillRect(HDC, const RECT*, HBRUSH) { return 1; }
int SetBkMode(HDC, int) { return 1; }
COLORREF SetTextColor(HDC, COLORREF) { return 0; }
HFONT CreateFontW(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR) {
    // The address of one static object serves as a non-null handle. The calls can share it because
    // DeleteObject does not touch it.
    static int font;
    return reinterpret_cast<HFONT>(&font);
}
// No selection is stored, so the object passed in comes back, and a later call that restores it
// has no effect.
HGDIOBJ SelectObject(HDC, HGDIOBJ object) { return object; }
BOOL DeleteObject(HGDIOBJ) { return TRUE; }
int GetDeviceCaps(HDC, int) { return static_cast<int>(S().systemDpi); }
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    // The 64-bit product cannot overflow. Adding half the denominator away from zero rounds to
    // nearest for a positive denominator: 10 * 120 / 72 is 16.67 and comes out as 1236 / 72 = 17,
    // and -10 gives -17.
    const long long v = static_cast<long long>(number) * numerator;
    return static_cast<int>((v + (v >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

int GetClassNameW(HWND w, LPWSTR buffer, int size) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr || buffer == nullptr || size <= 0) return 0;
    // One place is kept for the terminator, so a longer name is cut: size 4 turns "Button" into
    // "But" and returns 3.
    const std::size_t n = std::min<std::size_t>(rec->className.size(), static_cast<std::size_t>(size - 1));
    std::copy(rec->className.begin(), rec->className.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int GetWindowTextW(HWND w, LPWSTR buffer, int size) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr || buffer == nullptr || size <= 0) return 0;
    // Cut as in GetClassNameW; a result of size - 1 may be a full title or a shortened one.
    const std::size_t n = std::min<std::size_t>(rec->title.size(), static_cast<std::size_t>(size - 1));
    std::copy(rec->title.begin(), rec->title.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

HWND GetForegroundWindow() { return S().foreground; }
BOOL SetForegroundWindow(HWND w) {
    if (!IsWindow(w)) return FALSE;
    S().foreground = w;
    return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, void* param, UINT) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // The first monitor in the list counts as the primary one, whose work area this query is
    // about.
    if (action != SPI_GETWORKAREA || param == nullptr || st.monitors.empty()) return FALSE;
    *static_cast<RECT*>(param) = st.monitors.front().work;
    return TRUE;
}

HMONITOR MonitorFromWindow(HWND w, DWORD) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    if (rec == nullptr || st.monitors.empty()) return nullptr;
    // The monitor with the largest intersection, else the first.
    std::size_t best = 0;
    // Starts below zero so that the first monitor is taken even when the window touches none. The
    // strict comparison keeps the earlier monitor on a tie.
    long long bestArea = -1;
    for (std::size_t i = 0; i < st.monitors.size(); ++i) {
        const RECT& m = st.monitors[i].monitor;
        // Clamped at 0 because the difference is negative without an overlap, and two negative
        // sides would multiply to a positive area.
        const long long wdt =
            std::max<long long>(0, std::min(m.right, rec->rect.right) - std::max(m.left, rec->rect.left));
        const long long hgt =
            std::max<long long>(0, std::min(m.bottom, rec->rect.bottom) - std::max(m.top, rec->rect.top));
        if (wdt * hgt > bestArea) {
            bestArea = wdt * hgt;
            best = i;
        }
    }
    // The handle is the index plus 1, so that the first monitor is not null; GetMonitorInfoW
    // subtracts it again. After SetMonitors an old handle stands for whatever now has that
    // position.
    return reinterpret_cast<HMONITOR>(best + 1);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    const std::size_t i = reinterpret_cast<std::size_t>(monitor);
    if (info == nullptr || i == 0 || i > st.monitors.size()) return FALSE;
    info->rcMonitor = st.monitors[i - 1].monitor;
    info->rcWork = st.monitors[i - 1].work;
    info->dwFlags = i == 1 ? 1u : 0u;
    return TRUE;
}

UINT GetDpiForSystem() { return S().systemDpi; }
UINT GetDpiForWindow(HWND) { return S().systemDpi; }

BOOL PostMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // A null window is allowed and queues a message for the thread. Pump takes such a message out,
    // but DispatchMessageW drops it.
    if (w != nullptr && FindWindow(st, w) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG m;
    FillMessage(&m, w, message, wParam, lParam, st.nowMs);
    st.posted.push_back(m);
    return TRUE;
}

LRESULT SendMessageW(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Bypasses the queue: the procedure has finished when this returns, and messages posted
    // earlier still wait.
    return CallProc(w, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // A flag and not a queued message, so even messages posted after this call come out before
    // WM_QUIT. A second call before retrieval replaces the code.
    st.quitPosted = true;
    st.quitCode = exitCode;
}

UINT_PTR SetTimer(HWND w, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    if (w != nullptr && FindWindow(st, w) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The lower bound also keeps Pump finite: a timer re-armed with period 0 would be due again at
    // once, since pumping does not move the clock.
    UINT elapse = std::min<UINT>(std::max<UINT>(elapseMs, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
    // Window and id together name a timer. Setting it again restarts it with the new period and
    // procedure, and the new seq puts it behind others due at the same time.
    auto existing = std::find_if(st.timers.begin(), st.timers.end(), [w, id](const TimerRec& t) {
        return t.window == w && t.id == id && (w != nullptr || id != 0);
    });
    if (existing != st.timers.end()) {
        existing->elapseMs = elapse;
        existing->proc = proc;
        existing->dueMs = st.nowMs + elapse;
        existing->seq = st.nextTimerSeq++;
        return w != nullptr ? (id != 0 ? id : 1) : id;
    }
    UINT_PTR timerId = id;
    // A new timer without a window does not get the caller's id but a fresh one, which the caller
    // must take from the return value. 0 is skipped because it would read as failure.
    if (w == nullptr) {
        auto taken = [&st](UINT_PTR candidate) {
            return std::any_of(st.timers.begin(), st.timers.end(),
                               [candidate](const TimerRec& t) { return t.window == nullptr && t.id == candidate; });
        };
        do {
            timerId = st.nextThreadTimerId++;
        } while (timerId == 0 || taken(timerId));
    }
    st.timers.push_back(TimerRec{w, timerId, elapse, proc, st.nowMs + elapse, st.nextTimerSeq++});
    if (w == nullptr) return timerId;
    // Id 0 on a window is stored as 0 but answered as 1, because 0 means failure. KillTimer still
    // needs the 0.
    return timerId != 0 ? timerId : 1;
}

BOOL KillTimer(HWND w, UINT_PTR id) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    auto it = std::find_if(st.timers.begin(), st.timers.end(),
                           [w, id](const TimerRec& t) { return t.window == w && t.id == id; });
    if (it == st.timers.end()) {
        SetLastError(ERROR_TIMER_NOT_FOUND);
        return FALSE;
    }
    st.timers.erase(it);
    return TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND filterWindow, UINT filterMin, UINT filterMax, UINT removeMsg) {
    if (msg == nullptr) return FALSE;
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // Peeking does not move the clock, so a timer that is not yet due stays out of reach however
    // often this is called.
    return Retrieve(st, msg, filterWindow, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

// Where a real call would wait, this one jumps the clock to the next matching timer and tries
// again. It answers 0 for WM_QUIT, 1 for other messages and -1 when it has nothing to give.
BOOL GetMessageW(LPMSG msg, HWND filterWindow, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) return -1;
    for (;;) {
        std::uint64_t due = 0;
        std::uint64_t now = 0;
        {
            State& st = S();
            std::lock_guard<std::mutex> g(st.lock);
            if (Retrieve(st, msg, filterWindow, filterMin, filterMax, true)) {
                return msg->message == WM_QUIT ? 0 : 1;
            }
            // Without a matching message or timer the clock could run on without end, so the call
            // gives up and leaves WM_NULL in msg. A filter that shuts out WM_TIMER ends here as
            // well.
            if (!MessageMatches(filterMin, filterMax, WM_TIMER) || !EarliestTimer(st, filterWindow, &due)) {
                FillMessage(msg, nullptr, WM_NULL, 0, 0, st.nowMs);
                return -1;
            }
            now = st.nowMs;
        }
        // Must stay outside the block, as AdvanceClock takes the lock itself.
        if (due > now) win32sim::AdvanceClock(due - now);
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr) return 0;
    // Retrieve puts the procedure given to SetTimer into lParam. It is called directly, so such a
    // timer works without a window, and the window's own procedure does not see the message.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == nullptr) return 0;
    return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

namespace win32sim {

std::uint64_t NowMs() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    return st.nowMs;
}

void AdvanceClock(std::uint64_t ms) {
    {
        State& st = S();
        std::lock_guard<std::mutex> g(st.lock);
        st.nowMs += ms;
    }
    // Moves the clock behind GetTickCount and _time64 by the same amount, so that timers and the
    // time of day stay in step. When the machine's clock is in use, only the timers' time
    // advances.
    if (VirtualClockActive()) AdvanceVirtualClock(static_cast<std::int64_t>(ms));
}

namespace {

// Marks a dispatch from the pump, so pumps nested inside it are not the host's own loop.
class DispatchDepth {
public:
    // Holds the lock just to change the counter, so the dispatch itself runs unlocked. The
    // destructor also runs when a procedure throws, which brings the depth back to its old value.
    explicit DispatchDepth(State& st) : st_(st) {
        std::lock_guard<std::mutex> g(st_.lock);
        ++st_.pumpDepth;
    }
    ~DispatchDepth() {
        std::lock_guard<std::mutex> g(st_.lock);
        --st_.pumpDepth;
    }
    DispatchDepth(const DispatchDepth&) = delete;
    DispatchDepth& operator=(const DispatchDepth&) = delete;

private:
    State& st_;
};

std::size_t Pump(bool* sawQuit) {
    // A window that keeps posting to itself would never let the host go idle; stop it rather than hang a test.
    const std::size_t kRunaway = std::size_t(1) << 22;
    State& st = S();
    std::size_t count = 0;
    MSG m;
    for (;;) {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(st.lock);
            // The hook is copied under the lock and called after it, so it may use the window
            // functions. It runs before each retrieval at depth 0, including the last one that
            // finds nothing: three messages mean four calls.
            if (st.pumpDepth == 0) hook = st.returnToHost;
        }
        if (hook) hook();
        if (count >= kRunaway || !PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) break;
        if (m.message == WM_QUIT) {
            *sawQuit = true;
            break;
        }
        // Lives to the end of the loop body, so it covers the dispatch and is gone before the
        // depth is tested for the hook again.
        DispatchDepth depth(st);
        TranslateMessage(&m);
        DispatchMessageW(&m);
        ++count;
    }
    return count;
}

}  // namespace

std::size_t PumpUntilIdle() {
    bool sawQuit = false;
    // A quit ends the pump early and is consumed by it; the caller learns of it through
    // QuitRequested.
    return Pump(&sawQuit);
}

bool NextTimerDue(std::uint64_t* dueMs) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    std::uint64_t due = 0;
    if (!EarliestTimer(st, nullptr, &due)) return false;
    if (dueMs) *dueMs = due;
    return true;
}

// Steps the clock from one due time to the next, so that timers run at their own time. RunFor(250)
// with a 100 ms timer set just before dispatches it at 100 and 200 and then moves on to 250.
std::size_t RunFor(std::uint64_t ms) {
    const std::uint64_t target = NowMs() + ms;
    std::size_t count = 0;
    for (;;) {
        bool sawQuit = false;
        count += Pump(&sawQuit);
        // After a quit the clock stays where it is, and the rest of the time is not run.
        if (sawQuit) return count;
        std::uint64_t due = 0;
        if (!NextTimerDue(&due) || due > target) break;
        std::uint64_t now = NowMs();
        if (due > now) AdvanceClock(due - now);
    }
    std::uint64_t now = NowMs();
    if (now < target) AdvanceClock(target - now);
    return count + PumpUntilIdle();
}

bool RunUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
    const std::uint64_t deadline = NowMs() + limitMs;
    for (;;) {
        bool sawQuit = false;
        Pump(&sawQuit);
        // Asked when the pump has gone idle and not after each message, so a condition that holds
        // briefly in between can be missed. It comes before the quit test, so success in the same
        // round as a quit counts.
        if (done()) return true;
        if (sawQuit) return false;
        std::uint64_t due = 0;
        // No timer is left before the deadline, so waiting longer would change nothing; the clock
        // is not moved on to the deadline.
        if (!NextTimerDue(&due) || due > deadline) return done();
        std::uint64_t now = NowMs();
        if (due > now) AdvanceClock(due - now);
    }
}

bool QuitRequested(int* exitCode) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // *exitCode is left alone until a WM_QUIT has been removed from the queue; one that is still
    // waiting does not count.
    if (exitCode && st.quitSeen) *exitCode = st.quitSeenCode;
    return st.quitSeen;
}

std::vector<TimerInfo> Timers() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    std::vector<TimerInfo> out;
    for (const TimerRec& t : st.timers)
        out.push_back(TimerInfo{t.window, t.id, t.elapseMs, t.dueMs, t.proc != nullptr});
    return out;
}

std::vector<HWND> Windows() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    std::vector<HWND> out;
    // The map is sorted by handle and handles grow, so the windows come in order of creation, with
    // children, message-only and foreign ones included.
    for (const auto& kv : st.windows) out.push_back(reinterpret_cast<HWND>(kv.first));
    return out;
}

std::size_t PostedMessageCount() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    return st.posted.size();
}

std::u16string WindowClassName(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    return rec ? rec->className : std::u16string();
}

bool IsMessageOnlyWindow(HWND w) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    WindowRec* rec = FindWindow(st, w);
    return rec != nullptr && rec->messageOnly;
}

void FailWindowCreation(const std::u16string& className, int count) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // New rules go to the end, so an earlier rule that fits is used up first.
    st.failures.push_back(CreationFailure{Fold(className), count});
}

void SetReturnToHostHook(std::function<void()> hook) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    // Pump works on its own copy, so replacing the hook from inside the hook takes effect on the
    // next round.
    st.returnToHost = std::move(hook);
}

// Adds a record without class, procedure or creation messages, so messages sent to it get
// DefWindowProcW. A processId of 0 would make it count as a window of this process.
HWND CreateForeignWindow(DWORD processId, const std::u16string& title, const RECT& rect, bool visible) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    HWND w = reinterpret_cast<HWND>(st.nextWindow);
    st.nextWindow += 4;
    WindowRec rec;
    rec.processId = processId;
    rec.title = title;
    rec.rect = rect;
    rec.style = visible ? static_cast<DWORD>(WS_VISIBLE) : 0u;
    rec.z = st.nextZ++;
    st.windows[Key(w)] = rec;
    return w;
}

void SetMonitors(const std::vector<MonitorInfo>& monitors) {
    std::lock_guard<std::mutex> g(S().lock);
    S().monitors = monitors;
}

void SetSystemDpi(UINT dpi) {
    std::lock_guard<std::mutex> g(S().lock);
    S().systemDpi = dpi;
}

std::u16string PaintedText(HWND w) {
    std::lock_guard<std::mutex> g(S().lock);
    WindowRec* rec = FindWindow(S(), w);
    return rec ? rec->painted : std::u16string();
}

// Windows vanish without WM_DESTROY. Handle and atom counters run on, so a handle kept from before
// does not match a window made later. pumpDepth is left alone because a DispatchDepth still on the
// stack will decrement it.
void Reset() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.lock);
    st.nowMs = 0;
    st.returnToHost = nullptr;
    st.classes.clear();
    st.windows.clear();
    st.posted.clear();
    st.timers.clear();
    st.quitPosted = false;
    st.quitCode = 0;
    st.quitSeen = false;
    st.quitSeenCode = 0;
    st.failures.clear();
}

}  // namespace win32sim
