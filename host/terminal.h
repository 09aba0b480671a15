#pragma once
// Terminal: the player's keyboard. The terminal (standard input when it is one, otherwise the
// controlling terminal, as pagers do) is put into non-canonical, no-echo mode so that single key
// presses can be read at once, and polled without blocking for the Escape key. Standard input that
// is not a terminal (a pipe, a file) is polled for the Escape key too, by the same rule; once it
// reaches its end it is no longer polled. Only descriptors that were open when the keyboard was
// taken are polled: with standard input closed, descriptor 0 may later belong to a library. Key
// mode can follow job control: Ctrl-Z gives the shell its settings back, and the player takes key
// mode again when it is continued in the foreground.

#if !defined(_WIN32)
#include <termios.h>
#endif

#include <cstdint>

#include "host/key_scanner.h"

namespace zumq {

// One source of keys.
struct KeyInput {
    int fd = -1;                  // -1: none
    int32_t opened = 0;           // opened by the keyboard itself, and closed by release
    int32_t inputEnded = 0;       // end of input or an unreadable input: polling stops
    KeyScanner scanner;
};

struct Terminal {
    KeyInput tty;                 // a terminal, in key mode while settingsChanged
    KeyInput piped;               // standard input that is not a terminal
    int32_t settingsChanged = 0;  // saved holds the settings to put back
#if defined(_WIN32)
    // The console's input handle and its mode before key mode (see host/windows_console.cpp).
    void* console = nullptr;
    uint32_t saved = 0;
#else
    termios saved{};
    termios keys{};               // key mode, while settingsChanged
#endif
};

// Takes inputFd as the keyboard: a terminal is put into key mode (its settings saved, echo and
// canonical mode off, the signal keys kept), anything else is polled as piped input. Returns 1
// when inputFd is a terminal.
int enterKeyMode(Terminal& terminal, int inputFd);
// The player's keyboard: standard input if it is open, and when that is not a terminal, the
// controlling terminal as well, if the player is in its foreground. Returns 1 with a terminal.
int takeKeyboard(Terminal& terminal);
// Puts the saved settings back; harmless when nothing was changed or already restored. Job
// control no longer touches the terminal afterwards.
void restoreTerminal(Terminal& terminal);
// Restores the terminal and closes what takeKeyboard opened.
void releaseKeyboard(Terminal& terminal);
// Reads whatever input is waiting, without blocking; 1 if the Escape key (or q) was among it, or
// an Escape read earlier has now waited kLoneEscapeMs with nothing after it.
int escapePressed(Terminal& terminal);
// The player's other keys read since the last call, from both inputs.
KeyPresses takeKeyPresses(Terminal& terminal);

// From here on, until restoreTerminal(terminal): SIGTSTP (Ctrl-Z) puts the saved settings back before the
// player stops, and SIGCONT takes key mode again when the player is the terminal's foreground. One
// terminal at a time follows job control; nothing happens unless key mode is on.
void followJobControl(const Terminal& terminal);

}  // namespace zumq
