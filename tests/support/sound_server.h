#pragma once
// Test support: a sound server of the test's own (PulseAudio, or PipeWire with its PulseAudio
// service), whose only sink is a pipe that the test reads as the sound card would, so that the capture holds the exact bytes the server played; and
// the player run against it on a pseudo-terminal, as an unprivileged user when the test runs as
// root. Every process is ended by its id.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_child.h"

namespace zumq_test {

using SupportClock = std::chrono::steady_clock;

constexpr uid_t kNobody = 65534;
constexpr int kFrameBytes = 4;

// Waits for a child by its id, at most ms; whether it has ended (status filled in).
inline bool waitForChild(pid_t pid, int ms, int* status) {
    const auto end = SupportClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid || done < 0) return true;
        if (SupportClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a child by its id: asks with signal, then kills it if it has not gone within a second.
inline void endChild(pid_t pid, int signal) {
    if (pid <= 0) return;
    int status = 0;
    kill(pid, signal);
    if (!waitForChild(pid, 1000, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

inline bool writeText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    return chmod(path.c_str(), mode) == 0;
}

// A child process of the server's, its output to a log file in the scratch folder.
inline pid_t startDaemon(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                         const std::string& log) {
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_RDONLY);
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(quiet, 0);
        dup2(logFile, 1);
        dup2(logFile, 2);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

enum class ServerKind { PulseAudio, PipeWire };

struct SoundServer {
    ServerKind kind = ServerKind::PulseAudio;
    std::string dir;        // the scratch folder, removed at the end
    std::string runtime;    // the server's own, which it keeps private
    std::string shared;     // what the player reaches: the socket, the sink's pipe, a home
    std::vector<pid_t> pids;  // the server's processes, in the order they were started
    int sink = -1;          // the reading end of the pipe sink
    std::thread reader;
    std::mutex captureLock;
    std::vector<uint8_t> capture;           // guarded by captureLock
    // When each read from the sink ended, and the capture's size then; guarded by captureLock.
    struct SinkRead {
        SupportClock::time_point at;
        size_t bytes = 0;
    };
    std::vector<SinkRead> reads;
    std::atomic<int64_t> soundingFrames{0};  // frames of the capture that are not silent
    std::string failure;

    explicit SoundServer(ServerKind serverKind = ServerKind::PulseAudio) : kind(serverKind) {}

    // Starts the server with only a pipe sink at 44100 Hz s16le stereo, timed by the system clock
    // as a card would be, and the PulseAudio protocol without authentication on a socket in
    // shared; then reads the sink.
    bool start() {
        char pattern[] = "/tmp/zumq-server-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return fail("no scratch folder");
        dir = pattern;
        runtime = dir + "/runtime";
        shared = dir + "/shared";
        mkdir(runtime.c_str(), 0700);
        mkdir(shared.c_str(), 0755);
        chmod(dir.c_str(), 0755);
        chmod(shared.c_str(), 0755);
        // A cookie the player can read; the server asks for none.
        writeText(shared + "/cookie", std::string(256, '\0'), 0644);
        if (!(kind == ServerKind::PulseAudio ? startPulseAudio() : startPipeWire())) return false;
        sink = open((shared + "/sink").c_str(), O_RDONLY | O_CLOEXEC);
        if (sink < 0) return fail("cannot open the pipe sink");
        reader = std::thread([this] { readSink(); });
        return true;
    }
    bool fail(const std::string& why) {
        failure = why;
        return false;
    }

    bool startPulseAudio() {
        const std::string script = dir + "/server.pa";
        writeText(script,
                  "load-module module-pipe-sink file=" + shared + "/sink sink_name=capture format=s16le rate=44100"
                  " channels=2 use_system_clock_for_timing=yes\n"
                  "load-module module-native-protocol-unix socket=" + shared + "/native auth-anonymous=1\n"
                  "set-default-sink capture\n",
                  0644);
        pids.push_back(startDaemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                    "--log-target=stderr", "-F", script},
                                   {"HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime, "PULSE_RUNTIME_PATH=" + runtime,
                                    "PULSE_STATE_PATH=" + runtime},
                                   dir + "/pulseaudio.log"));
        return awaitReady("pulseaudio");
    }

    // PipeWire, its session manager and its PulseAudio service, with a session bus of their own
    // (the session manager will not run without one) and the session manager's Bluetooth part,
    // which wants the system's login service, left out.
    bool startPipeWire() {
        const std::string config = dir + "/config";
        for (const char* folder : {"", "/pipewire", "/pipewire/pipewire.conf.d", "/pipewire/pipewire-pulse.conf.d",
                                   "/wireplumber", "/wireplumber/bluetooth.lua.d"})
            mkdir((config + folder).c_str(), 0700);
        writeText(config + "/pipewire/pipewire.conf.d/sink.conf",
                  "context.properties = { default.clock.rate = 44100 }\n"
                  "context.modules = [ { name = libpipewire-module-pipe-tunnel args = { tunnel.mode = sink"
                  " pipe.filename = \"" + shared + "/sink\" audio.format = S16LE audio.rate = 44100"
                  " audio.channels = 2 audio.position = [ FL FR ] stream.props = { node.name = capture } } } ]\n",
                  0600);
        writeText(config + "/pipewire/pipewire-pulse.conf.d/socket.conf",
                  "pulse.properties = { server.address = [ \"unix:" + shared + "/native\" ] }\n", 0600);
        for (const char* script : {"00-functions.lua", "30-bluez-monitor.lua", "50-bluez-config.lua", "90-enable-all.lua"})
            writeText(config + "/wireplumber/bluetooth.lua.d/" + script, "-- left out\n", 0600);
        const std::string bus = "unix:path=" + runtime + "/bus";
        const std::vector<std::string> environment{"HOME=" + runtime, "XDG_RUNTIME_DIR=" + runtime,
                                                   "XDG_CONFIG_HOME=" + config, "DBUS_SESSION_BUS_ADDRESS=" + bus};
        pids.push_back(startDaemon({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, environment,
                                   dir + "/dbus.log"));
        if (!awaitPath(runtime + "/bus", "dbus-daemon")) return false;
        pids.push_back(startDaemon({"pipewire"}, environment, dir + "/pipewire.log"));
        if (!awaitPath(runtime + "/pipewire-0", "pipewire")) return false;
        pids.push_back(startDaemon({"wireplumber"}, environment, dir + "/wireplumber.log"));
        pids.push_back(startDaemon({"pipewire-pulse"}, environment, dir + "/pipewire-pulse.log"));
        if (!awaitReady("pipewire")) return false;
        // The session manager links streams to the default sink once it has chosen one.
        const auto end = SupportClock::now() + std::chrono::seconds(20);
        while (pactlPrints({"get-default-sink"}) != "capture\n") {
            if (SupportClock::now() > end) return fail("the session manager chose no default sink within 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    bool anyExited() {
        for (pid_t& pid : pids) {
            int status = 0;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
        }
        return false;
    }
    bool awaitPath(const std::string& path, const std::string& what) {
        const auto end = SupportClock::now() + std::chrono::seconds(20);
        struct stat info {};
        while (stat(path.c_str(), &info) != 0) {
            if (anyExited()) return fail(what + " exited at start (is it installed?); logs in " + dir);
            if (SupportClock::now() > end) return fail(what + " did not start within 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    bool awaitReady(const std::string& what) {
        return awaitPath(shared + "/native", what) && awaitPath(shared + "/sink", what);
    }

    void readSink() {
        uint8_t bytes[16384];
        for (;;) {
            const ssize_t got = read(sink, bytes, sizeof bytes);
            if (got <= 0) return;
            int64_t sounding = 0;
            std::lock_guard<std::mutex> hold(captureLock);
            const size_t before = capture.size();
            capture.insert(capture.end(), bytes, bytes + got);
            reads.push_back({SupportClock::now(), capture.size()});
            for (size_t frame = before / kFrameBytes; (frame + 1) * kFrameBytes <= capture.size(); ++frame) {
                const uint8_t* f = capture.data() + frame * kFrameBytes;
                if ((f[0] | f[1] | f[2] | f[3]) != 0) sounding += 1;
            }
            soundingFrames += sounding;
        }
    }

    std::string address() const { return "unix:" + shared + "/native"; }

    // Runs pactl against the server; its exit code and what it printed.
    int pactl(const std::vector<std::string>& arguments, std::string* printed = nullptr) const {
        int output[2];
        if (pipe(output) != 0) return -1;
        const pid_t child = fork();
        if (child == 0) {
            dup2(output[1], 1);
            close(output[0]);
            setenv("PULSE_SERVER", address().c_str(), 1);
            setenv("PULSE_COOKIE", (shared + "/cookie").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>("pactl")};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp("pactl", argv.data());
            _exit(127);
        }
        close(output[1]);
        std::string text;
        char bytes[1024];
        for (ssize_t got; (got = read(output[0], bytes, sizeof bytes)) > 0;) text.append(bytes, size_t(got));
        close(output[0]);
        if (printed != nullptr) *printed = text;
        int status = 0;
        if (!waitForChild(child, 10000, &status)) {
            endChild(child, SIGKILL);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string pactlPrints(const std::vector<std::string>& arguments) const {
        std::string printed;
        return pactl(arguments, &printed) == 0 ? printed : "";
    }

    // Kills the server as a crash would; the pipe sink stays readable to its end.
    void killServer() {
        for (pid_t& pid : pids) {
            endChild(pid, SIGKILL);
            pid = -1;
        }
    }

    // Ends the server and the reader; the capture is complete afterwards.
    void stop() {
        for (auto pid = pids.rbegin(); pid != pids.rend(); ++pid) {
            endChild(*pid, SIGTERM);
            *pid = -1;
        }
        if (sink >= 0) {
            // The server held the pipe's other end: with it gone, the reader sees the end.
            if (reader.joinable()) reader.join();
            close(sink);
            sink = -1;
        }
    }

    ~SoundServer() {
        stop();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
};

// The player on a pseudo-terminal against a sound server, as an unprivileged user (nobody) when
// the test runs as root.
struct ServerPlayer : TerminalChild {
    ServerPlayer(const std::string& program, const SoundServer& server, const std::vector<std::string>& arguments = {}) {
        const pid_t child = fork();
        if (child == 0) {
            inChild();
            dup2(slave, 0);
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
            setenv("PULSE_SERVER", server.address().c_str(), 1);
            setenv("PULSE_COOKIE", (server.shared + "/cookie").c_str(), 1);
            setenv("HOME", server.shared.c_str(), 1);
            unsetenv("XDG_RUNTIME_DIR");
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                _exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        adopt(child);
    }
};

}  // namespace zumq_test
