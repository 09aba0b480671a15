#include "engine/voice_render.h"

#include <algorithm>

#include "base/sample_run.h"
#include "engine/note_trigger.h"

namespace zumq {

namespace {

// The sample part knows only two loop modes; any other plays as no loop, so that the position and
// the taps stay inside the buffer.
int8_t samplePartLoopMode(int8_t loopMode) { return loopMode == 1 ? int8_t{1} : int8_t{0}; }

// While a note waits the level only falls; otherwise it moves toward target by at most one step.
// Either way it ends inside 0..1.
inline float glideLevel(float level, double target, bool pending) {
    if (pending) {
        if (level > 0.0f) {
            const double lowered = double(level) - double(kLevelStep);
            level = roundToFloat(lowered > 0.0 ? lowered : 0.0);
        }
    } else if (double(level) < target) {
        const double raised = double(level) + double(kLevelStep);
        level = roundToFloat(raised < target ? raised : target);
    } else if (double(level) > target) {
        const double lowered = double(level) - double(kLevelStep);
        level = roundToFloat(lowered > target ? lowered : target);
    }
    if (level < 0.0f) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    return level;
}

// One interpolated sample of the voice from data at the taps, scaled by its sample level and slot
// gain and rounded once: float(interpolate4(...) * level * gain). The taps are an argument, not a
// record shared through memory, so that those just computed stay in registers; inlined into the
// voice loop for the same reason.
[[gnu::always_inline]] inline float fetchSample(const Voice& voice, const int16_t* data, const int32_t taps[4],
                                                uint32_t fraction) {
    const float y = interpolate4(float(data[uint32_t(taps[3])]), float(data[uint32_t(taps[0])]),
                                 float(data[uint32_t(taps[1])]), float(data[uint32_t(taps[2])]), fraction);
    return scaleSample(y, voice.sampleLevel, voice.voiceSlotGain);
}

// Returns true when a queued note started; its track's part is left in change.
bool startPendingNote(EngineState& engine, int t, int v, NoteStartTrackChange& change) {
    Voice& voice = engine.voices[t][v];
    if (voice.notePending != 0) {
        if (voice.sampleLevel <= 0.0f && voice.synthLevel <= 0.0f) {
            voice.notePending = 0;
            startNoteDeferred(engine, t, v, change);
            return true;
        }
    } else if (voice.legatoPending != 0) {
        voice.legatoPending = 0;
        startNoteDeferred(engine, t, v, change);
        return true;
    }
    return false;
}

// Where one voice frame goes: the voice's pair and the track's flags of that frame. Passed by
// reference: copied into a call's arguments, its pointers are stored one at a time and loaded in
// pairs, which stalls every call on the failed forwarding of the stores.
struct VoiceFrameOut {
    float& left;
    float& right;
    uint8_t& sounding;
    uint8_t& stereo;
};

// One-shot samples stop at their end with the fraction kept; loops jump back by whole frames.
void stepSamplePosition(Voice& voice) {
    voice.samplePosition = advance(voice.samplePosition, voice.sampleStep);
    const uint32_t p = integerPart(voice.samplePosition);
    if (samplePartLoopMode(voice.voiceLoopMode) == 0) {
        if (p >= uint32_t(voice.voiceFrameCount)) {
            voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(voice.voiceFrameCount));
            voice.voiceState = kVoiceFree;
        }
    } else if (p >= uint32_t(voice.voiceLoopEnd)) {
        voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(voice.voiceLoopStart));
    }
}

void renderSamplePart(EngineState& engine, int t, int v, const VoiceFrameOut& out) {
    Voice& voice = engine.voices[t][v];
    const bool pending = voice.notePending != 0;
    if (!pending && voice.voiceState == kVoiceReleased) {
        voice.sampleLevelTarget = 0.0f;
        if (voice.sampleLevel <= 0.0f) voice.voiceState = kVoiceFree;
    }
    const double target = double(engine.tracks[t].trackVolume) * double(voice.sampleLevelTarget);
    voice.sampleLevel = glideLevel(voice.sampleLevel, target, pending);

    int32_t taps[4];
    computeTaps(integerPart(voice.samplePosition), taps, samplePartLoopMode(voice.voiceLoopMode),
                uint32_t(voice.voiceFrameCount), uint32_t(voice.voiceLoopEnd), uint32_t(voice.voiceLoopStart));
    out.sounding = 1;

    const uint32_t fraction = fractionPart(voice.samplePosition);
    if (voice.voiceSampleLeft != nullptr) {
        out.left = fetchSample(voice, voice.voiceSampleLeft, taps, fraction);
        if (voice.voiceChannels == 2) {
            out.stereo = 1;
            if (voice.voiceSampleRight != nullptr)
                out.right = fetchSample(voice, voice.voiceSampleRight, taps, fraction);
        }
    }
    stepSamplePosition(voice);
}

// The level the synth part's output is scaled by glides toward the track's volume times the
// voice's synth level target.
double synthLevelTarget(const EngineState& engine, int t, const Voice& voice) {
    return double(engine.tracks[t].trackVolume) * double(voice.synthLevelTarget);
}

// A synth part that plays the note's stereo sample makes its frames stereo.
bool synthPartStereo(const Voice& voice) { return playsSample(voice.synth) && voice.voiceChannels == 2; }

// The synth part of one frame: its level's glide and the track's flags, then the synth voice's
// frame (renderSynthFrame), at once or deferred to the frame's lane.
void renderSynthPart(EngineState& engine, int t, int v, const VoiceFrameOut& out, const VoiceLaneFrame& to = {}) {
    Voice& voice = engine.voices[t][v];
    voice.synthLevel = glideLevel(voice.synthLevel, synthLevelTarget(engine, t, voice), voice.notePending != 0);
    if (synthPartStereo(voice)) out.stereo = 1;
    out.sounding = 1;
    renderSynthFrame(voice.synth, engine.waveTables, voice.sampleStep, voice.synthLevel, to, out.left, out.right);
}

void releaseMutedVoice(Voice& voice) {
    if (voice.voiceState == kVoicePlaying) voice.voiceState = kVoiceReleased;
    releaseSynth(voice.synth);
}

void releaseMutedVoices(EngineState& engine, int t) {
    for (int v = 0; v < voiceCount(engine.tracks[t]); ++v) releaseMutedVoice(engine.voices[t][v]);
}

bool synthPartSounds(const Voice& voice) { return synthSounds(voice.synth); }

// One frame of one voice: the queued start, the sample part, the synth part. Returns true when a
// queued note started, with its track's part in change.
[[gnu::always_inline]] inline bool renderVoiceFrame(EngineState& engine, int t, int v, const VoiceFrameOut& out,
                                                    NoteStartTrackChange& change, const VoiceLaneFrame& synthTo = {}) {
    Voice& voice = engine.voices[t][v];
    out.left = out.right = 0.0f;
    const bool started = startPendingNote(engine, t, v, change);
    const bool sampleSounds = voice.voiceState == kVoicePlaying || voice.voiceState == kVoiceReleased;
    if ((sampleSounds || voice.notePending != 0) && !(voice.voicePresetMode != 0 && playsSample(voice.synth)))
        renderSamplePart(engine, t, v, out);
    if (synthPartSounds(voice) || voice.notePending != 0) renderSynthPart(engine, t, v, out, synthTo);
    return started;
}

// The test of startPendingNote: the voice starts its queued note in this frame.
bool startsNoteNow(const Voice& voice) {
    if (voice.notePending != 0) return voice.sampleLevel <= 0.0f && voice.synthLevel <= 0.0f;
    return voice.legatoPending != 0;
}

// Voice v's synth part and its buffers in the run, as a lane of the bank takes them.
VoiceLaneTarget laneTarget(EngineState& engine, int t, int v, VoiceRun& buffers) {
    return {&engine.voices[t][v].synth, buffers.left[v], buffers.right[v]};
}

// A free voice with nothing queued and no synth part sounding renders silence, and nothing
// within a run can wake it: only a row start queues a note.
bool staysSilent(const Voice& voice) {
    return voice.voiceState == kVoiceFree && voice.notePending == 0 && voice.legatoPending == 0 &&
           !synthPartSounds(voice);
}

// The frames from here on (at most limit) over which the voice's sample part is read in the
// middle of the sample: playing, nothing queued, the level at its target, and every tap of those
// frames and the position after them clear of every rule that moves a tap or ends the sample.
// Over them the frame-at-a-time code only interpolates and steps the sample part. The synth part
// may sound beside it: it neither reads nor moves the sample part's position, level or state.
int steadySampleFrames(const EngineState& engine, int t, const Voice& voice, int limit) {
    if (voice.notePending != 0 || voice.legatoPending != 0 || voice.voiceState != kVoicePlaying) return 0;
    if (voice.voiceSampleLeft == nullptr) return 0;
    if (voice.voicePresetMode != 0 && playsSample(voice.synth)) return 0;
    const double target = double(engine.tracks[t].trackVolume) * double(voice.sampleLevelTarget);
    if (!(double(voice.sampleLevel) == target && voice.sampleLevel >= 0.0f && voice.sampleLevel <= 1.0f)) return 0;
    // As computeTaps: the first tap a rule moves.
    const int8_t mode = samplePartLoopMode(voice.voiceLoopMode);
    const uint32_t frameCount = uint32_t(voice.voiceFrameCount), last = frameCount - 1;
    const uint32_t end = uint32_t(voice.voiceLoopEnd) < last ? uint32_t(voice.voiceLoopEnd) : last;
    const uint32_t firstMoved = mode == 0 ? (frameCount == 0 ? 0u : last) : end;
    if (firstMoved < 4) return 0;
    // Steps below 256 frames a frame keep p + limit * step far from wrapping.
    const Fixed32 step = voice.sampleStep, position = voice.samplePosition;
    if (step >= (Fixed32{1} << 40) || integerPart(position) < 1) return 0;
    const Fixed32 highest = (Fixed32{firstMoved - 3} << 32) | 0xFFFFFFFFu;
    if (position > highest) return 0;
    const uint64_t room = step == 0 ? uint64_t(limit) : (highest - position) / step;
    return room < uint64_t(limit) ? int(room) : limit;
}

void renderSteadySample(Voice& voice, int frames, float* left, float* right, uint8_t* sounding, uint8_t* stereo) {
    const Fixed32 position = voice.samplePosition, step = voice.sampleStep;
    const bool twoChannels = voice.voiceChannels == 2;
    const bool rightData = twoChannels && voice.voiceSampleRight != nullptr;
    const SampleRun run{voice.voiceSampleLeft, rightData ? voice.voiceSampleRight : nullptr, position, step,
                        voice.sampleLevel, voice.voiceSlotGain};
    interpolateRun(run, left, right, frames);
    if (!rightData)
        for (int f = 0; f < frames; ++f) right[f] = 0.0f;
    for (int f = 0; f < frames; ++f) sounding[f] = 1;
    if (twoChannels)
        for (int f = 0; f < frames; ++f) stereo[f] = 1;
    voice.samplePosition = position + uint64_t(frames) * step;
}

// A voice's synth part may render in the run: it sounds or a note is queued.
bool mayRenderSynth(const Voice& voice) {
    return synthPartSounds(voice) || voice.notePending != 0 || voice.legatoPending != 0;
}

// A group of lanes defers its voices' output sections when the synth parts of two or more of its
// voices may render: their oscillator sections then run through renderOscillatorSectionRun and their
// output sections side by side. Deferred, a group of four typical voices took 17 % fewer
// instructions a frame than one voice after another; a lone synth voice measured the same either
// way in a group of its own, and defers its sections to a pool's lane beside other tracks' lone
// voices where the caller has one.
constexpr int kDeferringSynthVoices = 2;
int synthVoicesOfGroup(const EngineState& engine, int t, int g, int first, int count) {
    int voices = 0;
    for (int v = std::max(g * kVoiceLanes, first); v < std::min((g + 1) * kVoiceLanes, first + count); ++v)
        voices += mayRenderSynth(engine.voices[t][v]) ? 1 : 0;
    return voices;
}

// The synth part of voice v over the run with its output sections deferred to slot, when no note
// is queued: what renderSynthPart does in each frame, the level's glide worked out ahead for every
// frame (nothing the synth renders moves it) and the synth voice's run in synth/.
void renderDeferredSynthRun(EngineState& engine, int t, int v, int frames, VoiceLaneSlot slot, VoiceRunMarks& run) {
    Voice& voice = engine.voices[t][v];
    const double target = synthLevelTarget(engine, t, voice);
    float levels[kRunFrames];
    float level = voice.synthLevel;
    for (int f = 0; f < frames; ++f) levels[f] = level = glideLevel(level, target, false);
    const int rendered = deferSynthRun(voice.synth, engine.waveTables, voice.sampleStep, levels, frames, slot);
    if (rendered > 0) voice.synthLevel = levels[rendered - 1];
    const uint8_t stereo = synthPartStereo(voice) ? 1 : 0;
    for (int f = 0; f < rendered; ++f) {
        run.sounding[f] = 1;
        run.stereo[f] |= stereo;
    }
}

// The sample part of voice v over the run, when no note is queued and the synth part renders
// apart: steady stretches, or frame after frame.
void renderSamplePartRun(EngineState& engine, int t, int v, int frames, float* left, float* right,
                         VoiceRunMarks& run) {
    Voice& voice = engine.voices[t][v];
    const bool synthPlaysSample = voice.voicePresetMode != 0 && playsSample(voice.synth);
    for (int f = 0; f < frames;) {
        const bool sampleSounds = voice.voiceState == kVoicePlaying || voice.voiceState == kVoiceReleased;
        if (!sampleSounds || synthPlaysSample) {  // and nothing within the run starts it
            for (; f < frames; ++f) left[f] = right[f] = 0.0f;
            return;
        }
        const int steady = steadySampleFrames(engine, t, voice, frames - f);
        if (steady > 0) {
            renderSteadySample(voice, steady, left + f, right + f, run.sounding + f, run.stereo + f);
            f += steady;
            continue;
        }
        left[f] = right[f] = 0.0f;
        renderSamplePart(engine, t, v, {left[f], right[f], run.sounding[f], run.stereo[f]});
        ++f;
    }
}

// One voice over the run: silence, steady stretches of its sample part, or frame after frame. A
// voice with a slot defers its synth part's output sections there.
void renderVoiceRun(EngineState& engine, int t, int v, int frames, bool muted, VoiceLaneSlot slot,
                    VoiceRun& buffers, VoiceRunMarks& run) {
    float* left = buffers.left[v];
    float* right = buffers.right[v];
    Voice& voice = engine.voices[t][v];
    const bool defersSections = slot.group != nullptr;
    if (defersSections) startDeferring(slot);
    if (defersSections && !muted && voice.notePending == 0 && voice.legatoPending == 0) {
        // Nothing starts within the run, so the two parts, which share nothing, render apart.
        renderDeferredSynthRun(engine, t, v, frames, slot, run);
        renderSamplePartRun(engine, t, v, frames, left, right, run);
        return;
    }
    const auto synthTo = [&](int f) {
        if (!defersSections) return VoiceLaneFrame{};
        skipOutputSection(slot, f);
        return VoiceLaneFrame{slot, f};
    };
    for (int f = 0; f < frames; ++f) {
        if (staysSilent(voice)) {
            for (int g = f; g < frames; ++g) left[g] = right[g] = 0.0f;
            if (defersSections) runDeferredSections(slot, laneTarget(engine, t, v, buffers), f);
            if (defersSections) stopDeferring(slot, frames);
            if (muted) releaseMutedVoice(voice);  // once is every frame's: nothing moves meanwhile
            return;
        }
        const int steady = muted ? 0 : steadySampleFrames(engine, t, voice, frames - f);
        if (steady > 0) {
            renderSteadySample(voice, steady, left + f, right + f, run.sounding + f, run.stereo + f);
            // The synth part frame by frame on top, as renderVoiceFrame adds it, until it falls
            // silent; nothing within the stretch can start it again.
            int g = f;
            for (; g < f + steady && synthPartSounds(voice); ++g)
                renderSynthPart(engine, t, v, {left[g], right[g], run.sounding[g], run.stereo[g]}, synthTo(g));
            if (defersSections)
                for (; g < f + steady; ++g) skipOutputSection(slot, g);
            f += steady - 1;
            continue;
        }
        if (defersSections && startsNoteNow(voice)) runDeferredSections(slot, laneTarget(engine, t, v, buffers), f);
        NoteStartTrackChange change;
        if (renderVoiceFrame(engine, t, v, {left[f], right[f], run.sounding[f], run.stereo[f]}, change, synthTo(f)))
            run.starts[run.startCount++] = {f, v, change};
        if (muted) releaseMutedVoice(voice);
    }
}

}  // namespace

void renderTrackVoices(EngineState& engine, int t) {
    TrackScratch& scratch = engine.scratch;
    scratch.trackLeft = scratch.trackRight = 0.0f;
    engine.tracks[t].vibratoFrames += 1;
    scratch.trackStereo = 0;
    scratch.trackSounding = 0;

    const int voices = voiceCount(engine.tracks[t]);  // a note start leaves the polyphony alone
    for (int v = 0; v < voices; ++v) {
        NoteStartTrackChange change;
        const VoiceFrameOut out{scratch.voiceOutLeft[v], scratch.voiceOutRight[v], scratch.trackSounding,
                                scratch.trackStereo};
        if (renderVoiceFrame(engine, t, v, out, change)) applyNoteStartChange(engine.tracks[t], change);
        scratch.trackLeft = roundToFloat(double(scratch.trackLeft) + double(scratch.voiceOutLeft[v]));
        scratch.trackRight = roundToFloat(double(scratch.trackRight) + double(scratch.voiceOutRight[v]));
    }

    if (!trackEnabled(engine, t)) releaseMutedVoices(engine, t);
}

GroupLanes groupLanes(const EngineState& engine, int t, int g, int first, int count, const LoneVoicePool* pool) {
    const int synthVoices = synthVoicesOfGroup(engine, t, g, first, count);
    if (synthVoices >= kDeferringSynthVoices) return GroupLanes::kGroup;
    return synthVoices == 1 && pool != nullptr && poolHasLane(*pool) ? GroupLanes::kPool : GroupLanes::kNone;
}

void beginTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run) {
    engine.tracks[t].vibratoFrames += frames;  // read only at tick starts, which begin runs
    run.muted = !trackEnabled(engine, t);  // the position cannot change within a run
    run.voices = voiceCount(engine.tracks[t]);
}

void renderVoiceGroupRun(EngineState& engine, int t, int frames, VoiceGroup group, VoiceRun& buffers,
                         VoiceRunMarks& run, VoiceLanes lanes) {
    const int firstVoice = group.first, count = group.count;
    LoneVoicePool* const pool = lanes.pool;
    for (int f = 0; f < frames; ++f) run.sounding[f] = run.stereo[f] = 0;
    run.startCount = 0;
    const bool muted = buffers.muted;
    // Within a run no voice reads another's state or the chain's: each voice runs on its own.
    const int end = firstVoice + count;
    for (int g = firstVoice / kVoiceLanes; g * kVoiceLanes < end; ++g) {
        VoiceLaneGroup& own = lanes.bank->groups[g];
        clearVoiceLanes(own, frames);
        const GroupLanes shared = groupLanes(engine, t, g, firstVoice, count, pool);
        const int groupEnd = std::min((g + 1) * kVoiceLanes, end);
        for (int v = std::max(g * kVoiceLanes, firstVoice); v < groupEnd; ++v) {
            VoiceLaneSlot slot;
            if (shared == GroupLanes::kGroup)
                slot = {&own, v % kVoiceLanes};
            else if (shared == GroupLanes::kPool && mayRenderSynth(engine.voices[t][v]))
                slot = takePoolLane(*pool, laneTarget(engine, t, v, buffers));
            renderVoiceRun(engine, t, v, frames, muted, slot, buffers, run);
        }
    }
    VoiceLaneTarget targets[kVoicesPerTrack];
    for (int v = firstVoice; v < end; ++v) targets[v] = laneTarget(engine, t, v, buffers);
    runVoiceLaneBank(*lanes.bank, targets, firstVoice, count, frames);
}

// The voices recorded theirs one voice after another (and the groups one group after another). At
// most two a voice: a few entries, sorted in place.
void sortNoteStarts(VoiceRunMarks& run) {
    const auto before = [](const VoiceRunMarks::Start& a, const VoiceRunMarks::Start& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.voice < b.voice;
    };
    for (int k = 1; k < run.startCount; ++k) {
        const VoiceRunMarks::Start start = run.starts[k];
        int j = k;
        for (; j > 0 && before(start, run.starts[j - 1]); --j) run.starts[j] = run.starts[j - 1];
        run.starts[j] = start;
    }
}

void combineVoiceGroups(const VoiceRunMarks* groups, int groupCount, int frames, VoiceRunMarks& run) {
    for (int f = 0; f < frames; ++f) run.sounding[f] = run.stereo[f] = 0;
    run.startCount = 0;
    for (int g = 0; g < groupCount; ++g) {
        for (int f = 0; f < frames; ++f) {
            run.sounding[f] |= groups[g].sounding[f];
            run.stereo[f] |= groups[g].stereo[f];
        }
        for (int k = 0; k < groups[g].startCount; ++k) run.starts[run.startCount++] = groups[g].starts[k];
    }
    sortNoteStarts(run);
}

void renderTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run, VoiceLanes lanes) {
    beginTrackVoiceRun(engine, t, frames, run);
    renderVoiceGroupRun(engine, t, frames, {0, run.voices}, run, run, lanes);
    sortNoteStarts(run);
}

}  // namespace zumq
