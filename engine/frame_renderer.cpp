#include "engine/frame_renderer.h"

#include "dsp/echo.h"
#include "dsp/reverb.h"
#include "dsp/track_chain.h"
#include "engine/note_trigger.h"
#include "engine/sequencer.h"
#include "engine/track_run.h"
#include "engine/track_workers.h"
#include "engine/voice_render.h"

namespace zumq {

namespace {

constexpr float kRampStep = 0.003f;

// Rises by the step toward 1 while below the target; otherwise (also when equal) falls toward 0.
// A level that has reached 1 with target 1 therefore alternates 1, 0.997, 1, ...
float stepRamp(float level, float target) {
    if (target > level) {
        const float raised = roundToFloat(double(level) + double(kRampStep));
        return raised > 1.0f ? 1.0f : raised;
    }
    const float lowered = roundToFloat(double(level) - double(kRampStep));
    return lowered < 0.0f ? 0.0f : lowered;
}

float clipUnit(float x) {
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    return x;
}

constexpr int kWorkerRunFrames = 16;

void finishWaitingTracks(EngineState& engine, int frames, BlockScratch& scratch) {
    PooledTracks& pooled = scratch.pooled;
    runLoneVoicePool(pooled.pool, frames);
    for (int w = 0; w < pooled.waiting; ++w)
        finishTrackRun(engine, pooled.waitingTracks[w], frames, pooled.waitingRuns[w], scratch.thread.chain,
                       scratch.trackOutputs[pooled.waitingTracks[w]]);
    pooled.waiting = 0;
}

void renderTracksPooled(EngineState& engine, int frames, BlockScratch& scratch) {
    PooledTracks& pooled = scratch.pooled;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        VoiceRun& run = pooled.waitingRuns[pooled.waiting];  // a free one: fewer tracks wait than lanes
        const int lanesBefore = pooled.pool.count;
        renderTrackVoiceRun(engine, t, frames, run, {&scratch.thread.lanes, &pooled.pool});
        if (pooled.pool.count == lanesBefore) {
            finishTrackRun(engine, t, frames, run, scratch.thread.chain, scratch.trackOutputs[t]);
            continue;
        }
        pooled.waitingTracks[pooled.waiting++] = t;
        if (!poolHasLane(pooled.pool)) finishWaitingTracks(engine, frames, scratch);
    }
    finishWaitingTracks(engine, frames, scratch);
}

// The master loop of a run: the tracks into the run's buses in track order and the reverb's lines
// over the run, then frame by frame the sequencer's count (after the first frame, which the caller
// stepped), the echo, the reverb's output and the master section. Nothing in a run's counting steps
// touches the reverb, so its lines can run ahead of the frame loop.
void mixRun(EngineState& engine, int frames, bool playing, BlockScratch& scratch, FrameSink sink, void* context) {
    MasterBus& master = engine.master;
    const TrackRunOutput* tracks = scratch.trackOutputs;
    float (&busFrames)[6][kRunFrames] = scratch.buses;
    float (&reverbFrames)[2][kRunFrames] = scratch.reverb;
    const BusRun buses{busFrames[0], busFrames[1], busFrames[2], busFrames[3], busFrames[4], busFrames[5]};
    clearBusRun(buses, frames);
    for (int t = 0; t < engine.arrangement.trackCount; ++t)
        addTrackRunToBuses(buses, engine.tracks[t].effects, tracks[t].left, tracks[t].right, frames);
    const bool reverb = engine.reverb.reverbPresent != 0;
    reverbRun(engine.reverb, buses.reverbLeft, buses.reverbRight, reverbFrames[0], reverbFrames[1], frames);
    for (int f = 0; f < frames; ++f) {
        if (f > 0 && playing) stepFrame(engine);
        takeBusFrame(master, buses, f);
        startWhenOutputFilled(engine.playClock, engine.clock.songPlaying, engine.output.bytesDelivered,
                              engine.output.bufferBytes);
        processEcho(engine.echo, master);
        if (reverb) addReverbToMix(master, reverbFrames[0][f], reverbFrames[1][f]);
        finishFrame(master);
        sink(context, master);
    }
}

}  // namespace

float stepOutputRamp(float level, float target) { return stepRamp(level, target); }

void renderBlock(EngineState& engine, uint32_t frames, FrameSink sink, void* context, TrackWorkers* workers) {
    BlockScratch& scratch = engine.blockScratch;
    while (frames > 0) {
        // The first frame of a run may start a row or a tick; the sequencer steps it first. The
        // flag is read once after it, so that a start or stop from the main thread lands between
        // runs: a song that does not play has no events.
        stepFrame(engine);
        const bool playing = engine.clock.songPlaying != 0;
        const int32_t limit = int32_t(frames < uint32_t(kRunFrames) ? frames : uint32_t(kRunFrames));
        const int32_t n = 1 + (playing ? quietFramesAhead(engine.clock, limit - 1) : limit - 1);
        // A short run (a row's last frame, say) costs less on this thread than waking the workers.
        if (workers != nullptr && workers->workerCount > 0 && n >= kWorkerRunFrames) {
            renderTracksOnWorkers(*workers, engine, n, scratch.thread, scratch.trackOutputs);
        } else {
            renderTracksPooled(engine, n, scratch);
        }
        mixRun(engine, n, playing, scratch, sink, context);
        frames -= uint32_t(n);
    }
}

int32_t toOutputSample(float x) {
    if (isNanF(x)) return 0;
    return roundToInt32(double(clipUnit(x)) * 32767.0);
}

void finishFrame(MasterBus& master) {
    float left = roundToFloat(double(roundToFloat(double(master.mixLeft) / 32767.0)) * double(master.masterVolume));
    float right = roundToFloat(double(roundToFloat(double(master.mixRight) / 32767.0)) * double(master.masterVolume));

    master.songVolumeLevel = stepRamp(master.songVolumeLevel, master.songVolumeTarget);
    left = roundToFloat(double(master.songVolumeLevel) * double(left));
    right = roundToFloat(double(master.songVolumeLevel) * double(right));

    const float fade = stepRamp(master.masterFadeLevel, master.masterFadeTarget);
    master.masterFadeLevel = fade;
    left = roundToFloat(double(fade) * double(left));
    right = roundToFloat(double(fade) * double(right));

    master.outLeft = toOutputSample(left);
    master.outRight = toOutputSample(right);
}

void renderTracks(EngineState& engine) {
    MasterBus& master = engine.master;
    master.mixLeft = master.mixRight = 0.0f;
    master.reverbBusLeft = master.reverbBusRight = 0.0f;
    stepFrame(engine);
    const ChainFrame chainFrame{engine.waveTables, engine.filterTable, engine.scratch, engine.master};
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        renderTrackVoices(engine, t);
        Track& track = engine.tracks[t];
        processTrackChain(chainFrame, track.filter, track.effects, track.equaliser, track.polyphony);
    }
}

void renderFrame(EngineState& engine) {
    MasterBus& master = engine.master;
    master.echoBusLeft = master.echoBusRight = 0.0f;
    renderTracks(engine);
    startWhenOutputFilled(engine.playClock, engine.clock.songPlaying, engine.output.bytesDelivered,
                                           engine.output.bufferBytes);
    processEcho(engine.echo, master);
    processReverb(engine.reverb, master);
    finishFrame(master);
}

}  // namespace zumq
