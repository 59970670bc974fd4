#include "cli/system/EndSessionWindowWin32.h"

#include <thread>

#include <windows.h>

namespace {

// The class name a test (or a tool) may look the window up by.
constexpr wchar_t ClassName[] = L"PX80FlashEndSession";

LRESULT CALLBACK EndSessionProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
    switch (Message) {
    case WM_QUERYENDSESSION:
        // The session may end; the downloads are aborted once it does.
        return TRUE;
    case WM_ENDSESSION:
        // The session ends when every program has returned from this message.
        if (WParam)
            EndSessionsNow();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(Window, Message, WParam, LParam);
    }
}

} // namespace

struct TEndSessionWindow::TState {
    HANDLE Ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND Window = nullptr;
    std::thread Thread;
};

TEndSessionWindow::TEndSessionWindow() : FState(std::make_unique<TState>()) {
    if (!FState->Ready)
        return;
    TState& State = *FState;
    try {
        State.Thread = std::thread([&State] {
            HINSTANCE Instance = GetModuleHandleW(nullptr);
            WNDCLASSW Class{};
            Class.lpfnWndProc = EndSessionProc;
            Class.hInstance = Instance;
            Class.lpszClassName = ClassName;
            // Registered once a process: a second registration fails, harmlessly.
            RegisterClassW(&Class);
            // Top-level (not message-only), or the broadcast of the session's end misses it;
            // never shown.
            State.Window = CreateWindowExW(0, ClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                           nullptr, Instance, nullptr);
            SetEvent(State.Ready);
            if (!State.Window)
                return;
            MSG Message;
            while (GetMessageW(&Message, nullptr, 0, 0) > 0)
                DispatchMessageW(&Message);
        });
    } catch (...) {
        CloseHandle(FState->Ready);
        FState->Ready = nullptr;
        return;
    }
    WaitForSingleObject(FState->Ready, INFINITE);
}

TEndSessionWindow::~TEndSessionWindow() {
    if (FState->Window)
        PostMessageW(FState->Window, WM_CLOSE, 0, 0);
    if (FState->Thread.joinable())
        FState->Thread.join();
    if (FState->Ready)
        CloseHandle(FState->Ready);
}
