#include "host/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zumq {

int Terminal::enterKeyMode(int inputFd) {
    fd = inputFd;
    inputEnded = 0;
    scanner = KeyScanner{};
    isTerminal = isatty(fd) ? 1 : 0;
    if (isTerminal == 0) return 0;
    if (tcgetattr(fd, &saved) != 0) return 1;
    termios keys = saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // TCSANOW keeps keys already typed: an Escape pressed during start-up still counts.
    if (tcsetattr(fd, TCSANOW, &keys) == 0) settingsChanged = 1;
    return 1;
}

void Terminal::restore() {
    if (settingsChanged == 0) return;
    tcsetattr(fd, TCSANOW, &saved);
    settingsChanged = 0;
}

int Terminal::escapePressed() {
    if (fd < 0 || inputEnded != 0) return 0;
    int pressed = 0;
    for (;;) {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 0);
        if (ready <= 0) return pressed;
        if ((waiting.revents & POLLNVAL) != 0) {
            inputEnded = 1;
            return pressed;
        }
        uint8_t bytes[256];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return pressed;
            inputEnded = 1;
            return pressed;
        }
        // Readable with nothing to read: the end of a file or pipe, or a terminal hung up.
        if (got == 0) {
            inputEnded = 1;
            return pressed;
        }
        const size_t count = size_t(got);
        if (isTerminal != 0) {
            if (scanner.feed(bytes, count) != 0) pressed = 1;
        } else if (std::memchr(bytes, kEscapeByte, count) != nullptr) {
            pressed = 1;
        }
        if (count < sizeof bytes) return pressed;
    }
}

}  // namespace zumq
