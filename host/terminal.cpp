#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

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
    jobTerminal.fd = terminal.tty.fd;
    jobTerminal.saved = terminal.saved;
    jobTerminal.keys = terminal.keys;
    installHandler(SIGCONT, takeKeyModeAgain);
    installHandler(SIGTSTP, stopWithShellSettings);
    jobTerminal.keyMode.store(1);
}

namespace {

constexpr int kMostReadsPerPoll = 16;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads what waits on one input without blocking and hands it to the input's scanner; 1 when that
// makes a lone Escape. A poll that finds nothing lets a pending Escape's wait run out; the end of
// the input makes a pending Escape the key at once.
int pollKeys(KeyInput& input) {
    if (input.fd < 0 || input.inputEnded != 0) return 0;
    int pressed = 0;
    // Until nothing waits, so that an end of input right after an Escape is seen with it; a few
    // reads at most, so that input that never pauses cannot hold the console loop.
    for (int reads = 0; reads < kMostReadsPerPoll; ++reads) {
        pollfd waiting{input.fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, 0);
        if (ready <= 0) return pressed | keysIdle(input.scanner, nowMs());
        if ((waiting.revents & POLLNVAL) != 0) {
            input.inputEnded = 1;
            return pressed | keysEnded(input.scanner);
        }
        uint8_t bytes[256];
        const ssize_t got = read(input.fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) return pressed;
        // Readable with nothing to read: the end of a file or pipe, or a terminal hung up.
        if (got <= 0) {
            input.inputEnded = 1;
            return pressed | keysEnded(input.scanner);
        }
        pressed |= feedKeys(input.scanner, bytes, size_t(got), nowMs());
    }
    return pressed;
}

}  // namespace

int enterKeyMode(Terminal& terminal, int inputFd) {
    if (isatty(inputFd) == 0) {
        terminal.piped = KeyInput{};
        terminal.piped.fd = inputFd;
        return 0;
    }
    terminal.tty = KeyInput{};
    terminal.tty.fd = inputFd;
    if (tcgetattr(inputFd, &terminal.saved) != 0) return 1;
    termios& keys = terminal.keys;
    keys = terminal.saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    // TCSANOW keeps keys already typed: an Escape pressed during start-up still counts.
    if (tcsetattr(inputFd, TCSANOW, &keys) == 0) terminal.settingsChanged = 1;
    return 1;
}

int takeKeyboard(Terminal& terminal) {
    // Asked before anything else opens a descriptor: a closed standard input is never polled.
    const bool inputOpen = fcntl(STDIN_FILENO, F_GETFD) != -1;
    if (inputOpen && enterKeyMode(terminal, STDIN_FILENO) == 1) return 1;
    const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (controlling < 0) return 0;
    // A player started in the background leaves the terminal to the foreground job: changing its
    // settings would stop the player, and the keys typed there are not meant for it.
    if (isatty(controlling) == 0 || tcgetpgrp(controlling) != getpgrp()) {
        close(controlling);
        return 0;
    }
    enterKeyMode(terminal, controlling);
    terminal.tty.opened = 1;
    return 1;
}

void restoreTerminal(Terminal& terminal) {
    if (terminal.settingsChanged == 0) return;
    if (jobTerminal.fd == terminal.tty.fd) jobTerminal.keyMode.store(0);
    tcsetattr(terminal.tty.fd, TCSANOW, &terminal.saved);
    terminal.settingsChanged = 0;
}

void releaseKeyboard(Terminal& terminal) {
    restoreTerminal(terminal);
    if (terminal.tty.opened != 0) close(terminal.tty.fd);
    terminal.tty = KeyInput{};
    terminal.piped = KeyInput{};
}

KeyPresses takeKeyPresses(Terminal& terminal) {
    KeyPresses all;
    for (KeyInput* input : {&terminal.tty, &terminal.piped}) {
        const KeyPresses& presses = input->scanner.presses;
        all.pause += presses.pause;
        all.previous += presses.previous;
        all.next += presses.next;
        all.louder += presses.louder;
        all.softer += presses.softer;
        input->scanner.presses = KeyPresses{};
    }
    return all;
}

int escapePressed(Terminal& terminal) {
    const int fromTerminal = pollKeys(terminal.tty);
    const int fromPipe = pollKeys(terminal.piped);
    return fromTerminal | fromPipe;
}

}  // namespace zumq
