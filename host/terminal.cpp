#include "host/terminal.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zumq {

namespace {

// What the job-control handlers read. A handler may run on any thread, so it sees only settings
// fixed before the handlers were installed, and whether key mode is still on.
struct JobControlTerminal {
    int fd = -1;
    termios saved{};
    termios keys{};
    std::atomic<int32_t> keyMode{0};
};
JobControlTerminal jobTerminal;
static_assert(std::atomic<int32_t>::is_always_lock_free);

// A process in the background that changes the terminal is stopped for it (SIGTTOU).
bool inForeground() { return tcgetpgrp(jobTerminal.fd) == getpgrp(); }

void takeKeyModeAgain(int) {
    const int savedErrno = errno;
    if (jobTerminal.keyMode.load() != 0 && inForeground()) tcsetattr(jobTerminal.fd, TCSANOW, &jobTerminal.keys);
    errno = savedErrno;
}

void installHandler(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// Stops the way the default action would, so that a process group that nobody could continue
// (an orphaned one) is not stopped, and key mode comes back if it is not.
void stopWithShellSettings(int) {
    const int savedErrno = errno;
    if (jobTerminal.keyMode.load() != 0 && inForeground()) tcsetattr(jobTerminal.fd, TCSANOW, &jobTerminal.saved);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued (SIGCONT has already taken key mode), or never stopped.
    installHandler(SIGTSTP, stopWithShellSettings);
    takeKeyModeAgain(SIGCONT);
    errno = savedErrno;
}

}  // namespace

void followJobControl(const Terminal& terminal) {
    if (terminal.settingsChanged == 0) return;
    jobTerminal.keyMode.store(0);
    jobTerminal.fd = terminal.fd;
    jobTerminal.saved = terminal.saved;
    jobTerminal.keys = terminal.keys;
    installHandler(SIGCONT, takeKeyModeAgain);
    installHandler(SIGTSTP, stopWithShellSettings);
    jobTerminal.keyMode.store(1);
}

int Terminal::enterKeyMode(int inputFd) {
    fd = inputFd;
    inputEnded = 0;
    scanner = KeyScanner{};
    isTerminal = isatty(fd) ? 1 : 0;
    if (isTerminal == 0) return 0;
    if (tcgetattr(fd, &saved) != 0) return 1;
    keys = saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // TCSANOW keeps keys already typed: an Escape pressed during start-up still counts.
    if (tcsetattr(fd, TCSANOW, &keys) == 0) settingsChanged = 1;
    return 1;
}

void Terminal::restore() {
    if (settingsChanged == 0) return;
    if (jobTerminal.fd == fd) jobTerminal.keyMode.store(0);
    tcsetattr(fd, TCSANOW, &saved);
    settingsChanged = 0;
}

KeyPresses Terminal::takeKeyPresses() {
    const KeyPresses presses = scanner.presses;
    scanner.presses = KeyPresses{};
    return presses;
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
