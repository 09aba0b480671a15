#pragma once
// Voice: one of a track's 16 voice slots, with its queued note and its synth part.

#include <cstdint>

#include "base/fixed32.h"
#include "base/numeric.h"
#include "sequencer/pattern_cell.h"
#include "synth/synth_voice.h"

namespace zumq {

constexpr int kVoicesPerTrack = 16;

enum VoiceState : int32_t { kVoiceFree = 0, kVoicePlaying = 1, kVoiceReleased = 2 };

struct PendingNote {
    int32_t note = 0;        // 0..119 a note; 121 and above: instrument-only trigger
    int32_t instrument = 0;  // 0..127, or 255 for none
    float sampleLevel = 0.0f;
    float synthLevel = 0.0f;
    int32_t sampleOffset = 0;  // units of 256 frames
    int32_t legato = 0;
    int32_t startStamp = 0;    // (position mod 2^24) * 256 + row
};

struct Voice {
    // Allocation state
    int32_t voiceState = kVoiceFree;
    int32_t notePending = 0;
    int32_t legatoPending = 0;
    PendingNote pending;
    uint8_t lastNote = kNoteOff;
    uint8_t lastInstrument = kNoInstrument;
    uint8_t voicePresetMode = 0;

    // Levels, 0..1, gliding 0.01 per frame
    float sampleLevel = 0.0f;
    float sampleLevelTarget = 0.0f;
    float synthLevel = 0.0f;
    float synthLevelTarget = 0.0f;

    // Positions and steps, 32.32
    Fixed32 samplePosition = 0;
    Fixed32 sampleStep = 0;
    Fixed32 baseStep = 0;  // the note's step without slides or vibrato
    float voicePitch = 0.0f;  // semitones relative to the slot's base note

    // Copies of the slot played
    int32_t voiceLoopStart = 0;
    int32_t voiceLoopEnd = 0;
    int32_t voiceFrameCount = 0;
    int32_t voiceLoopLength = 0;
    int8_t voiceLoopMode = 0;
    float voiceSlotGain = 0.0f;
    uint8_t voiceChannels = 0;
    const int16_t* voiceSampleLeft = nullptr;
    const int16_t* voiceSampleRight = nullptr;

    SynthVoice synth;
};

// The slot's sample as the synth part's oscillators read it: a loop (any mode above 0) ends at the
// loop end, a sample without one at its frame count.
inline SynthSampleSource synthSampleSource(const Voice& voice) {
    const bool looping = voice.voiceLoopMode > 0;
    return {voice.voiceSampleLeft,
            voice.voiceSampleRight,
            voice.voiceChannels,
            voice.voiceLoopMode,
            uint32_t(looping ? voice.voiceLoopEnd : voice.voiceFrameCount),
            looping ? voice.voiceLoopLength : 0};
}

}  // namespace zumq
