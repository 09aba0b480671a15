#pragma once
// VoiceRun: what a track's voices render into over a run of frames, for its chain: each voice's
// buffers, the track's flags of every frame and the note starts with their changes to the track.

#include <cstdint>

#include "sequencer/voice.h"
#include "synth/voice_lane_bank.h"

namespace zumq {

// A run of frames of one track's voices, rendered voice after voice (each with its own state in
// registers) for a stretch without song-clock events.
constexpr int kRunFrames = 256;
static_assert(kRunFrames <= kLaneBankFrames, "a lane bank holds a whole run");
static_assert(kVoicesPerTrack == kLaneBankVoices, "a track's voices fill the groups of its lane bank");

// What a note start changes on its track outside the voice. The track chain reads these fields, so
// a voice rendered ahead of its track's chain hands them over for the frame of the start.
struct NoteStartTrackChange {
    uint8_t started = 0;        // the note started: the one-voice crossfade restarts
    uint8_t setsSweepRate = 0;  // the note took a slot, whose cutoff sweep rate the filter takes
    uint8_t clearsSweep = 0;    // a fresh (not legato) note starts the sweep over
    float sweepRate = 0.0f;
};

// What the voices of a run mark besides their own buffers: the track's flags of every frame and
// the note starts. Every voice writes them, so voices rendered side by side mark copies of their
// own, combined before the chain. Its own cache lines, so that copies side by side share none.
struct alignas(64) VoiceRunMarks {
    struct Start {
        int32_t frame;
        int32_t voice;
        NoteStartTrackChange change;
    };
    uint8_t sounding[kRunFrames];
    uint8_t stereo[kRunFrames];
    // The note starts of the run in frame order, and in voice order within a frame. At most two a
    // voice (a normal note, then a legato one queued behind it), since notes queue only at row starts.
    Start starts[2 * kVoicesPerTrack];
    int startCount = 0;
};

// A track's voices over a run: the marks, every voice's buffers, the voice count and the mute.
// The lanes its synth voices defer their output sections to are the rendering thread's
// (VoiceLanes, engine/voice_render.h): they hold nothing once the voices' run is done.
struct VoiceRun : VoiceRunMarks {
    alignas(64) float left[kVoicesPerTrack][kRunFrames];
    alignas(64) float right[kVoicesPerTrack][kRunFrames];
    int voices = 0;
    bool muted = false;
};

}  // namespace zumq
