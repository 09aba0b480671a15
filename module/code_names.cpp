// The author's words for the module's codes (code_names.h).
#include "module/code_names.h"

#include <cctype>

#include "synth/synth_preset.h"

namespace zumq {

namespace {

// The codes have gaps (7, 8 and 10 to 19 are missing), so a code is not an index into the table;
// lookups must compare the code field.
constexpr CodeName kTrackFilterKinds[] = {
    {"lowpass", 0},  {"highpass", 1}, {"bandpass", 2}, {"notch", 3},      {"none", 4},       {"lowpass2", 5},
    {"lowpass4", 6}, {"ring", 9},     {"rectify", 20}, {"highpass2", 22}, {"highpass4", 23},
};
constexpr CodeName kWaves[] = {{"sine", kWaveSine}, {"saw", kWaveSaw},       {"noise", kWaveWhiteNoise},
                               {"off", kWaveOff},   {"sample", kWaveSample}, {"pink", kWavePinkNoise}};
constexpr CodeName kVoiceFilters[] = {{"lowpass", 0}, {"highpass", 1}, {"none", 2}, {"ladder", 3}, {"bandpass", 4}};
constexpr CodeName kCombineModes[] = {{"add", 0}, {"subtract", 1}, {"multiply", 2}, {"divide", 3}};
constexpr CodeName kModSources[] = {{"lfo1", kModLfo1}, {"lfo2", kModLfo2}, {"env1", kModEnv1}, {"env2", kModEnv2}};
constexpr CodeName kModDestinations[] = {
    {"shape1", kModOsc1Shape},   {"shape2", kModOsc2Shape},   {"pitch1", kModOsc1Step}, {"pitch2", kModOsc2Step},
    {"volume1", kModOsc1Volume}, {"volume2", kModOsc2Volume}, {"cutoff", kModCutoff},   {"resonance", kModResonance},
};

}  // namespace

// Each span views a constant table with static lifetime, so callers may keep it.
std::span<const CodeName> trackFilterKindNames() { return kTrackFilterKinds; }
std::span<const CodeName> waveNames() { return kWaves; }
std::span<const CodeName> voiceFilterNames() { return kVoiceFilters; }
std::span<const CodeName> combineModeNames() { return kCombineModes; }
std::span<const CodeName> modSourceNames() { return kModSources; }
std::span<const CodeName> modDestinationNames() { return kModDestinations; }

const char* nameOfCode(std::span<const CodeName> names, int code) {
    for (const CodeName& entry : names)
        if (entry.code == code) return entry.name;
    return nullptr;
}

// Compares the characters, not the pointers, and case matters: "Saw" is not found.
int codeOfName(std::span<const CodeName> names, const std::string& name) {
    for (const CodeName& entry : names)
        if (name == entry.name) return entry.code;
    return -1;
}

const char* sampleStorageName(uint8_t sampleEncoding) {
    return sampleEncoding == 3 ? "full" : sampleEncoding == 7 ? "packed" : "half";
}

// Accepts exactly a letter, '-' or '#', and an octave digit. "A#3" takes semitone 9 from the
// table, adds 1 and gives 12 * (3 + 2) + 10 = 70.
int parseNoteName(const std::string& token) {
    if (token.size() != 3) return -1;
    static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    const char letter = token[0];
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = kSemitones[letter - 'A'];
    if (token[1] == '#') ++semitone;
    else if (token[1] != '-') return -1;
    // The cast matters: std::isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(token[2]))) return -1;
    // E# and B# are refused, which leaves each note one spelling, the one noteName prints.
    if (token[1] == '#' && (letter == 'E' || letter == 'B')) return -1;
    const int note = 12 * (token[2] - '0' + 2) + semitone;
    // "B-7" is 119, the highest note; octaves 8 and 9 start at 120 and fail here.
    return note <= 119 ? note : -1;
}

std::string noteName(int note) {
    static const char* kNames[] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    // Below 24 the octave would be negative and give a character before '0'. Within the range, 70
    // gives "A#" from 70 % 12 = 10 and octave 70 / 12 - 2 = 3.
    if (note < 24 || note > 119) return "???";
    return std::string(kNames[note % 12]) + char('0' + note / 12 - 2);
}

}  // namespace zumq
