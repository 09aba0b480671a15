// zumq-info [--json] [FILE]: a summary of a song module (FILE, or the embedded song without it):
// the header counts, order list, per-track settings, instruments and slots, reverb and echo, and
// the length of one pass through the order list. A module the loader refuses is reported with
// the loader's message (one line on stderr, exit 1).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "song/embedded_song.h"
#include "tools/file_io/bounded_file.h"
#include "tools/file_io/module_file.h"
#include "tools/file_io/render_driver.h"

namespace {

using namespace zumq;

const char kUsage[] =
    "usage: zumq-info [--json] [FILE]\n"
    "Prints a summary of the song module FILE, or of the embedded song without FILE: header counts,\n"
    "order list, track settings, instruments and sample slots, reverb and echo, and the length of one\n"
    "pass through the order list.\n"
    "  --json   print the summary as one JSON object whose keys are the module's field names\n"
    "  --help   print this text\n"
    "Exit status: 0 printed, 1 unreadable or refused module, 2 usage error.\n";

// The length of one pass through the order list, measured by playing the module on a scratch
// engine's sequencer (voices and effects are not rendered): the pass ends when the order list
// wraps to position 0, or when a stop command freezes the clock after that row's first frame.
struct PassLength {
    int64_t rows = 0;
    int64_t frames = 0;
    const char* end = "wrap";  // "wrap", "stop" or "endless": not ended within kDefaultMaxPassFrames
    int32_t endPosition = 0, endRow = 0;
};


PassLength measurePass(EngineState& scratch) {
    PassLength pass;
    SongClock& clock = scratch.clock;
    startPlayback(scratch);
    for (;;) {
        pass.rows += clock.frameInRow == 0;
        pass.frames += 1;
        if (stepFrame(scratch)) return pass;
        const char* end = clock.songPlaying == 0                                           ? "stop"
                          : pass.frames >= int64_t(kDefaultMaxPassFrames) ? "endless"
                                                                                           : nullptr;
        if (end) {
            pass.end = end;
            pass.endPosition = clock.currentPosition;
            pass.endRow = clock.currentRow;
            return pass;
        }
    }
}

// Shortest text that reads back as the same float.
std::string floatText(float value) {
    char text[32];
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        float back = 0.0f;
        if (std::sscanf(text, "%f", &back) == 1 && std::memcmp(&back, &value, sizeof back) == 0) break;
    }
    return text;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Writes "key": value pairs and nested objects and arrays, in JSON or as indented text; in text,
// an object opened as inline puts its values on one line.
struct Printer {
    struct Level {
        int first = 1;
        int inlined = 0;
        int lineOpen = 0;  // text: an inline line is being written
    };
    int json = 0;
    std::string out;
    std::vector<Level> levels{Level{}};

    void endInlineLine() {
        Level& level = levels.back();
        if (!json && level.lineOpen) {
            out += "\n";
            level.lineOpen = 0;
        }
    }
    void separator() {
        Level& level = levels.back();
        if (json) {
            if (!level.first) out += ",";
            out += "\n";
            out.append(levels.size() * 2, ' ');
        } else if (level.lineOpen) {
            if (!level.first) out += ", ";
        } else {
            out.append((levels.size() - 1) * 2, ' ');
        }
        level.first = 0;
    }
    void value(const char* key, const std::string& text) {
        separator();
        if (json)
            out += jsonString(key) + ": " + text;
        else
            out += std::string(key) + " " + text + (levels.back().lineOpen ? "" : "\n");
    }
    void integer(const char* key, long long v) { value(key, std::to_string(v)); }
    void real(const char* key, float v) { value(key, floatText(v)); }
    void text(const char* key, const std::string& v) { value(key, json ? jsonString(v) : v); }
    void integers(const char* key, const std::vector<long long>& list) {
        std::string text = json ? "[" : "";
        for (size_t i = 0; i < list.size(); ++i) text += (i ? (json ? ", " : " ") : "") + std::to_string(list[i]);
        value(key, json ? text + "]" : text);
    }
    // key null: an element of an array (json); label: the text-mode name of the element.
    void open(const char* key, char bracket, const std::string& label = "", int inlined = 0) {
        endInlineLine();
        separator();
        if (json)
            out += (key ? jsonString(key) + ": " : std::string()) + bracket;
        else
            out += (key ? std::string(key) : label) + (inlined ? ": " : "\n");
        Level level;
        level.inlined = inlined;
        level.lineOpen = !json && inlined;
        levels.push_back(level);
    }
    void close(char bracket) {
        endInlineLine();
        levels.pop_back();
        if (json) {
            out += "\n";
            out.append(levels.size() * 2, ' ');
            out += bracket;
        }
    }
};

void printTrack(Printer& p, const ModuleContents& song, int t) {
    const TrackSettings& track = song.tracks[t];
    p.open(nullptr, '{', "track " + std::to_string(t), 1);
    p.integer("noteColumnCount", track.noteColumnCount);
    p.integer("commandColumnCount", track.commandColumnCount);
    p.integer("polyphony", track.polyphony);
    p.real("trackGain", track.trackGain);
    p.real("lowGain", track.lowGain);
    p.real("midGain", track.midGain);
    p.real("highGain", track.highGain);
    p.real("trackPan", track.trackPan);
    p.integer("filterKind", track.filterKind);
    p.integer("resonance", track.resonance);
    p.real("cutoffTarget", track.cutoffTarget);
    p.real("cutoffGlide", track.cutoffGlide);
    p.integer("clipEnabled", track.clipEnabled);
    p.real("clipThreshold", track.clipThreshold);
    p.real("clipLevel", track.clipLevel);
    if (song.reverbPresent) p.real("reverbSend", track.reverbSend);
    p.integer("echoSendByte", track.echoSendByte);
    p.integer("cutoffLfoMode", track.cutoffLfoMode);
    if (track.cutoffLfoMode) {
        p.real("cutoffLfoSpeed", track.cutoffLfoSpeed);
        p.real("cutoffLfoDepth", track.cutoffLfoDepth);
    }
    p.integer("chorusEnabled", track.chorusEnabled);
    if (track.chorusEnabled) {
        p.real("chorusInputGain", track.chorusInputGain);
        p.real("chorusPhaseOffset", track.chorusPhaseOffset);
        p.real("chorusRate", track.chorusRate);
        p.real("chorusDepth", track.chorusDepth);
        p.real("chorusFeedback", track.chorusFeedback);
        p.integer("chorusDelay", track.chorusDelay);
    }
    p.close('}');
}

// Bytes of one sample-data record after its size word.
int64_t storedBytes(int32_t sizeWord, int32_t frameCount, uint8_t sampleEncoding) {
    if (sizeWord >= 0) return sizeWord;
    return 2 * int64_t(sampleEncoding == 3 ? frameCount : frameCount / 2);
}

void printInstrument(Printer& p, const ModuleContents& song, int i) {
    const Instrument& instrument = song.instruments[i];
    p.open(nullptr, '{', "instrument " + std::to_string(i), 1);
    p.integer("presetMode", instrument.presetMode);
    p.integer("lengthSync", instrument.lengthSync);
    p.integer("lengthSyncRows", instrument.lengthSyncRows);
    p.real("instrumentVolume", instrument.instrumentVolume);
    p.integer("sampleEncoding", instrument.sampleEncoding);
    p.open("slots", '[');
    for (int s = 0; s < kSlotsPerInstrument; ++s) {
        const SampleSlot& slot = instrument.slots[s];
        if (!slot.slotPresent) continue;
        p.open(nullptr, '{', "slot " + std::to_string(s), 1);
        if (p.json) p.integer("slot", s);
        p.integer("sampleEncoding", instrument.sampleEncoding);
        p.integer("baseNote", slot.baseNote);
        p.integer("frameCount", slot.frameCount);
        p.integer("channelCount", slot.channelCount);
        p.integer("loopMode", slot.loopMode);
        p.integer("loopStart", slot.loopStart);
        p.integer("loopEnd", slot.loopEnd);
        p.integer("fineTune", slot.fineTune);
        p.real("slotGain", slot.slotGain);
        p.real("slotCutoffSweep", slot.slotCutoffSweep);
        std::vector<long long> sizes, bytes;
        for (int ch = 0; ch < (slot.channelCount == 2 ? 2 : 1); ++ch) {
            const int32_t word = song.packedSize[i][s][ch];
            sizes.push_back(word);
            bytes.push_back(storedBytes(word, slot.frameCount, instrument.sampleEncoding));
        }
        p.integers("packedSize", sizes);
        p.integers("storedBytes", bytes);
        p.close('}');
    }
    p.close(']');
    p.close('}');
}

std::string summarise(const ModuleContents& song, const PassLength& pass, const std::string& name, size_t size,
                      int json) {
    SongClock clock;
    clock.tempo = song.tempo;
    clock.rowsPerBeat = song.rowsPerBeat;
    recomputeRowLength(clock);
    Printer p;
    p.json = json;
    const Arrangement& arrangement = song.arrangement;
    if (json) p.out += "{";
    p.text("module", name);
    p.integer("size", (long long)size);
    p.integer("moduleBytes", (long long)song.moduleBytes);
    p.integer("trailingBytes", (long long)(size - song.moduleBytes));  // after the last field, not read
    p.integer("patternCount", arrangement.patternCount);
    p.integer("trackCount", arrangement.trackCount);
    p.integer("songLength", arrangement.songLength);
    p.integer("instrumentCount", song.instrumentCount);
    p.integer("tempo", song.tempo);
    p.integer("rowsPerBeat", song.rowsPerBeat);
    p.integer("framesPerRow", clock.framesPerRow);
    p.integer("framesPerTick", clock.framesPerTick);
    p.real("masterVolume", song.masterVolume);

    std::vector<long long> order(arrangement.orderList, arrangement.orderList + arrangement.songLength);
    std::vector<long long> rows(arrangement.patternRows, arrangement.patternRows + arrangement.patternCount);
    p.integers("orderList", order);
    p.integers("patternRows", rows);

    p.open("pass", '{', "", 1);
    p.integer("rows", pass.rows);
    p.integer("frames", pass.frames);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(pass.frames) / 44100.0);
    p.value("seconds", seconds);
    p.text("end", pass.end);
    if (std::strcmp(pass.end, "wrap") != 0) {
        p.integer("endPosition", pass.endPosition);
        p.integer("endRow", pass.endRow);
    }
    p.close('}');

    p.open("tracks", '[');
    for (int t = 0; t < arrangement.trackCount; ++t) printTrack(p, song, t);
    p.close(']');
    p.open("positionTrackEnable", '[');
    for (int pos = 0; pos < arrangement.songLength; ++pos) {
        std::vector<long long> enable(arrangement.positionTrackEnable[pos],
                                      arrangement.positionTrackEnable[pos] + arrangement.trackCount);
        if (json) {
            p.separator();
            std::string text = "[";
            for (size_t t = 0; t < enable.size(); ++t) text += (t ? ", " : "") + std::to_string(enable[t]);
            p.out += text + "]";
        } else {
            p.integers(("position " + std::to_string(pos)).c_str(), enable);
        }
    }
    p.close(']');
    p.open("instruments", '[');
    for (int i = 0; i < song.instrumentCount; ++i) printInstrument(p, song, i);
    p.close(']');

    p.integer("reverbPresent", song.reverbPresent);
    p.integer("reverbSize", song.reverbSize);
    p.real("reverbAllpassGain", song.reverbAllpassGain);
    if (song.reverbPresent) {
        p.integer("reverbCombCount", song.reverbCombCount);
        std::vector<long long> spacing(song.reverbCombSpacing, song.reverbCombSpacing + song.reverbCombCount);
        p.integers("reverbCombSpacing", spacing);
        std::string gains = json ? "[" : "";
        for (int e = 0; e < song.reverbCombCount; ++e) gains += (e ? (json ? ", " : " ") : "") + floatText(song.reverbCombGain[e]);
        p.value("reverbCombGain", json ? gains + "]" : gains);
    }
    p.real("reverbToneCutoff", song.reverbToneCutoff);
    p.real("reverbToneResonance", song.reverbToneResonance);
    p.integer("reverbStereoSpread", song.reverbStereoSpread);
    p.integer("echoDelayLeft", song.echoDelayLeft);
    p.integer("echoDelayRight", song.echoDelayRight);
    p.real("echoFeedbackLeft", song.echoFeedbackLeft);
    p.real("echoFeedbackRight", song.echoFeedbackRight);
    if (json) p.out += "\n}\n";
    return p.out;
}

}  // namespace

int main(int argc, char** argv) {
    int json = 0;
    const char* path = nullptr;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--json") {
            json = 1;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zumq-info: unknown option %s\n%s", argv[a], kUsage);
            return 2;
        } else if (path) {
            std::fprintf(stderr, "zumq-info: more than one FILE\n%s", kUsage);
            return 2;
        } else {
            path = argv[a];
        }
    }

    std::vector<uint8_t> file;
    const uint8_t* module = embeddedSongData();
    size_t size = embeddedSongSize();
    std::string name = "embedded song";
    if (path) {
        std::string readError;
        if (!readFileBounded(path, kMaxModuleBytes, file, readError)) {
            std::fprintf(stderr, "zumq-info: cannot read %s\n", readError.c_str());
            return 1;
        }
        module = file.data();
        size = file.size();
        name = path;
    }

    // The module is read once, as the loader reads it; the scratch engine takes its pattern block and
    // sample buffers and plays its sequencer to measure the pass.
    ModuleError error;
    auto song = std::make_unique<ModuleContents>();
    if (!readSongModule(*song, module, size, &error)) {
        std::fprintf(stderr, "zumq-info: %s: %s\n", name.c_str(), error.message);
        return 1;
    }
    const ToolEngine scratch = makeToolEngine();
    storeSongModule(*scratch, *song, 0);
    const PassLength pass = measurePass(*scratch);
    const std::string summary = summarise(*song, pass, name, size, json);
    releaseModuleContents(*song);
    std::fputs(summary.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
