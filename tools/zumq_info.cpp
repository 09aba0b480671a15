// zumq-info [--json] [FILE...]: a summary of each song module (or of the embedded song without
// FILE): the header counts, order list, per-track settings, instruments and slots, reverb and
// echo, and the length of one pass through the order list. A module the loader refuses is
// reported with the loader's message (one line on stderr, exit 1) and the others are still shown.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "library/song_lengths.h"
#include "module/code_names.h"
#include "module/song_trailer.h"
#include "tools/cli/command_line.h"
#include "tools/cli/program_options.h"
#include "tools/file_io/module_file.h"
#include "tools/song_input.h"

namespace {

using namespace zumq;

const char kProgram[] = "zumq-info";

const char kUsage[] =
    "usage: zumq-info [--json] [FILE...]\n"
    "Prints a summary of each song module FILE ('-' for standard input; a SOURCE.zsong is compiled\n"
    "first), or of the embedded song without FILE: header counts, order list, track settings,\n"
    "instruments and sample slots, reverb and echo, and the length of one pass through the order\n"
    "list (frames, seconds and m:ss).\n"
    "  --json      print each summary as one JSON object whose keys are the module's field names\n"
    "              (an array of them for several files); zumq-info(1) lists every field\n"
    "  -h, --help, --version\n"
    "Exit status: 0 printed, 1 an unreadable or refused module (the others are still shown) or a\n"
    "failed write, 2 usage error.\n";

// How the pass ends, in the summary's words.
const char* passEndName(PassEnd end) {
    return end == PassEnd::Wrap ? "wrap" : end == PassEnd::Stop ? "stop" : "endless";
}

// "m:ss", the frames rounded to the nearest second.
std::string minutesAndSeconds(int64_t frames) {
    // Adding half of 44100 before the integer division rounds to nearest: 66150 frames (1.5 s)
    // give 88200 / 44100 = 2 and print as "0:02", while 66149 give 1 and print as "0:01".
    const int64_t seconds = (frames + 22050) / 44100;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(seconds / 60), (long long)(seconds % 60));
    return text;
}

// Shortest text that reads back as the same float.
std::string floatText(float value) {
    char text[32];
    // Nine significant digits are enough to bring back any finite float, so the loop needs no
    // fallback. 0.1f already survives at 6 digits and prints as "0.1"; one third fails at 6 and 7
    // and prints as "0.33333334".
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, double(value));
        float back = 0.0f;
        // The bits are compared and not the values, because -0 equals 0 numerically and would lose
        // its sign unnoticed.
        if (std::sscanf(text, "%f", &back) == 1 && std::memcmp(&back, &value, sizeof back) == 0) break;
    }
    return text;
}

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms, no surrogates, at most
// U+10FFFF), or 0.
size_t utf8SequenceLength(const std::string& text, size_t i) {
    const unsigned char lead = text[i];
    // The lead byte alone fixes the length. 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1
    // could only start overlong forms, and bytes above 0xF4 would go past U+10FFFF, so they all
    // give 0.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // A sequence cut off by the end of the text counts as malformed; this test also keeps the loop
    // below inside the string.
    if (length == 0 || i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
    // For a single byte at the end of the text this falls back to the byte itself. The value
    // matters only for the multi-byte leads tested next, whose second byte is known to exist by
    // now.
    const unsigned char second = text[i + 1 < text.size() ? i + 1 : i];
    // Four leads allow only part of the continuation range: after 0xE0 and 0xF0 a low second byte
    // is an overlong form, after 0xED a high one is a surrogate (ED A0 80 would be U+D800), and
    // after 0xF4 a high one lies beyond U+10FFFF.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// A JSON string. A byte that is not part of well-formed UTF-8 (a file name may hold any bytes)
// is written as the lone surrogate \udcXX, XX its value, as Python's surrogateescape decodes it.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        const size_t length = utf8SequenceLength(text, i);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", c);
            out += escaped;
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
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
    // The bottom level is the summary itself and is never closed: summarise writes the outermost
    // braces by hand. The depth of this stack sets the indentation, so each open needs its
    // matching close.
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
    // A coded field in the author's words: "filterKind none (4)" in text; in JSON the number, and
    // the name beside it under KEY + "Name". A code without a name is shown as its number.
    void named(const char* key, long long code, const std::string& name) {
        if (name.empty()) return integer(key, code);
        if (!json) return value(key, name + " (" + std::to_string(code) + ")");
        integer(key, code);
        text((std::string(key) + "Name").c_str(), name);
    }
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

std::string orEmpty(const char* name) { return name ? name : ""; }

// A name from the trailer, or empty.
const std::string& nameAt(const std::vector<std::string>& names, int i) {
    static const std::string none;
    return size_t(i) < names.size() ? names[i] : none;
}

// The label of a track or instrument in text, with its name where the module keeps one.
std::string label(const char* what, int i, const std::string& name) {
    return std::string(what) + " " + std::to_string(i) + (name.empty() ? "" : " " + name);
}

void printTrack(Printer& p, const ModuleContents& song, const SongTrailer& names, int t) {
    const TrackSettings& track = song.tracks[t];
    const std::string& name = nameAt(names.trackNames, t);
    p.open(nullptr, '{', label("track", t, name), 1);
    if (p.json && !name.empty()) p.text("name", name);
    p.integer("noteColumnCount", track.noteColumnCount);
    p.integer("commandColumnCount", track.commandColumnCount);
    p.integer("polyphony", track.polyphony);
    p.real("trackGain", track.trackGain);
    p.real("lowGain", track.lowGain);
    p.real("midGain", track.midGain);
    p.real("highGain", track.highGain);
    p.real("trackPan", track.trackPan);
    p.named("filterKind", track.filterKind, orEmpty(nameOfCode(trackFilterKindNames(), track.filterKind)));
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
    // A size word of zero or more is the byte count itself. A negative one means the size follows
    // from the frames, at 2 bytes each: 1001 frames take 2002 bytes with encoding 3, and 1000 with
    // another encoding, where the halving drops the odd frame.
    if (sizeWord >= 0) return sizeWord;
    return 2 * int64_t(sampleEncoding == 3 ? frameCount : frameCount / 2);
}

void printInstrument(Printer& p, const ModuleContents& song, const SongTrailer& names, int i) {
    const Instrument& instrument = song.instruments[i];
    const std::string& name = nameAt(names.instrumentNames, i);
    p.open(nullptr, '{', label("instrument", i, name), 1);
    if (p.json && !name.empty()) p.text("name", name);
    p.integer("presetMode", instrument.presetMode);
    p.integer("lengthSync", instrument.lengthSync);
    p.integer("lengthSyncRows", instrument.lengthSyncRows);
    p.real("instrumentVolume", instrument.instrumentVolume);
    p.named("sampleEncoding", instrument.sampleEncoding, sampleStorageName(instrument.sampleEncoding));
    p.open("slots", '[');
    for (int s = 0; s < kSlotsPerInstrument; ++s) {
        const SampleSlot& slot = instrument.slots[s];
        if (!slot.slotPresent) continue;
        p.open(nullptr, '{', "slot " + std::to_string(s), 1);
        if (p.json) p.integer("slot", s);
        p.named("sampleEncoding", instrument.sampleEncoding, sampleStorageName(instrument.sampleEncoding));
        p.named("baseNote", slot.baseNote, slot.baseNote >= 24 && slot.baseNote <= 119 ? noteName(slot.baseNote) : "");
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

// The names kept after the module, or why the trailing bytes are not read as names.
struct KeptNames {
    SongTrailer trailer;
    std::string unread;
};

std::string summarise(const ModuleContents& song, const KeptNames& names, const PassMeasure& pass,
                      const std::string& name, size_t size, int json) {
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
    if (!names.trailer.title.empty()) p.text("title", names.trailer.title);
    if (!names.trailer.author.empty()) p.text("author", names.trailer.author);
    if (!names.unread.empty()) p.text("namesUnread", names.unread);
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
    p.integer("frames", (long long)pass.frames);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", double(pass.frames) / 44100.0);
    p.value("seconds", seconds);
    p.text("length", minutesAndSeconds(int64_t(pass.frames)));
    p.text("end", passEndName(pass.end));
    if (pass.end != PassEnd::Wrap) {
        p.integer("endPosition", pass.endPosition);
        p.integer("endRow", pass.endRow);
    }
    p.close('}');

    p.open("tracks", '[');
    for (int t = 0; t < arrangement.trackCount; ++t) printTrack(p, song, names.trailer, t);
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
    for (int i = 0; i < song.instrumentCount; ++i) printInstrument(p, song, names.trailer, i);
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

// The summary of one module, or 0 with the reason: what standard error says after the program's
// name, and the message alone for the JSON entry.
struct Refusal {
    std::string line;
    std::string message;
};

int summariseModule(const std::string& path, int json, std::string& summary, Refusal& refusal) {
    std::vector<uint8_t> file;
    std::string error;
    if (!readSongInput(path, file, error)) {
        refusal.message = error;
        refusal.line = error;
        return 0;
    }
    const std::string name = moduleName(path);
    // The module is read once, as the loader reads it; the scratch engine takes its pattern block and
    // sample buffers and plays its sequencer to measure the pass, as the library measures its lengths.
    ModuleError loadError;
    auto song = std::make_unique<ModuleContents>();
    if (!readSongModule(*song, file.data(), file.size(), &loadError)) {
        refusal.message = loadError.message;
        refusal.line = name + ": " + refusal.message;
        return 0;
    }
    const ToolEngine scratch = makeToolEngine();
    storeSongModule(*scratch, *song, 0);
    startPlayback(*scratch);
    const PassMeasure pass = measurePass(*scratch);
    KeptNames names;
    readSongTrailer(file.data(), file.size(), song->moduleBytes, names.trailer, names.unread);
    summary = summarise(*song, names, pass, name, file.size(), json);
    releaseModuleContents(*song);
    return 1;
}

// The JSON entry of a module that could not be summarised, so that an array keeps one entry for
// each FILE.
std::string refusalEntry(const std::string& path, const Refusal& refusal) {
    return "{\n  \"module\": " + jsonString(moduleName(path)) + ",\n  \"error\": " +
           jsonString(refusal.message) + "\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    line.program = kProgram;
    line.usage = kUsage;
    line.rules = programOptions(kProgram);
    const int parsed = parseCommandLine(line, argc, argv);
    if (parsed != -1) return parsed == kExitUsage ? usageError(line, line.error) : parsed;
    const int json = hasOption(line, "--json");
    std::vector<std::string> paths = line.positionals;
    for (const std::string& path : paths)
        if (path.empty()) return usageError(line, "FILE needs a file name, not an empty one");
    if (paths.empty()) paths.push_back("");  // the embedded song

    // Several summaries: blank lines between texts, one array of JSON objects.
    const bool several = paths.size() > 1;
    int status = kExitDone;
    bool first = true;
    if (json && several) writeText(stdout, "[\n");
    for (const std::string& path : paths) {
        std::string summary;
        Refusal refusal;
        if (!summariseModule(path, json, summary, refusal)) {
            std::fprintf(stderr, "%s: %s\n", kProgram, refusal.line.c_str());
            status = kExitFailure;
            if (!json) continue;
            summary = refusalEntry(path, refusal);
        }
        if (!first) writeText(stdout, json ? ",\n" : "\n");
        if (json && !summary.empty() && summary.back() == '\n') summary.pop_back();
        writeText(stdout, summary);
        if (!json || !several) writeText(stdout, json ? "\n" : "");
        first = false;
    }
    if (json && several) writeText(stdout, "\n]\n");
    return finishOutput(stdout, kProgram, "standard output") != kExitDone ? kExitFailure : status;
}
