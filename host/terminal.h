#pragma once
// Terminal: the player's keyboard. A terminal on standard input is put into non-canonical,
// no-echo mode so that single key presses can be read at once, and polled without blocking for
// the Escape key. Input that is not a terminal (a pipe, a file) ends playback when it carries an
// Escape byte; once it reaches its end it is no longer polled. Key mode can follow job control:
// Ctrl-Z gives the shell its settings back, and the player takes key mode again when it is
// continued in the foreground.

#if !defined(_WIN32)
#include <termios.h>
#endif

#include <cstdint>

#include "host/key_scanner.h"

namespace zumq {

struct Terminal {
    int fd = -1;
    int32_t isTerminal = 0;
    int32_t settingsChanged = 0;  // saved holds the settings to put back
#if defined(_WIN32)
    // The console's input handle and its mode before key mode (see host/windows_console.cpp).
    void* console = nullptr;
    uint32_t saved = 0;
#else
    termios saved{};
    termios keys{};               // key mode, while settingsChanged
#endif
    int32_t inputEnded = 0;       // end of input or an unreadable input: polling stops
    KeyScanner scanner;

    // Takes fd as the keyboard; on a terminal saves its settings and switches echo and
    // canonical mode off, keeping the signal keys. Returns 1 when fd is a terminal.
    int enterKeyMode(int inputFd);
    // Puts the saved settings back; harmless when nothing was changed or already restored.
    // Job control no longer touches the terminal afterwards.
    void restore();
    // Reads whatever input is waiting, without blocking; 1 if the Escape key was among it.
    int escapePressed();
};

// From here on, until terminal.restore(): SIGTSTP (Ctrl-Z) puts the saved settings back before the
// player stops, and SIGCONT takes key mode again when the player is the terminal's foreground. One
// terminal at a time follows job control; nothing happens unless key mode is on.
void followJobControl(const Terminal& terminal);

}  // namespace zumq
