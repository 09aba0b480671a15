#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "module/song_module.h"
#include "module/song_trailer.h"

namespace zumq {
namespace {

// "ZQNM", 10 bytes of entries: the title "Hi" (kind 1, index 0, length 2) and track 1 "ab".
const std::vector<uint8_t> kTitleAndTrack = {'Z', 'Q', 'N', 'M', 10, 0, 0, 0,
                                             1,   0,   2,   'H', 'i', 3, 1, 2, 'a', 'b'};

TEST(SongTrailer, WritesTheNamesItHoldsAndReadsThemBack) {
    SongTrailer names;
    names.title = "Hi";
    names.trackNames = {"", "ab"};
    EXPECT_EQ(writeSongTrailer(names), kTitleAndTrack);
    EXPECT_TRUE(writeSongTrailer(SongTrailer{}).empty()) << "no names, no trailer";

    names.author = "Zoë";
    names.instrumentNames = {"kick", "", "bass"};
    std::vector<uint8_t> file = {1, 2, 3};  // stands for the module
    const std::vector<uint8_t> trailer = writeSongTrailer(names);
    file.insert(file.end(), trailer.begin(), trailer.end());
    SongTrailer back;
    std::string error;
    ASSERT_EQ(readSongTrailer(file.data(), file.size(), 3, back, error), 1) << error;
    EXPECT_EQ(back.title, "Hi");
    EXPECT_EQ(back.author, "Zoë");
    EXPECT_EQ(back.trackNames, (std::vector<std::string>{"", "ab"}));
    EXPECT_EQ(back.instrumentNames, (std::vector<std::string>{"kick", "", "bass"}));
    ASSERT_EQ(readSongTrailer(file.data(), 3, 3, back, error), 1) << "nothing after the module: no names";
    EXPECT_TRUE(isEmpty(back));
}

struct BrokenTrailer {
    const char* why;
    std::vector<uint8_t> trailer;
    const char* error;
};

// The module ends at offset 100 of the file; the trailer starts there.
TEST(SongTrailer, ATrailerThatBreaksARuleIsNotReadAtAll) {
    const BrokenTrailer cases[] = {
        {"other trailing bytes", {'X', 'Q', 'N', 'M', 0, 0, 0, 0}, "trailing bytes that are not a name trailer at offset 100"},
        {"the magic cut", {'Z', 'Q', 'N'}, "trailing bytes that are not a name trailer at offset 100"},
        {"a size past the end", {'Z', 'Q', 'N', 'M', 6, 0, 0, 0, 1, 0, 2, 'H', 'i'},
         "a name trailer whose size is not the rest of the file at offset 104"},
        {"an entry cut short", {'Z', 'Q', 'N', 'M', 7, 0, 0, 0, 1, 0, 2, 'H', 'i', 3, 1},
         "a name entry cut short at offset 113"},
        {"an unknown kind", {'Z', 'Q', 'N', 'M', 5, 0, 0, 0, 5, 0, 2, 'H', 'i'}, "a name entry of an unknown kind at offset 108"},
        {"a title at index 1", {'Z', 'Q', 'N', 'M', 5, 0, 0, 0, 1, 1, 2, 'H', 'i'}, "a name entry of an unknown kind at offset 108"},
        {"a track named twice", {'Z', 'Q', 'N', 'M', 8, 0, 0, 0, 3, 0, 1, 'a', 3, 0, 1, 'b'}, "a name given twice at offset 112"},
        {"an empty name", {'Z', 'Q', 'N', 'M', 3, 0, 0, 0, 1, 0, 0}, "a name of a wrong length at offset 110"},
        {"a name past the end", {'Z', 'Q', 'N', 'M', 5, 0, 0, 0, 1, 0, 3, 'H', 'i'}, "a name of a wrong length at offset 110"},
        {"a control character", {'Z', 'Q', 'N', 'M', 5, 0, 0, 0, 1, 0, 2, 'H', 0x1b}, "a name that is not printable UTF-8 at offset 111"},
        {"a lone continuation byte", {'Z', 'Q', 'N', 'M', 5, 0, 0, 0, 1, 0, 2, 'H', 0x80},
         "a name that is not printable UTF-8 at offset 111"},
    };
    for (const BrokenTrailer& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> file(100, 0);
        file.insert(file.end(), c.trailer.begin(), c.trailer.end());
        SongTrailer names;
        names.title = "left over";
        std::string error;
        EXPECT_EQ(readSongTrailer(file.data(), file.size(), 100, names, error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(isEmpty(names));
    }
}

TEST(SongTrailer, OnlyPrintableUtf8OfAtMost255BytesIsStorable) {
    EXPECT_TRUE(isStorableName("Harbour Lights"));
    EXPECT_TRUE(isStorableName("Café ♫ 𝄞"));
    EXPECT_TRUE(isStorableName(std::string(255, 'a')));
    EXPECT_FALSE(isStorableName(std::string(256, 'a')));
    for (const char* bad : {"tab\there", "bell\a", "del\x7f", "\xc2\x85 C1 control", "\xc0\xaf overlong",
                            "\xed\xa0\x80 surrogate", "cut \xe2\x82"})
        EXPECT_FALSE(isStorableName(bad)) << bad;
}

// The loader reads nothing after the module's last field: with the names after it, a module loads
// with the same contents and ends where it ended.
TEST(SongTrailer, TheLoaderTakesAModuleWithNamesAsItTakesItWithout) {
    ModuleDescription module;
    module.tempo = 99;
    const std::vector<uint8_t> bare = writeSongModule(module);
    module.names.title = "Named";
    module.names.trackNames = {"lead"};
    const std::vector<uint8_t> named = writeSongModule(module);
    ASSERT_GT(named.size(), bare.size());
    EXPECT_TRUE(std::equal(bare.begin(), bare.end(), named.begin())) << "the module's bytes are unchanged";

    auto contents = std::make_unique<ModuleContents>();
    ModuleError error;
    ASSERT_EQ(readSongModule(*contents, named.data(), named.size(), &error), 1) << error.message;
    EXPECT_EQ(contents->moduleBytes, bare.size());
    EXPECT_EQ(contents->tempo, 99);
    SongTrailer names;
    std::string trailerError;
    ASSERT_EQ(readSongTrailer(named.data(), named.size(), contents->moduleBytes, names, trailerError), 1);
    EXPECT_EQ(names.title, "Named");
    EXPECT_EQ(names.trackNames, std::vector<std::string>{"lead"});
    releaseModuleContents(*contents);
}

}  // namespace
}  // namespace zumq
