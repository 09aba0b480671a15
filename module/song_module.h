#pragma once
// The song module reader: reads and checks a module's bytes into a ModuleContents record. A module is untrusted input:
// the whole module is read and checked into a ModuleContents record first, with every count,
// index and range compared with the engine's capacities and every buffer allocated, and only a
// module that passes is stored into the engine. A refused module changes nothing.
//
// Rules the checks enforce, beyond the byte format itself (each refusal names the field and the
// byte offset where it was read):
// - trackCount 0..16, patternCount 0..128, songLength 1..255, at least one pattern, every order
//   list entry below patternCount, every patternRows 1..128, the start position below songLength;
// - polyphony 1..16, noteColumnCount at most 16 and commandColumnCount at most 4 (values of 0 or
//   below, the count byte read as signed, are allowed: they make the loops empty);
// - instrument numbers in the note columns that are read: 0..127 or 255 (a note-off ignores it);
// - instrumentCount at most 128 (0 or below: no instrument records); a presetMode v >= 2 names
//   the sample set v - 2, which must be an instrument of the module;
// - slot loopMode 0 or 1; a looping slot needs 0 <= loopStart < loopEnd <= frameCount;
//   frameCount 0..kMaxSlotFrames, the song's samples at most kMaxSongSamples in all;
//   channelCount 1 or 2; packedSize -1 or 0 .. the bytes left, and a packed stream of encoding 7
//   that claims frames at least kMinSoundingPackedBytes long;
// - lengthSyncRows 1..kMaxLengthSyncRows for an instrument with lengthSync set and a present
//   slot: its step divides by lengthSyncRows * framesPerRow, which then is never 0 and never
//   leaves int32;
// - tempo and rowsPerBeat at least 1, with framesPerRow >= 6 (a tick of at least one frame) for
//   the fastest tempo and the most rows per beat the song can reach: its own values, and those the
//   tempo (20..255) and rows-per-beat (1..32) commands in the patterns its order list plays set;
// - filterKind 0..23, resonance 0..127, chorusDelay 0..16383 on a track with the delay enabled,
//   echo delays 0..44100, reverbSize 0..145, reverbCombCount at most 10, comb spacings >= 0
//   with 8 * spacing + 16 * reverbStereoSpread < 100000;
// - every float32 field (synth presets included) finite, and inside the range the record that owns
//   it gives (FloatRange constants beside TrackSettings, Instrument, SynthPreset, Reverb, Echo and
//   MasterBus): pan, cutoff, sends, sustains as the format states them; gains and the synth
//   level within +-kMaxSettingGain, clip magnitudes 0 .. kMaxSettingGain times full scale, the
//   preset's amounts that scale an oscillator within +-kMaxPresetAmount; feedbacks and the reverb's
//   gains below 1 in magnitude, its tone's resonance -0.5..1; the phase steps at most one turn per
//   frame and |chorusDepth| <= 16, so that phases and read positions stay small
//   enough to index with. The reverb's all-pass gain and tone only with a reverb present;
// - echoSendByte 0..127.
// Values that cannot make the engine misbehave are accepted as they are: command codes and
// parameters, note, volume and pan bytes, baseNote and fineTune, the preset's codes and integers,
// loop points of a slot that does not loop, bytes after the last field.

#include <cstddef>
#include <cstdint>

#include "dsp/reverb.h"
#include "module/instrument.h"
#include "module/module_reader.h"
#include "module/track_settings.h"
#include "sequencer/song_clock.h"

namespace zumq {

constexpr char kModuleMagic[4] = {'Z', 'U', 'M', 'Q'};  // the first four bytes of every module
constexpr int32_t kMaxSlotFrames = 1 << 24;  // about 6.3 minutes at 44100 Hz
// The song's sample buffers in all, guards included: 64 MiB of 16-bit samples, a stereo sample of
// 6.3 minutes or a dozen minutes of mono ones. Checked for the whole module before any buffer is
// made, so that a module claiming more is refused at the cost of reading it.
constexpr int64_t kMaxSongSamples = int64_t(1) << 25;
// The largest module file the tools read: every sample at the limit stored raw at the full rate
// (2 bytes a sample), and 16 MiB for the rest (the pattern cells of 128 full patterns are 11 MB).
constexpr size_t kMaxModuleBytes = size_t(2 * kMaxSongSamples) + (size_t(16) << 20);
constexpr int32_t kMaxLengthSyncRows = 512;

// What one channel of a slot adds to the song's samples: its buffer at the output rate (a
// half-rate slot's frames doubled back), guard samples included.
int64_t channelBufferSamples(int32_t frameCount, uint8_t sampleEncoding);

// Everything one module holds, read and checked, with its pattern block and sample buffers
// allocated (at the output rate, with their guard samples). It owns them until the load
// hands them to the engine; releaseModuleContents frees them otherwise.
struct ModuleContents {
    Arrangement arrangement;  // orderList and patternRows beyond the counts stay 0
    TrackSettings tracks[kMaxTracks];
    int32_t instrumentCount = 0;  // as stored; 0 or less means none
    Instrument instruments[kMaxInstruments];  // beyond instrumentCount: default records
    uint8_t reverbPresent = 0;
    int32_t reverbSize = 0;
    int32_t tempo = 0;
    int32_t rowsPerBeat = 0;
    float masterVolume = 0.0f;
    float reverbAllpassGain = 0.0f;
    uint8_t reverbCombCount = 0;
    int32_t reverbCombSpacing[kMaxCombLines] = {};
    float reverbCombGain[kMaxCombLines] = {};
    int32_t echoDelayLeft = 0, echoDelayRight = 0;
    float echoFeedbackLeft = 0.0f, echoFeedbackRight = 0.0f;
    int32_t unreadWord = 0;
    float reverbToneCutoff = 0.0f;
    float reverbToneResonance = 0.2f;
    uint8_t reverbStereoSpread = 0;
    // Size words of each present slot's sample-data records (-1 raw), left then right channel
    int32_t packedSize[kMaxInstruments][kSlotsPerInstrument][2] = {};
    size_t sampleRecordAt[kMaxInstruments][kSlotsPerInstrument][2] = {};  // where each record starts
    size_t patternCellsAt[kMaxPatterns] = {};  // where each pattern's cells start
    size_t moduleBytes = 0;  // where the last field ends
};

// Reads and checks a whole module into contents (which must be fresh). Returns 1, or 0 with the
// reason in error (if not null) and nothing left allocated.
int readSongModule(ModuleContents& contents, const uint8_t* module, size_t size, ModuleError* error);
// Frees the pattern block and sample buffers that contents still owns.
void releaseModuleContents(ModuleContents& contents);

}  // namespace zumq
