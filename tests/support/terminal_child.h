#pragma once
// Test support: a child process with a pseudo-terminal for its console and a pipe for its standard
// error; what it prints is collected while the test waits. The test forks; the child sets itself
// up with inChild, the parent goes on with adopt.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace zumq_test {

inline bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct TerminalChild {
    using Clock = std::chrono::steady_clock;

    int master = -1, slave = -1, errorRead = -1, errorWrite = -1;
    pid_t pid = -1;   // the child this test waits for
    int status = -1;  // its wait status once it has ended
    termios before{};
    std::string console, errors;

    TerminalChild() {
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        tcgetattr(slave, &before);
        int errorPipe[2];
        if (pipe(errorPipe) == 0) {
            errorRead = errorPipe[0];
            errorWrite = errorPipe[1];
        }
    }
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;
    ~TerminalChild() {
        if (status == -1 && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (const int fd : {master, slave, errorRead, errorWrite})
            if (fd >= 0) close(fd);
    }

    // In the forked child: a session of its own, the terminal as its controlling terminal (unless
    // it is to have none) and its standard output, the pipe as its standard error.
    void inChild(bool controllingTerminal = true) const {
        setsid();
        if (controllingTerminal) ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 1);
        dup2(errorWrite, 2);
    }
    // In the parent, after the fork.
    void adopt(pid_t child) {
        pid = child;
        close(errorWrite);
        errorWrite = -1;
    }

    void type(const std::string& keys) const {
        if (write(master, keys.data(), keys.size()) < 0) std::perror("typing");
    }
    // Collects what the child printed so far, waiting at most ms for something new.
    void drain(int ms) {
        pollfd fds[2] = {{master, POLLIN, 0}, {errorRead, POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0) return;
        char bytes[4096];
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got > 0) console.append(bytes, size_t(got));
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t got = read(errorRead, bytes, sizeof bytes);
            if (got > 0) errors.append(bytes, size_t(got));
        }
    }
    void collectFor(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) drain(10);
    }
    // Collects output until the condition holds, at most ms; whether it held.
    template <typename Condition>
    bool collectUntil(Condition condition, int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!condition() && Clock::now() < end) drain(10);
        return condition();
    }
    bool running() {
        if (status != -1) return false;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        status = -1;
        return true;
    }
    // Waits for the exit and returns the exit code, or -1 after a timeout or a death by signal.
    int waitForExit(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (running() && Clock::now() < end) drain(10);
        if (status == -1) return -1;
        for (int i = 0; i < 5; ++i) drain(5);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool terminalRestored() const {
        termios after{};
        tcgetattr(slave, &after);
        return sameSettings(before, after);
    }
    bool inKeyMode() const {
        termios now{};
        tcgetattr(slave, &now);
        return (now.c_lflag & (ICANON | ECHO)) == 0;
    }
};

}  // namespace zumq_test
