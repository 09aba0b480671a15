#pragma once
// SongSource: a song as its text source describes it, by name: global settings, samples made by
// recipes or read from WAV files, instruments, tracks, per-track parts of tracker rows, patterns
// that place parts on tracks, and the order list. The parser resolves every name and checks every
// value; the compiler (song_compiler.h) turns the result into module bytes.
//
// Errors are reported as "FILE:LINE: what is wrong", one per message; parsing stops at the first.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module/code_names.h"
#include "module/track_settings.h"
#include "synth/synth_preset.h"
#include "tools/file_io/bounded_file.h"

namespace zumq {

struct SourcePlace {
    std::string file;
    int line = 0;
};

// "FILE:LINE: message".
std::string placeMessage(const SourcePlace& place, const std::string& message);

// A sample: either a named recipe with its parameters, or a mono or stereo WAV file.
struct SampleSource {
    std::string name;
    SourcePlace place;
    std::string recipe;                      // empty for a file
    std::map<std::string, double> settings;  // recipe parameters as written
    std::string filePath;                    // resolved against the including file's folder
    double filePitch = 0.0;                  // Hz of a file sample, 0 when unpitched
};

// Storage of an instrument's samples in the module.
enum class SampleStorage { Full, Half, Packed };

struct SlotSource {
    SourcePlace place;
    int sample = -1;          // index into SongSource::samples
    int rootNote = -1;        // -1: from the sample's pitch (or C-4 when it has none)
    int fineTune = 0;         // 1/128 semitone; added to the one derived from the pitch
    bool tuneGiven = false;   // fineTune was written (then no pitch-derived tune is added)
    float gain = 1.0f;
    float cutoffSweep = 0.0f;
    int loopMode = -1;        // -1: the sample's own loop; 0 none; 1 forward
    int32_t loopStart = -1;   // frames at the output rate; -1: from the sample
    int32_t loopEnd = -1;
};

struct InstrumentSource {
    std::string name;
    SourcePlace place;
    int number = 0;  // instrument number in the module (order of definition)
    float volume = 1.0f;
    SampleStorage storage = SampleStorage::Full;
    float packedBits = 3.0f;  // bits per sample of packed storage
    int samplesOf = -1;       // instrument whose slots notes use, -1 for its own
    int lengthSyncRows = 0;   // 0: off; otherwise a slot's frames last this many rows
    bool hasSynth = false;
    SynthPreset synth;
    std::vector<SlotSource> slots;
};

// A track: its name and the module's settings for it. A source track starts from the module's
// neutral track with a slower cutoff glide and a modulated delay that, once switched on, has
// audible defaults.
TrackSettings sourceTrackDefaults();

struct TrackSource {
    std::string name;
    SourcePlace place;
    TrackSettings settings = sourceTrackDefaults();
};

// One cell as the module stores it (42 bytes' worth of meaning).
struct CellSource {
    uint8_t note[16];
    uint8_t instrument[16];
    uint8_t volume = 255;
    uint8_t pan = 255;
    uint8_t command[4] = {0, 0, 0, 0};
    uint8_t param[4] = {0, 0, 0, 0};
    CellSource() {
        for (int k = 0; k < 16; ++k) {
            note[k] = 121;
            instrument[k] = 255;
        }
    }
};

// A part: rows of one track, placed into patterns.
struct PartSource {
    std::string name;
    SourcePlace place;
    int track = -1;
    int rows = 64;
    std::vector<CellSource> cells;  // rows entries
};

// Parts laid one after another on a track of a pattern; the sequence repeats until the pattern's
// rows are filled.
struct PartSegment {
    int part = -1;
    int transpose = 0;  // semitones added to every note
};

struct PartPlacement {
    SourcePlace place;
    int track = -1;
    std::vector<PartSegment> segments;
    int rows = 0;  // of one pass through the segments
};

struct PatternSource {
    std::string name;
    SourcePlace place;
    int rows = 64;
    std::vector<PartPlacement> parts;
};

struct PositionSource {
    SourcePlace place;
    int pattern = -1;
    std::vector<uint8_t> trackEnabled;  // one per track
};

struct CombSource {
    SourcePlace place;
    int32_t spacing = 0;  // delay 8 * spacing frames
    float gain = 0.0f;
};

struct GlobalSource {
    int32_t tempo = 120;
    int32_t rowsPerBeat = 4;
    SourcePlace tempoPlace, rowsPerBeatPlace;  // line 0 where not written
    float masterVolume = 1.0f;
    int32_t echoDelayLeft = 0, echoDelayRight = 0;
    float echoFeedbackLeft = 0.0f, echoFeedbackRight = 0.0f;
    bool reverb = false;
    int32_t reverbSize = 100;
    float reverbAllpassGain = 0.5f;
    float reverbToneCutoff = 0.5f;
    float reverbToneResonance = 0.2f;
    uint8_t reverbSpread = 0;
    std::vector<CombSource> combs;
};

struct SongSource {
    std::string title;   // kept after the module, with the author and the names
    std::string author;
    std::vector<std::string> warnings;  // "FILE:LINE: warning: ...", in the order of the lines
    GlobalSource global;
    std::vector<SampleSource> samples;
    std::vector<InstrumentSource> instruments;
    std::vector<TrackSource> tracks;
    std::vector<PartSource> parts;
    std::vector<PatternSource> patterns;
    std::vector<PositionSource> order;
    std::vector<std::string> files;  // every file the parse read or tried to read, the source first
};

// What one compile reads at most, besides kMaxSongSourceBytes of text in all: includes (each
// one counted, however often a file is included), and values on one line (a row of 16 notes with
// their instruments and 4 commands has under 50).
constexpr int kMaxIncludes = 256;
constexpr size_t kMaxLineTokens = 1024;

// Parses the song in path (with its includes). Returns 1, or 0 with the first error in error.
// Included files must be regular files; kinds says what the source itself may be.
int parseSongFile(const std::string& path, SongSource& song, std::string& error, FileKinds kinds = FileKinds::Any);

// Parses text as if read from a file named name; includes are resolved against folder.
int parseSongText(const std::string& text, const std::string& name, const std::string& folder,
                  SongSource& song, std::string& error);

}  // namespace zumq
