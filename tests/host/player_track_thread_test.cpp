// The player's second track thread: the measure of idle cores from the system's counters, the
// choice it makes with its margin, and the choice of ZUMQ_PLAYER_TRACK_THREAD. That the sound is
// the same with the thread is the end-to-end test's (PlayerEndToEnd).
#include "host/player_track_thread.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/usable_cores.h"
#include "host/idle_cores.h"

namespace zumq {
namespace {

TEST(PlayerTrackThread, IdleCoresAreTheIdleShareOfTheCoresCounted) {
    struct Case {
        CoreTimes before, after;
        double idle;
        const char* why;
    };
    const Case kCases[] = {
        {{100, 1000, 4}, {600, 2000, 4}, 2.0, "half of 1000 ticks over four cores: two cores' worth"},
        {{0, 0, 2}, {1000, 1000, 2}, 2.0, "all idle: every core"},
        {{500, 1000, 2}, {500, 3000, 2}, 0.0, "none idle"},
        {{0, 0, 2}, {900, 800, 2}, 2.0, "more idle than all (counters read apart): at most every core"},
        {{0, 0, 0}, {500, 1000, 0}, 0.0, "the counters could not be read"},
        {{0, 0, 4}, {500, 1000, 2}, 0.0, "the cores counted changed between the readings"},
        {{500, 1000, 4}, {500, 1000, 4}, 0.0, "no time passed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_DOUBLE_EQ(idleCoresBetween(c.before, c.after), c.idle);
    }
}

// A container's /proc/stat may number its cores apart from the mask, and is then counted whole;
// elsewhere the cores counted are exactly the mask's.
TEST(PlayerTrackThread, TheCountersAreThoseOfTheCoresTheProcessMayRunOn) {
    const CoreTimes times = readCoreTimes();
    EXPECT_GE(times.cores, 1);
    EXPECT_GT(times.total, 0u);
    EXPECT_LE(times.idle, times.total);
    if (times.cores != usableCoreCount()) std::printf("cores counted %d, in the mask %d\n", times.cores, usableCoreCount());
}

TEST(PlayerTrackThread, TakenIntoUseForAHeavySongWithACoreAndAHalfIdleSetAsideBelowOneOrWhenLight) {
    struct Case {
        bool inUse;
        double idle, feederShare;
        bool wanted;
    };
    constexpr Case kCases[] = {
        {false, 1.49, 0.5, false}, {false, 1.5, 0.2, true},  {false, 6.0, 0.35, true},
        {false, 6.0, 0.19, false}, {false, 6.0, 0.02, false}, {true, 1.2, 0.15, true},
        {true, 1.0, 0.1, true},    {true, 0.99, 0.5, false}, {true, 6.0, 0.09, false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(trackThreadWanted(c.inUse, c.idle, c.feederShare), c.wanted)
            << c.inUse << " " << c.idle << " " << c.feederShare;
}

TEST(PlayerTrackThread, TheEnvironmentForcesTheChoice) {
    struct Case {
        const char* value;
        TrackThreadChoice choice;
    };
    const Case kCases[] = {
        {nullptr, TrackThreadChoice::WhenIdle},
        {"0", TrackThreadChoice::Never},
        {"1", TrackThreadChoice::Always},
        {"2", TrackThreadChoice::WhenIdle},
        {"", TrackThreadChoice::WhenIdle},
    };
    for (const Case& c : kCases) {
        if (c.value) setenv("ZUMQ_PLAYER_TRACK_THREAD", c.value, 1);
        else unsetenv("ZUMQ_PLAYER_TRACK_THREAD");
        EXPECT_EQ(trackThreadChoice(), c.choice) << (c.value ? c.value : "unset");
    }
    unsetenv("ZUMQ_PLAYER_TRACK_THREAD");
}

}  // namespace
}  // namespace zumq
