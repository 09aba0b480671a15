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
    return roundToFloat(double(y) * double(voice.sampleLevel) * double(voice.voiceSlotGain));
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

// The stage of one frame, added to what the sample part left in the frame.
void addSynthStage(Voice& voice, const SynthStageFrame& stage, float level, float& left, float& right) {
    const float synthLeft = renderSynthStage(voice.synth, stage, level, right);
    left = roundToFloat(double(left) + double(synthLeft));
}

// Where the synth part of a frame goes: its stage at once (stages nullptr) or held back in lane
// of the voice's group of stages.
struct SynthPartOut {
    SynthStageGroup* stages = nullptr;
    int frame = 0;
    int lane = 0;
};

// The level the synth part's output is scaled by glides toward the track's volume times the
// voice's synth level target.
double synthLevelTarget(const EngineState& engine, int t, const Voice& voice) {
    return double(engine.tracks[t].trackVolume) * double(voice.synthLevelTarget);
}

// A synth part that plays the note's stereo sample makes its frames stereo.
bool synthPartStereo(const Voice& voice) { return playsSample(voice.synth) && voice.voiceChannels == 2; }

// Frame f of lane k of the held stages: the front's record and the level.
void holdStage(SynthStageGroup& s, int f, int k, const SynthStageFrame& stage, float level) {
    s.left[f][k] = stage.left;
    s.right[f][k] = stage.right;
    s.channels[f][k] = float(stage.channels);
    s.level[f][k] = level;
    s.k0[f][k] = stage.k0;
    s.k1[f][k] = stage.k1;
    s.k2[f][k] = stage.k2;
}

void renderSynthPart(EngineState& engine, int t, int v, const VoiceFrameOut& out, const SynthPartOut& to = {}) {
    Voice& voice = engine.voices[t][v];
    voice.synthLevel = glideLevel(voice.synthLevel, synthLevelTarget(engine, t, voice), voice.notePending != 0);
    if (synthPartStereo(voice)) out.stereo = 1;
    out.sounding = 1;

    if (to.stages == nullptr) {
        const float left = renderSynth(voice.synth, engine.waveTables, voice.sampleStep, voice.synthLevel, out.right);
        out.left = roundToFloat(double(out.left) + double(left));
        return;
    }
    const SynthStageFrame stage = renderSynthFront(voice.synth, engine.waveTables, voice.sampleStep);
    holdStage(*to.stages, to.frame, to.lane, stage, voice.synthLevel);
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
                                                    NoteStartTrackChange& change, const SynthPartOut& synthTo = {}) {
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

// The held-back stages of voice v (in its slot) from its first one up to frame to, one frame after
// another; a note start, which may load another preset and clear the filters, must find them done.
void runHeldStages(Voice& voice, StageSlot slot, VoiceRun& run, int v, int to) {
    SynthStageGroup& s = *slot.group;
    const int k = slot.lane;
    for (int f = s.from[k]; f < to; ++f) {
        if (s.channels[f][k] == kNoStage) continue;
        const SynthStageFrame stage{s.left[f][k], s.right[f][k], uint8_t(s.channels[f][k]), s.k0[f][k], s.k1[f][k], s.k2[f][k]};
        addSynthStage(voice, stage, s.level[f][k], run.left[v][f], run.right[v][f]);
        s.channels[f][k] = kNoStage;
    }
    s.from[k] = to;
}

// A group's held stages as the kernel's lanes: the states and constants of its voices with a
// stage to run; returns the first frame to run (frames: none).
int beginStageLanes(const SynthStageGroup& s, SynthVoice* const (&voices)[kStageLanes], int frames,
                    SynthStageLanes& lanes) {
    int start = frames;
    for (int k = 0; k < kStageLanes; ++k) {
        if (voices[k] == nullptr || s.from[k] >= frames) continue;
        const SynthVoice& synth = *voices[k];
        lanes.enabled[k] = 1;
        lanes.drive[k] = synth.preset.drive;
        lanes.filterType[k] = synth.preset.voiceFilterType;
        for (int j = 0; j < 5; ++j) lanes.ladderLeft[j][k] = synth.ladderLeft[j], lanes.ladderRight[j][k] = synth.ladderRight[j];
        for (int j = 0; j < 2; ++j) lanes.onePoleLeft[j][k] = synth.onePoleLeft[j], lanes.onePoleRight[j][k] = synth.onePoleRight[j];
        start = s.from[k] < start ? s.from[k] : start;
    }
    return start;
}

StageRows stageRows(SynthStageGroup& s) {
    return {&s.left[0][0], &s.right[0][0], &s.channels[0][0], &s.k0[0][0], &s.k1[0][0], &s.k2[0][0], kStageLanes};
}

// The lanes' states back into their voices, and the stages' outputs times the levels added to the
// voices' buffers, as addSynthStage adds them; the group holds nothing after.
void endStageLanes(SynthStageGroup& s, SynthVoice* const (&voices)[kStageLanes], float* const (&left)[kStageLanes],
                   float* const (&right)[kStageLanes], const SynthStageLanes& lanes, int frames) {
    for (int k = 0; k < kStageLanes; ++k) {
        if (lanes.enabled[k] == 0) continue;
        SynthVoice& synth = *voices[k];
        for (int j = 0; j < 5; ++j) synth.ladderLeft[j] = lanes.ladderLeft[j][k], synth.ladderRight[j] = lanes.ladderRight[j][k];
        for (int j = 0; j < 2; ++j) synth.onePoleLeft[j] = lanes.onePoleLeft[j][k], synth.onePoleRight[j] = lanes.onePoleRight[j][k];
        for (int f = s.from[k]; f < frames; ++f) {
            if (s.channels[f][k] == kNoStage) continue;
            const double level = double(s.level[f][k]);
            left[k][f] = roundToFloat(double(left[k][f]) + double(roundToFloat(level * double(s.left[f][k]))));
            if (s.channels[f][k] == 2.0f) right[k][f] = roundToFloat(double(right[k][f]) + double(s.right[f][k]) * level);
            synth.outLeft = s.left[f][k];  // the working outputs of the voice's last stage
            synth.outRight = s.right[f][k];
            s.channels[f][k] = kNoStage;
        }
        s.from[k] = frames;
    }
}

// The held-back stages of the voices in lanes of s side by side (a lane without a voice, or whose
// stages have run, is left out), then each frame's output scaled by the level and added to what
// the sample part left in the voice's buffers, as addSynthStage does.
void runStageLanes(SynthStageGroup& s, SynthVoice* const (&voices)[kStageLanes], float* const (&left)[kStageLanes],
                   float* const (&right)[kStageLanes], int frames) {
    SynthStageLanes lanes;
    const int start = beginStageLanes(s, voices, frames, lanes);
    if (start == frames) return;
    synthStagesInLanes(lanes, stageRows(s), start, frames);
    endStageLanes(s, voices, left, right, lanes, frames);
}

// The voices of track t's group g among voices first .. first + count - 1, and their buffers.
struct GroupVoices {
    SynthVoice* voices[kStageLanes] = {};
    float* left[kStageLanes] = {};
    float* right[kStageLanes] = {};
};
GroupVoices groupVoices(EngineState& engine, int t, int g, int first, int count, VoiceRun& run) {
    GroupVoices group;
    for (int k = 0; k < kStageLanes; ++k) {
        const int v = g * kStageLanes + k;
        if (v < first || v >= first + count) continue;
        group.voices[k] = &engine.voices[t][v].synth;
        group.left[k] = run.left[v];
        group.right[k] = run.right[v];
    }
    return group;
}

// Every held-back stage of voices first .. first + count - 1, side by side: two groups at a time,
// which vectors of eight doubles take in one pass.
void runHeldStagesOfVoices(EngineState& engine, int t, int first, int count, int frames, VoiceRun& run) {
    for (int g = first / kStageLanes; g * kStageLanes < first + count; g += 2) {
        const GroupVoices a = groupVoices(engine, t, g, first, count, run);
        SynthStageLanes lanesA, lanesB;
        const int startA = beginStageLanes(run.stages[g], a.voices, frames, lanesA);
        const bool pair = (g + 1) * kStageLanes < first + count;
        const GroupVoices b = pair ? groupVoices(engine, t, g + 1, first, count, run) : GroupVoices{};
        const int startB = pair ? beginStageLanes(run.stages[g + 1], b.voices, frames, lanesB) : frames;
        if (startA < frames && startB < frames)
            synthStagesInLanePairs(lanesA, stageRows(run.stages[g]), lanesB, stageRows(run.stages[g + 1]),
                                   std::min(startA, startB), frames);
        else if (startA < frames)
            synthStagesInLanes(lanesA, stageRows(run.stages[g]), startA, frames);
        else if (startB < frames)
            synthStagesInLanes(lanesB, stageRows(run.stages[g + 1]), startB, frames);
        if (startA < frames) endStageLanes(run.stages[g], a.voices, a.left, a.right, lanesA, frames);
        if (startB < frames) endStageLanes(run.stages[g + 1], b.voices, b.left, b.right, lanesB, frames);
    }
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
    if (twoChannels && voice.voiceSampleRight != nullptr) {
        interpolateRunStereo(voice.voiceSampleLeft, voice.voiceSampleRight, position, step, voice.sampleLevel,
                             voice.voiceSlotGain, left, right, frames);
    } else {
        interpolateRun(voice.voiceSampleLeft, position, step, voice.sampleLevel, voice.voiceSlotGain, left, frames);
        for (int f = 0; f < frames; ++f) right[f] = 0.0f;
    }
    for (int f = 0; f < frames; ++f) sounding[f] = 1;
    if (twoChannels)
        for (int f = 0; f < frames; ++f) stereo[f] = 1;
    voice.samplePosition = position + uint64_t(frames) * step;
}

// A voice's synth part may render in the run: it sounds or a note is queued.
bool mayRenderSynth(const Voice& voice) {
    return synthPartSounds(voice) || voice.notePending != 0 || voice.legatoPending != 0;
}

// A group of lanes holds its voices' stages back when the synth parts of two or more of its
// voices may render: their fronts then run through renderSynthFrontRun and their stages side by
// side. Held, a group of four typical voices took 17 % fewer instructions a frame than one voice
// after another; a lone synth voice measured the same either way in a group of its own, and
// holds its stages in a pool's lane beside other tracks' lone voices where the caller has one.
constexpr int kHeldStageVoices = 2;
int synthVoicesOfGroup(const EngineState& engine, int t, int g, int first, int count) {
    int voices = 0;
    for (int v = std::max(g * kStageLanes, first); v < std::min((g + 1) * kStageLanes, first + count); ++v)
        voices += mayRenderSynth(engine.voices[t][v]) ? 1 : 0;
    return voices;
}

static_assert(kRunFrames <= kFrontRunFrames, "a front run covers a whole run of the voices");
void renderHeldSynthRun(EngineState& engine, int t, int v, int frames, StageSlot slot, VoiceRun& buffers,
                        VoiceRunMarks& run) {
    Voice& voice = engine.voices[t][v];
    SynthStageGroup& s = *slot.group;
    const int k = slot.lane;
    const double target = synthLevelTarget(engine, t, voice);
    const uint8_t stereo = synthPartStereo(voice) ? 1 : 0;
    SynthFrontRun front;
    for (int f = 0; f < frames;) {
        if (!synthPartSounds(voice)) {
            for (; f < frames; ++f) s.channels[f][k] = kNoStage;
            return;
        }
        const int planned = renderSynthFrontRun(voice.synth, engine.waveTables, voice.sampleStep, frames - f, front);
        if (planned == 0) {
            renderSynthPart(engine, t, v, {buffers.left[v][f], buffers.right[v][f], run.sounding[f], run.stereo[f]},
                            {&s, f, k});
            ++f;
            continue;
        }
        // What renderSynthPart does around the front in each of the frames.
        for (int j = 0; j < planned; ++j, ++f) {
            voice.synthLevel = glideLevel(voice.synthLevel, target, false);
            run.sounding[f] = 1;
            run.stereo[f] |= stereo;
            holdStage(s, f, k, {front.left[j], front.right[j], front.channels, front.k0[j], front.k1[j], front.k2[j]},
                      voice.synthLevel);
        }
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
// voice with a slot holds its synth part's stages back there.
void renderVoiceRun(EngineState& engine, int t, int v, int frames, bool muted, StageSlot slot, VoiceRun& buffers,
                    VoiceRunMarks& run) {
    float* left = buffers.left[v];
    float* right = buffers.right[v];
    Voice& voice = engine.voices[t][v];
    const bool holdStages = slot.group != nullptr;
    if (holdStages) slot.group->from[slot.lane] = 0;
    if (holdStages && !muted && voice.notePending == 0 && voice.legatoPending == 0) {
        // Nothing starts within the run, so the two parts, which share nothing, render apart.
        renderHeldSynthRun(engine, t, v, frames, slot, buffers, run);
        renderSamplePartRun(engine, t, v, frames, left, right, run);
        return;
    }
    const auto synthTo = [&](int f) {
        if (!holdStages) return SynthPartOut{};
        slot.group->channels[f][slot.lane] = kNoStage;
        return SynthPartOut{slot.group, f, slot.lane};
    };
    for (int f = 0; f < frames; ++f) {
        if (staysSilent(voice)) {
            for (int g = f; g < frames; ++g) left[g] = right[g] = 0.0f;
            if (holdStages) runHeldStages(voice, slot, buffers, v, f);
            if (holdStages) slot.group->from[slot.lane] = frames;  // no stage left to run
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
            if (holdStages)
                for (; g < f + steady; ++g) slot.group->channels[g][slot.lane] = kNoStage;
            f += steady - 1;
            continue;
        }
        if (holdStages && startsNoteNow(voice)) runHeldStages(voice, slot, buffers, v, f);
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

void beginTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run) {
    engine.tracks[t].vibratoFrames += frames;  // read only at tick starts, which begin runs
    run.muted = !trackEnabled(engine, t);  // the position cannot change within a run
    run.voices = voiceCount(engine.tracks[t]);
}

void renderVoiceGroupRun(EngineState& engine, int t, int frames, int firstVoice, int count, VoiceRun& buffers,
                         VoiceRunMarks& run, StagePool* pool) {
    for (int f = 0; f < frames; ++f) run.sounding[f] = run.stereo[f] = 0;
    run.startCount = 0;
    const bool muted = buffers.muted;
    // Within a run no voice reads another's state or the chain's: each voice runs on its own.
    const int end = firstVoice + count;
    for (int g = firstVoice / kStageLanes; g * kStageLanes < end; ++g) {
        SynthStageGroup& own = buffers.stages[g];
        for (int k = 0; k < kStageLanes; ++k) own.from[k] = frames;  // no stage held back yet
        const int synthVoices = synthVoicesOfGroup(engine, t, g, firstVoice, count);  // before any of them moves
        const bool pooled = synthVoices == 1 && pool != nullptr && pool->count < kStageLanes;
        const int groupEnd = std::min((g + 1) * kStageLanes, end);
        for (int v = std::max(g * kStageLanes, firstVoice); v < groupEnd; ++v) {
            StageSlot slot;
            if (synthVoices >= kHeldStageVoices) {
                slot = {&own, v % kStageLanes};
            } else if (pooled && mayRenderSynth(engine.voices[t][v])) {
                slot = {&pool->stages, pool->count};
                pool->lanes[pool->count++] = {&engine.voices[t][v].synth, buffers.left[v], buffers.right[v]};
            }
            renderVoiceRun(engine, t, v, frames, muted, slot, buffers, run);
        }
    }
    runHeldStagesOfVoices(engine, t, firstVoice, count, frames, buffers);
}

void runPooledStages(StagePool& pool, int frames) {
    SynthVoice* voices[kStageLanes] = {};
    float* left[kStageLanes] = {};
    float* right[kStageLanes] = {};
    for (int k = 0; k < pool.count; ++k) {
        voices[k] = pool.lanes[k].voice;
        left[k] = pool.lanes[k].left;
        right[k] = pool.lanes[k].right;
    }
    runStageLanes(pool.stages, voices, left, right, frames);
    pool.count = 0;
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

void renderTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run, StagePool* pool) {
    beginTrackVoiceRun(engine, t, frames, run);
    renderVoiceGroupRun(engine, t, frames, 0, run.voices, run, run, pool);
    sortNoteStarts(run);
}

}  // namespace zumq
