// Choosing the output: --list-devices names what the sound server offers, by SDL's description
// and the server's own name; --device plays on the one named either way, also where two outputs
// share a description, and a name nobody offers is refused in one line that points to the list.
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

// The line of the list that ends with the server's name, without it: SDL's description.
std::string descriptionOf(const std::string& list, const std::string& name) {
    const std::string end = "\t" + name + "\r\n";
    const size_t at = list.find(end);
    if (at == std::string::npos) return "";
    const size_t start = list.rfind("\r\n", at);
    return list.substr(start == std::string::npos ? 0 : start + 2, at - (start == std::string::npos ? 0 : start + 2));
}

TEST(PlayerDevices, ListsTheServersSinksAndPlaysOnTheOneNamed) {
    SoundServer server;
    ASSERT_TRUE(server.start()) << server.failure;
    ServerPlayer first(kPlayer, server, {"--list-devices"});
    ASSERT_EQ(first.waitForExit(10000), 0) << first.errors;
    const std::string capture = descriptionOf(first.console, "capture");
    ASSERT_FALSE(capture.empty()) << first.console;
    // A second sink that plays nowhere, described as the capture is: only the names differ.
    ASSERT_EQ(server.pactl({"load-module", "module-null-sink", "sink_name=elsewhere",
                            "sink_properties='device.description=\"" + capture + "\"'"}),
              0);
    ServerPlayer list(kPlayer, server, {"--list-devices"});
    ASSERT_EQ(list.waitForExit(10000), 0) << list.errors;
    EXPECT_NE(list.console.find(capture + "\tcapture"), std::string::npos) << list.console;
    EXPECT_NE(list.console.find("\telsewhere"), std::string::npos) << list.console;

    {
        SCOPED_TRACE("the null sink by its name: nothing reaches the capture");
        ServerPlayer player(kPlayer, server, {"--device", "elsewhere"});
        ASSERT_TRUE(player.collectUntil([&] { return player.console.find(":") != std::string::npos; }, 10000))
            << player.errors;
        player.collectFor(1500);
        EXPECT_EQ(server.soundingFrames.load(), 0);
        player.type("q");
        EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    }
    for (const std::string& name : {std::string("capture"), capture}) {
        SCOPED_TRACE("the capture sink by " + name);
        const int64_t before = server.soundingFrames.load();
        ServerPlayer player(kPlayer, server, {"--device", name});
        EXPECT_TRUE(player.collectUntil([&] { return server.soundingFrames.load() >= before + kSecondOfFrames; }, 30000))
            << player.errors;
        player.type("q");
        EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    }
    {
        SCOPED_TRACE("a name nobody offers");
        ServerPlayer player(kPlayer, server, {"--device", "Nowhere"});
        EXPECT_EQ(player.waitForExit(10000), 1);
        EXPECT_EQ(player.errors, "zumq: no audio output is named 'Nowhere' (zumq --list-devices names them)\n");
    }
    server.stop();
}

}  // namespace
}  // namespace zumq
