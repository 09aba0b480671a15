// Choosing the output: --list-devices names what the sound server offers, --device plays on the
// one named, and a name nobody offers is the one-line failure to open the output.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/sound_server.h"

namespace zumq {
namespace {

using zumq_test::ServerPlayer;
using zumq_test::SoundServer;

// Runs the built player as separate processes against a test sound server that has two sinks, its
// own capture sink and a null sink. The listing run comes first because its output supplies the
// capture sink's name for the third run. The runs share the server's count of sounding frames, so
// the silent run on the null sink must come before the audible one.
const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
constexpr int64_t kSecondOfFrames = 44100;

TEST(PlayerDevices, ListsTheServersSinksAndPlaysOnTheOneNamed) {
    SoundServer server;
    ASSERT_TRUE(server.start()) << server.failure;
    // A second sink that plays nowhere, beside the capture the test reads.
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=elsewhere",
                            "sink_properties=device.description=Elsewhere"}),
              0);

    ServerPlayer list(kPlayer, server, {"--list-devices"});
    ASSERT_EQ(list.waitForExit(10000), 0) << list.errors;
    EXPECT_NE(list.console.find("Elsewhere\r\n"), std::string::npos) << list.console;
    const size_t firstEnd = list.console.find("\r\n");
    ASSERT_NE(firstEnd, std::string::npos);
    // The list may give the two sinks in either order, so the capture is whichever line is not
    // Elsewhere. If Elsewhere comes first, firstEnd is 9, the other name starts at 11, and its
    // length is the next line end minus 11.
    const std::string capture = list.console.substr(0, firstEnd) == "Elsewhere"
                                    ? list.console.substr(firstEnd + 2, list.console.find("\r\n", firstEnd + 2) - firstEnd - 2)
                                    : list.console.substr(0, firstEnd);

    {
        SCOPED_TRACE("the null sink: nothing reaches the capture");
        ServerPlayer player(kPlayer, server, {"--device", "Elsewhere"});
        ASSERT_TRUE(player.collectUntil([&] { return player.console.find(":") != std::string::npos; }, 10000))
            << player.errors;
        player.collectFor(1500);
        EXPECT_EQ(server.soundingFrames.load(), 0);
        player.type("q");
        EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    }
    {
        SCOPED_TRACE("the capture sink by its name");
        ServerPlayer player(kPlayer, server, {"--device", capture});
        EXPECT_TRUE(player.collectUntil([&] { return server.soundingFrames.load() >= kSecondOfFrames; }, 30000))
            << player.errors;
        player.type("q");
        EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    }
    {
        SCOPED_TRACE("a name nobody offers");
        ServerPlayer player(kPlayer, server, {"--device", "Nowhere"});
        EXPECT_EQ(player.waitForExit(10000), 1);
        EXPECT_EQ(player.errors.rfind("zumq: cannot open the audio output: ", 0), 0u) << player.errors;
        // The first newline must be the last character, so a second line of errors fails here.
        EXPECT_EQ(player.errors.find('\n'), player.errors.size() - 1) << "one line: " << player.errors;
    }
    server.stop();
}

}  // namespace
}  // namespace zumq
