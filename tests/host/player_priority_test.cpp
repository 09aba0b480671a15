// The player's two time-critical threads: the feeder, and the sound library's thread, which
// answers the sound server and so must not wait behind other programs either. Where the system
// grants real-time scheduling (the capability, or RLIMIT_RTPRIO), both run SCHED_FIFO and the
// main thread stays at normal priority.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/terminal_child.h"

namespace {

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";

// Whether a thread of this process may take SCHED_FIFO; the player's would be granted the same.
bool realtimeGranted() {
    bool granted = false;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 10;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

struct ThreadInfo {
    int id = 0;
    std::string name;
    int policy = -1;
};

// The threads of a process, from /proc: the name and the scheduling policy (field 41 of stat).
std::vector<ThreadInfo> threadsOf(pid_t pid) {
    std::vector<ThreadInfo> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
        ThreadInfo info;
        info.id = std::stoi(task.path().filename().string());
        std::getline(std::ifstream(task.path() / "comm"), info.name);
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) continue;
        std::istringstream fields(stat.substr(nameEnd + 2));
        std::string field;
        for (int number = 3; fields >> field; ++number)
            if (number == 41) info.policy = std::stoi(field);
        threads.push_back(info);
    }
    return threads;
}

struct Player : zumq_test::TerminalChild {
    Player() {
        const pid_t child = fork();
        if (child == 0) {
            inChild();
            dup2(slave, 0);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        adopt(child);
    }
};

TEST(PlayerPriority, TheFeederAndTheLibrarysThreadRunRealTimeWhereTheSystemAllowsIt) {
    if (!realtimeGranted()) GTEST_SKIP() << "this system grants no real-time scheduling";
    Player player;
    // The library's thread asks on its first call for sound, soon after the output opens.
    // The feeder is the one other thread of the embedded song's player; a heavy song's track
    // thread would take the feeder's priority too.
    bool libraryRealtime = false, feederRealtime = false, mainRealtime = false;
    auto look = [&] {
        libraryRealtime = feederRealtime = mainRealtime = false;
        for (const ThreadInfo& thread : threadsOf(player.pid)) {
            if (thread.policy != SCHED_FIFO) continue;
            if (thread.name.rfind("SDLAudio", 0) == 0) libraryRealtime = true;
            else if (thread.id == player.pid) mainRealtime = true;
            else feederRealtime = true;
        }
        return libraryRealtime && feederRealtime;
    };
    player.collectUntil(look, 5000);
    EXPECT_TRUE(libraryRealtime);
    EXPECT_TRUE(feederRealtime);
    EXPECT_FALSE(mainRealtime);
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    EXPECT_EQ(player.errors, "");
}

}  // namespace
