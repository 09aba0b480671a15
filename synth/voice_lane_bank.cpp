/*
 * Renders voices' oscillator sections ahead of time, queues the results by frame and lane, and
 * later runs the output sections of many voices together. clearVoiceLanes empties the queue,
 * deferSynthRun fills it, and runVoiceLaneBank or runLoneVoicePool drains it into the voices'
 * buffers; runDeferredSections drains one lane early. A lane's from is the first frame still
 * waiting, and kNoOutputSection marks a frame with nothing to run. Filter states live in the
 * voices and are only lent to the kernel's lanes.
 */
#include "synth/voice_lane_bank.h"

namespace zumq {

namespace {

// The voices of a group of lanes with a section to run, loaded into the kernel's lanes: their
// filter states and constants. Returns the first frame to run (frames: none).
int loadLanes(const VoiceLaneGroup& group, const VoiceLaneTarget* targets, int frames, OutputSectionLanes& lanes) {
    int start = frames;
    for (int k = 0; k < kVoiceLanes; ++k) {
        if (targets[k].voice == nullptr || group.from[k] >= frames) continue;
        const SynthVoice& synth = *targets[k].voice;
        lanes.enabled[k] = 1;
        // Drive and filter type are read once for all the waiting frames, so sections queued under
        // one preset must be run before the voice takes another.
        lanes.drive[k] = synth.preset.drive;
        lanes.filterType[k] = synth.preset.voiceFilterType;
        for (int j = 0; j < 5; ++j) lanes.ladderLeft[j][k] = synth.ladderLeft[j], lanes.ladderRight[j][k] = synth.ladderRight[j];
        for (int j = 0; j < 2; ++j) lanes.onePoleLeft[j][k] = synth.onePoleLeft[j], lanes.onePoleRight[j][k] = synth.onePoleRight[j];
        // The kernel starts at the earliest waiting frame of the group: lanes waiting from 32 and
        // 8 give 8.
        start = group.from[k] < start ? group.from[k] : start;
    }
    return start;
}

// The lanes' states back into their voices, and the sections' outputs times the levels added to
// the voices' buffers as the one-voice form adds them; the group holds nothing after.
void storeLanes(VoiceLaneGroup& group, const VoiceLaneTarget* targets, const OutputSectionLanes& lanes, int frames) {
    for (int k = 0; k < kVoiceLanes; ++k) {
        if (lanes.enabled[k] == 0) continue;
        const VoiceLaneTarget& target = targets[k];
        SynthVoice& synth = *target.voice;
        for (int j = 0; j < 5; ++j) synth.ladderLeft[j] = lanes.ladderLeft[j][k], synth.ladderRight[j] = lanes.ladderRight[j][k];
        for (int j = 0; j < 2; ++j) synth.onePoleLeft[j] = lanes.onePoleLeft[j][k], synth.onePoleRight[j] = lanes.onePoleRight[j][k];
        // The kernel has replaced the queued mix in left and right with its outputs. Each frame is
        // marked empty once added, so it cannot be filtered or added twice.
        for (int f = group.from[k]; f < frames; ++f) {
            if (group.channels[f][k] == kNoOutputSection) continue;
            addSectionOutput(group.left[f][k], group.right[f][k], group.channels[f][k] == 2.0f, group.level[f][k],
                             target.left[f], target.right[f]);
            synth.outLeft = group.left[f][k];  // the working outputs of the voice's last section
            synth.outRight = group.right[f][k];
            group.channels[f][k] = kNoOutputSection;
        }
        group.from[k] = frames;
    }
}

// The rows point into the group itself, so the kernel's results land where storeLanes reads them.
OutputSectionRows laneRows(VoiceLaneGroup& group) {
    return {&group.left[0][0], &group.right[0][0], &group.channels[0][0], &group.k0[0][0], &group.k1[0][0],
            &group.k2[0][0], kVoiceLanes};
}

}  // namespace

// With from at frames, loadLanes passes the lane by.
void clearVoiceLanes(VoiceLaneGroup& group, int frames) {
    for (int k = 0; k < kVoiceLanes; ++k) group.from[k] = frames;
}

static_assert(kOscillatorRunFrames >= kLaneBankFrames, "an oscillator section run covers a whole run of the bank");
// Returns how many frames sounded. Oscillators, envelopes and LFOs move on here, while the filter
// states stay behind until the queued sections run.
int deferSynthRun(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, const float* levels, int frames,
                  VoiceLaneSlot slot) {
    OscillatorSectionRun oscillators;
    for (int f = 0; f < frames;) {
        if (!synthSounds(voice)) {
            const int rendered = f;
            // The rest of the run is marked as having no section: a voice that stops at frame 40
            // of 64 returns 40 and skips 40 to 63.
            for (; f < frames; ++f) skipOutputSection(slot, f);
            return rendered;
        }
        const int batched = renderOscillatorSectionRun(voice, tables, targetStep, frames - f, oscillators);
        if (batched == 0) {
            // When the first frame cannot be batched, one frame goes through the single-frame form
            // and batching is tried again, so the loop moves on by at least one frame each time.
            deferOutputSection(slot, f, renderOscillatorSection(voice, tables, targetStep), levels[f]);
            ++f;
            continue;
        }
        for (int j = 0; j < batched; ++j, ++f)
            deferOutputSection(slot, f,
                               {oscillators.left[j], oscillators.right[j], oscillators.channels, oscillators.k0[j],
                                oscillators.k1[j], oscillators.k2[j]},
                               levels[f]);
    }
    return frames;
}

// Runs one lane's waiting frames before to in order, through the one-voice form, and leaves the
// later ones queued. With from 0 and to 24, frames 0 to 23 run and the bank later resumes at 24.
void runDeferredSections(VoiceLaneSlot slot, const VoiceLaneTarget& target, int to) {
    VoiceLaneGroup& g = *slot.group;
    const int k = slot.lane;
    for (int f = g.from[k]; f < to; ++f) {
        if (g.channels[f][k] == kNoOutputSection) continue;
        const OutputSectionInput input{g.left[f][k], g.right[f][k], uint8_t(g.channels[f][k]),
                                       g.k0[f][k],   g.k1[f][k],    g.k2[f][k]};
        renderOutputSection(*target.voice, input, g.level[f][k], target.left[f], target.right[f]);
        g.channels[f][k] = kNoOutputSection;
    }
    g.from[k] = to;
}

void runVoiceLaneBank(VoiceLaneBank& bank, const VoiceLaneTarget* targets, int first, int count, int frames) {
    // The targets of group g's lanes, with those outside first .. first + count - 1 left unused.
    const auto groupTargets = [&](int g, VoiceLaneTarget (&group)[kVoiceLanes]) {
        for (int k = 0; k < kVoiceLanes; ++k) {
            const int v = g * kVoiceLanes + k;
            group[k] = v >= first && v < first + count ? targets[v] : VoiceLaneTarget{};
        }
    };
    // Groups are taken two at a time for the paired kernel. If kVoiceLanes were 4, first 6 and
    // count 5 would cover voices 6 to 10: lanes 2 and 3 of group 1, then lanes 0 to 2 of group 2.
    for (int g = first / kVoiceLanes; g * kVoiceLanes < first + count; g += 2) {
        VoiceLaneTarget a[kVoiceLanes], b[kVoiceLanes];
        groupTargets(g, a);
        OutputSectionLanes lanesA, lanesB;
        const int startA = loadLanes(bank.groups[g], a, frames, lanesA);
        const bool pair = (g + 1) * kVoiceLanes < first + count;
        if (pair) groupTargets(g + 1, b);
        // Without a second group, startB at frames reads as no work, which also keeps groups[g +
        // 1] from being touched below.
        const int startB = pair ? loadLanes(bank.groups[g + 1], b, frames, lanesB) : frames;
        if (startA < frames && startB < frames)
            outputSectionsInLanePairs(lanesA, laneRows(bank.groups[g]), lanesB, laneRows(bank.groups[g + 1]),
                                   startA < startB ? startA : startB, frames);
        else if (startA < frames)
            outputSectionsInLanes(lanesA, laneRows(bank.groups[g]), startA, frames);
        else if (startB < frames)
            outputSectionsInLanes(lanesB, laneRows(bank.groups[g + 1]), startB, frames);
        if (startA < frames) storeLanes(bank.groups[g], a, lanesA, frames);
        if (startB < frames) storeLanes(bank.groups[g + 1], b, lanesB, frames);
    }
}

void runLoneVoicePool(LoneVoicePool& pool, int frames) {
    VoiceLaneTarget lanes[kVoiceLanes];
    // Lanes from count up keep a null voice and are left out; count must not exceed kVoiceLanes.
    for (int k = 0; k < pool.count; ++k) lanes[k] = pool.lanes[k];
    OutputSectionLanes state;
    const int start = loadLanes(pool.sections, lanes, frames, state);
    if (start < frames) {
        outputSectionsInLanes(state, laneRows(pool.sections), start, frames);
        storeLanes(pool.sections, lanes, state, frames);
    }
    // The pool is emptied even when no section was waiting, so it can be filled again.
    pool.count = 0;
}

}  // namespace zumq
