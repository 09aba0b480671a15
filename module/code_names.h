#pragma once
// The words a song author writes for the module's coded fields: track filter kinds, oscillator
// waves, voice filters, combine modes, modulation sources and destinations, sample storage and
// note names. The song compiler reads them and zumq-info prints them, from these tables alone.

#include <cstdint>
#include <span>
#include <string>

namespace zumq {

struct CodeName {
    const char* name;
    int code;
};

std::span<const CodeName> trackFilterKindNames();
std::span<const CodeName> waveNames();
std::span<const CodeName> voiceFilterNames();
std::span<const CodeName> combineModeNames();
std::span<const CodeName> modSourceNames();
std::span<const CodeName> modDestinationNames();

// The name of a code, or nullptr when the table has none (a module may hold any byte).
const char* nameOfCode(std::span<const CodeName> names, int code);
// The code of a name, or -1.
int codeOfName(std::span<const CodeName> names, const std::string& name);

// How an instrument's samples are stored: "full" (encoding 3), "packed" (7, at half rate) and
// "half" (every other code: raw frames at half rate).
const char* sampleStorageName(uint8_t sampleEncoding);

// Note names: "C-4" is note 72, so that a synth oscillator's note 48 (C-2) sounds near 65 Hz and
// A-4 near 437 Hz; octaves 0..7, notes 24..119. parseNoteName gives -1 for any other token, and
// noteName "???" for a note outside that range.
int parseNoteName(const std::string& token);
std::string noteName(int note);

}  // namespace zumq
