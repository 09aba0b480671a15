// The player's keyboard and stop events on the Windows console.
//
// The Escape key is read from the console's input events, without blocking: a key-down event
// with the Escape virtual key ends playback. GetAsyncKeyState would see the key only with a
// window station and an input desktop (not under a console host on a pseudo-terminal), and it
// sees Escape pressed in any window, not only in the player's console. Standard input that is a
// pipe ends playback when it carries an Escape byte, as on Linux; any other input is not polled.
//
// Ctrl-C, Ctrl-Break, closing the console, log-off and shut-down arrive as console control
// events on a thread of their own; each is noted as the signal it stands for on Linux, and the
// console loop ends as it does for that signal.
#include <windows.h>

#include <atomic>

#include "host/player_host.h"
#include "host/terminal.h"

namespace zumq {

namespace {

// Input modes that make the console deliver each key at once, not echoed and not held back
// until Enter; processed input stays on, so that Ctrl-C arrives as a control event.
constexpr DWORD kLineModes = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;

// The Linux signal numbers the control events stand for.
constexpr int kHangUp = 1, kInterrupt = 2, kQuit = 3, kTerminate = 15;

std::atomic<int> receivedStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

int signalForEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return kInterrupt;
        case CTRL_BREAK_EVENT: return kQuit;
        case CTRL_CLOSE_EVENT: return kHangUp;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: return kTerminate;
        default: return 0;
    }
}

BOOL WINAPI noteControlEvent(DWORD event) {
    const int signal = signalForEvent(event);
    if (signal == 0) return FALSE;
    receivedStopSignal.store(signal);
    // After close, log-off and shut-down the system ends the process as soon as the handler
    // returns; holding the handler lets the main thread fade out and exit first (the system
    // allows a few seconds).
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (;;) Sleep(1000);
    }
    return TRUE;
}

HANDLE consoleHandle(const Terminal& terminal) { return static_cast<HANDLE>(terminal.console); }

// One key pressed, as the POSIX terminal's keys count: 1 for Escape or q, which end the song.
int countKey(const KEY_EVENT_RECORD& key, KeyPresses& presses) {
    const WCHAR typed = key.uChar.UnicodeChar;
    switch (key.wVirtualKeyCode) {
        case VK_ESCAPE: return 1;
        case VK_LEFT: presses.previous += 1; return 0;
        case VK_RIGHT: presses.next += 1; return 0;
        default: break;
    }
    if (typed == L'q') return 1;
    if (typed == L' ') presses.pause += 1;
    if (typed == L'+' || typed == L'=') presses.louder += 1;
    if (typed == L'-') presses.softer += 1;
    return 0;
}

int escapeInConsoleEvents(HANDLE console, int32_t& inputEnded, KeyPresses& presses) {
    int pressed = 0;
    for (;;) {
        // A zero wait does not block; Wine's console on a Unix terminal takes in the keys typed
        // only when its handle is waited on, and the count below would otherwise stay 0.
        WaitForSingleObject(console, 0);
        DWORD waiting = 0;
        if (GetNumberOfConsoleInputEvents(console, &waiting) == 0) {
            inputEnded = 1;
            return pressed;
        }
        if (waiting == 0) return pressed;
        INPUT_RECORD events[64];
        DWORD got = 0;
        if (ReadConsoleInputW(console, events, DWORD(sizeof events / sizeof events[0]), &got) == 0) {
            inputEnded = 1;
            return pressed;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (events[i].EventType != KEY_EVENT || !events[i].Event.KeyEvent.bKeyDown) continue;
            if (countKey(events[i].Event.KeyEvent, presses) != 0) pressed = 1;
        }
    }
}

int escapeInPipe(HANDLE pipe, int32_t& inputEnded) {
    int pressed = 0;
    for (;;) {
        DWORD available = 0;
        if (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
            inputEnded = 1;  // the writer has gone: the end of the input
            return pressed;
        }
        if (available == 0) return pressed;
        uint8_t bytes[256];
        DWORD got = 0;
        const DWORD wanted = available < sizeof bytes ? available : DWORD(sizeof bytes);
        if (ReadFile(pipe, bytes, wanted, &got, nullptr) == 0 || got == 0) {
            inputEnded = 1;
            return pressed;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (bytes[i] == kEscapeByte) pressed = 1;
        }
    }
}

}  // namespace

void catchStopSignals() { SetConsoleCtrlHandler(noteControlEvent, TRUE); }

int stopSignal() { return receivedStopSignal.load(); }

const char* platformHelp() {
    return "Ctrl-C, Ctrl-Break or closing the console end it the same way.\n"
           "Keys come from the console; standard input that is a pipe ends it with an Escape byte.\n"
           "It plays through the default DirectSound device.\n";
}

int enterKeyMode(Terminal& terminal, int inputFd) {
    terminal.console = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE console = consoleHandle(terminal);
    const bool handle = console != nullptr && console != INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    if (handle && GetConsoleMode(console, &mode) != 0) {
        terminal.tty.fd = inputFd;
        terminal.saved = uint32_t(mode);
        if (SetConsoleMode(console, mode & ~kLineModes) != 0) terminal.settingsChanged = 1;
        return 1;
    }
    if (handle && GetFileType(console) == FILE_TYPE_PIPE) terminal.piped.fd = inputFd;
    return 0;
}

int takeKeyboard(Terminal& terminal) { return enterKeyMode(terminal, 0); }

void restoreTerminal(Terminal& terminal) {
    if (terminal.settingsChanged == 0) return;
    SetConsoleMode(consoleHandle(terminal), DWORD(terminal.saved));
    terminal.settingsChanged = 0;
}

void releaseKeyboard(Terminal& terminal) { restoreTerminal(terminal); }

int escapePressed(Terminal& terminal) {
    const HANDLE console = consoleHandle(terminal);
    KeyInput& tty = terminal.tty;
    KeyInput& piped = terminal.piped;
    if (tty.fd >= 0 && tty.inputEnded == 0) return escapeInConsoleEvents(console, tty.inputEnded, tty.scanner.presses);
    if (piped.fd >= 0 && piped.inputEnded == 0) return escapeInPipe(console, piped.inputEnded);
    return 0;
}

// The console's keys counted since the last call (a pipe is read for the Escape key only).
KeyPresses takeKeyPresses(Terminal& terminal) {
    const KeyPresses presses = terminal.tty.scanner.presses;
    terminal.tty.scanner.presses = KeyPresses{};
    return presses;
}

// Windows has no job control to follow.
void followJobControl(const Terminal&) {}

}  // namespace zumq
