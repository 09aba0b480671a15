/*
 * Builds a complete song description from one seed and turns it into module bytes on request. One
 * ModuleRandom is handed by reference through the helpers, so a draw depends on how many came
 * before it: adding, dropping or moving one changes what is generated afterwards. Tracks and
 * instruments are made before the patterns, because a cell needs its track's column counts and the
 * instrument count. Several tables repeat entries to make them likelier.
 */
#include "tools/lib/random_module.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "tools/lib/packed_encoder.h"

namespace zumq {

namespace {

// One of the sample shapes, pitched by period, at peak.
std::vector<int16_t> randomSamples(ModuleRandom& random, int32_t frames) {
    // Plain arithmetic only, so that the samples are the same whatever the math library.
    std::vector<int16_t> pcm(size_t(frames > 0 ? frames : 0));
    // Period, peak, shape and noise seed are drawn whatever the shape turns out to be, so a call
    // uses four draws for any shape or length.
    const int32_t period = random.between(8, 400);
    const int32_t peak = random.between(2000, 30000);
    const uint32_t shape = random.below(5);
    uint32_t noise = random.next() | 1u;
    for (int32_t u = 0; u < frames; ++u) {
        noise = noise * 1103515245u + 12345u;
        const double phase = double(u % period) / double(period);
        double x = 0.0;
        switch (shape) {
            case 0: x = 2.0 * phase - 1.0; break;                                // saw
            case 1:  // sine-like parabolas
                // The parabolas are zero at phases 0, 0.5 and 1 and peak midway: phase 0.25 gives
                // 16 * 0.25 * 0.25 = 1, phase 0.75 gives -1.
                x = phase < 0.5 ? 16.0 * phase * (0.5 - phase) : -16.0 * (phase - 0.5) * (1.0 - phase);
                break;
            case 2: x = phase < 0.5 ? 1.0 : -1.0; break;                         // square
            case 3: x = double(int32_t((noise >> 16) & 0x7FFF) - 16384) / 16384.0; break;  // noise
            default:  // decaying triangle
                x = (1.0 - 4.0 * (phase < 0.5 ? phase : 1.0 - phase)) * (1.0 - double(u) / double(frames));
                break;
        }
        // Each shape stays within -1 .. 1 and peak is at most 30000, so the rounded product fits
        // int16_t without clamping.
        pcm[size_t(u)] = int16_t(std::lround(x * peak));
    }
    // The packed encoder refuses samples whose low bits all agree; one odd and one even value
    // next to each other break that.
    if (frames >= 2) {
        // Setting bit 0 makes the first value odd, and clearing two bits makes the second a
        // multiple of 4: 1000 becomes 1001 and 1003 becomes 1000. The peak limit leaves room for
        // this change of at most 3.
        pcm[0] = int16_t((pcm[0] & ~1) | 1);
        pcm[1] = int16_t(pcm[1] & ~3);
    }
    return pcm;
}

SynthPreset randomPreset(ModuleRandom& random) {
    // The entries are bytes, so sizeof is also their count. Sine, saw and sample stand twice and
    // come up in 2 of 12 draws each.
    static constexpr uint8_t kWaves[] = {kWaveSine, kWaveSaw,   kWaveWhiteNoise, kWaveOff, kWaveSample,
                                         kWavePinkNoise, kWaveSine, kWaveSaw, kWaveSample, 2, 7, 200};
    SynthPreset p;
    p.osc1Wave = kWaves[random.below(sizeof kWaves)];
    p.osc2Wave = kWaves[random.below(sizeof kWaves)];
    p.osc1Shape = random.chance(60) ? 0.0f : random.uniform(0.0f, 2.0f);
    p.osc2Shape = random.chance(60) ? 0.0f : random.uniform(0.0f, 2.0f);
    p.osc2OffsetA = random.chance(50) ? 0.0f : random.uniform(-0.05f, 0.05f);
    p.osc2OffsetB = random.chance(50) ? 0.0f : random.uniform(-0.01f, 0.01f);
    p.cutoffBase = random.uniform(-0.2f, 1.2f);
    p.resonanceBase = random.uniform(0.0f, 1.0f);
    static constexpr int8_t kFilters[] = {0, 1, 2, 3, 4, 5, -1, 2, 3};
    p.voiceFilterType = kFilters[random.below(sizeof kFilters)];
    p.env1Attack = random.uniform(0.0f, 6.0f), p.env1Decay = random.uniform(0.0f, 8.0f);
    p.env1Sustain = random.uniform(0.0f, 1.0f), p.env1Release = random.uniform(0.0f, 8.0f);
    p.env2Attack = random.uniform(0.0f, 6.0f), p.env2Decay = random.uniform(0.0f, 8.0f);
    p.env2Sustain = random.uniform(0.0f, 1.0f), p.env2Release = random.uniform(0.0f, 8.0f);
    p.lfo1RateSetting = random.uniform(0.0f, 1.0f);
    p.lfo1StepFrames = random.chance(5) ? -3 : random.between(0, 60);
    p.lfo2RateSetting = random.uniform(0.0f, 1.0f);
    p.lfo2StepFrames = random.between(0, 120);
    // Each destination with the scale its values take.
    static constexpr float kScale[8] = {1.0f, 1.0f, 0.004f, 0.004f, 1.0f, 1.0f, 0.5f, 0.3f};
    // Each of the 32 routes is zero with 55 percent chance; the others lie within plus or minus
    // the scale of their destination, so destinations 2 and 3 stay within 0.004.
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 8; ++d)
            p.modMatrix[s][d] = random.chance(55) ? 0.0f : random.uniform(-kScale[d], kScale[d]);
    // Most presets give their oscillators a volume route from the envelopes.
    if (random.chance(80)) {
        // These four come after the matrix loop because they overwrite what it drew, zeros
        // included.
        p.modMatrix[kModEnv1][kModOsc1Volume] = random.uniform(0.3f, 1.0f);
        p.modMatrix[kModEnv2][kModOsc1Volume] = random.uniform(0.3f, 1.0f);
        p.modMatrix[kModEnv1][kModOsc2Volume] = random.uniform(0.3f, 1.0f);
        p.modMatrix[kModEnv2][kModOsc2Volume] = random.uniform(0.3f, 1.0f);
    }
    p.subLevel = random.uniform(0.0f, 1.0f);
    p.subEnabled = uint8_t(random.chance(40));
    p.glideSetting = random.uniform(0.0f, 1.0f);
    p.glideStep = random.chance(60) ? 0 : uint64_t(random.between(1, 1 << 24));
    p.presetSynthLevel = random.uniform(0.0f, 1.0f);
    // The nested chances give 1 in 50 percent of presets, -1 .. 1 in 5 percent and 0.5 .. 4 in the
    // remaining 45 percent.
    p.drive = random.chance(50) ? 1.0f : random.chance(10) ? random.uniform(-1.0f, 1.0f) : random.uniform(0.5f, 4.0f);
    p.lfo1Attack = random.uniform(0.0f, 4.0f), p.lfo1Decay = random.uniform(0.0f, 4.0f);
    p.lfo1Sustain = random.uniform(0.0f, 1.0f), p.lfo1Release = random.uniform(0.0f, 4.0f);
    p.lfo2Attack = random.uniform(0.0f, 4.0f), p.lfo2Decay = random.uniform(0.0f, 4.0f);
    p.lfo2Sustain = random.uniform(0.0f, 1.0f), p.lfo2Release = random.uniform(0.0f, 4.0f);
    p.combineMode = int8_t(random.between(0, 4));
    return p;
}

// Fills one slot. The instrument's sampleEncoding must be set beforehand, as the choice to pack
// reads it.
void randomSlot(ModuleRandom& random, InstrumentDescription& instrument, int s, bool allowPacked) {
    const bool fullRate = instrument.sampleEncoding == 3;
    // Four slots in a hundred are empty. The rest hold 16 .. 3000 values, or up to 30000 in 30
    // percent of cases; the inner chance is drawn before the length because it sets the upper
    // bound.
    const int32_t stored = random.chance(4) ? 0 : random.between(16, random.chance(30) ? 30000 : 3000);
    SlotDescription& slot = addSlot(instrument, s, randomSamples(random, stored));
    slot.baseNote = int8_t(random.between(-10, 100));
    slot.fineTune = int8_t(random.between(-128, 127));
    slot.slotGain = random.uniform(0.1f, 1.5f);
    slot.slotCutoffSweep = random.chance(70) ? 0.0f : random.uniform(-0.02f, 0.02f);
    if (random.chance(40)) {
        slot.channelCount = 2;
        slot.right.pcm = randomSamples(random, stored);
    }
    const int32_t frames = slotFrameCount(instrument, slot);
    // The ranges below need at least two frames. With 2 frames loopStart is 0 and loopEnd 1 or 2;
    // in general the start lies below the end and the end does not pass the frame count, so the
    // loop is not empty.
    if (frames >= 2 && random.chance(60)) {
        slot.loopMode = 1;
        slot.loopStart = random.between(0, frames - 2);
        slot.loopEnd = random.between(slot.loopStart + 1, frames);
    } else {
        slot.loopMode = 0;  // the loop fields of a one-shot slot are never checked
        slot.loopStart = random.between(-100, 50000);
        slot.loopEnd = random.between(-100, 50000);
    }
    // Empty slots are left out because the encoder refuses zero frames; the longest slot, 30000
    // values, is well below its limit of 131072.
    if (allowPacked && !fullRate && instrument.sampleEncoding == 7 && stored > 0) {
        std::string error;
        std::vector<uint8_t> stream;
        PackedEncoderSettings settings;
        settings.bitsPerSample = 4.0f;
        settings.mode = PackedEncoderMode::Fast;
        if (encodePackedSample(slot.left.pcm.data(), uint32_t(stored), settings, stream, error)) {
            slot.left.packed = stream;
            if (slot.channelCount == 2 &&
                encodePackedSample(slot.right.pcm.data(), uint32_t(stored), settings, stream, error))
                slot.right.packed = stream;
        }
    }
}

void randomInstrument(ModuleRandom& random, ModuleDescription& module, int index, int count, bool allowPacked) {
    InstrumentDescription& instrument = addInstrument(module);
    const uint32_t kind = random.below(10);
    // Modes 0 and 1 take 40 percent each; the remaining 20 percent name an instrument as its
    // number plus 2. That number is below count, so it may be an instrument added later.
    instrument.presetMode = kind < 4 ? 0 : kind < 8 ? 1 : uint8_t(2 + random.below(uint32_t(count)));
    // An instrument does not name itself: at index 2 a drawn mode 4 becomes 1. With a single
    // instrument this removes the naming case altogether.
    if (instrument.presetMode == 2 + index) instrument.presetMode = 1;
    instrument.instrumentVolume = random.uniform(0.2f, 1.2f);
    instrument.preset = randomPreset(random);
    // The encoding is drawn before the slots that use it: 60 percent are 3, 20 percent 0 and 20
    // percent 7. Without allowPacked the last share becomes 0, at the cost of the same single
    // draw.
    const uint32_t encoding = random.below(10);
    instrument.sampleEncoding = encoding < 6 ? 3 : encoding < 8 ? 0 : (allowPacked ? 7 : 0);
    const int slots = random.chance(10) ? 0 : random.between(1, 4);
    for (int k = 0; k < slots; ++k) randomSlot(random, instrument, int(random.below(kSlotsPerInstrument)), allowPacked);
    if (random.chance(15)) {
        instrument.lengthSync = 1;
        instrument.lengthSyncRows = int16_t(random.between(1, 16));
    }
}

TrackSettings randomTrack(ModuleRandom& random) {
    TrackSettings track;
    track.polyphony = uint8_t(random.between(1, 16));
    // Note columns do not exceed the voices: polyphony 3 allows 1 .. 3 columns, polyphony 12
    // allows 1 .. 6. Three tracks in a hundred have no note column at all.
    track.noteColumnCount = int8_t(random.chance(3) ? 0 : random.between(1, track.polyphony < 6 ? track.polyphony : 6));
    track.commandColumnCount = int8_t(random.between(0, 4));
    track.trackGain = random.uniform(0.05f, 0.6f);
    if (random.chance(50)) {
        track.lowGain = random.uniform(0.3f, 1.6f);
        track.midGain = random.uniform(0.3f, 1.6f);
        track.highGain = random.uniform(0.3f, 1.6f);
    }
    track.cutoffTarget = random.uniform(0.0f, 127.0f);
    track.cutoffGlide = random.uniform(0.0f, 1.0f);
    track.trackPan = random.uniform(0.0f, 1.0f);
    // Repeated kinds are likelier: 4 holds 3 of the 20 places, so it comes up in 15 percent of
    // tracks.
    static constexpr int32_t kKinds[] = {0, 1, 2, 3, 4, 5, 6, 9, 20, 22, 23, 4, 4, 7, 13, 0, 5, 6, 22, 23};
    track.filterKind = kKinds[random.below(sizeof kKinds / sizeof kKinds[0])];
    track.resonance = random.chance(10) ? 127 : random.between(0, 100);
    track.clipEnabled = uint8_t(random.chance(30));
    track.clipThreshold = random.uniform(1000.0f, 32767.0f);
    track.clipLevel = random.uniform(1000.0f, 32767.0f);
    track.reverbSend = random.chance(40) ? 0.0f : random.uniform(0.0f, 1.0f);
    track.echoSendByte = random.chance(40) ? 0 : random.between(0, 127);
    track.cutoffLfoMode = uint8_t(random.below(3));
    track.cutoffLfoSpeed = random.chance(5) ? random.uniform(-360.0f, 360.0f) : random.uniform(-5.0f, 5.0f);
    track.cutoffLfoDepth = random.uniform(0.0f, 40.0f);
    track.chorusEnabled = uint8_t(random.chance(40));
    track.chorusInputGain = random.uniform(0.0f, 1.0f);
    track.chorusPhaseOffset = random.uniform(0.0f, 6.2f);
    track.chorusRate = random.uniform(0.0f, random.chance(10) ? 6.0f : 0.01f);
    track.chorusDepth = random.uniform(0.0f, random.chance(10) ? 16.0f : 1.0f);
    track.chorusFeedback = random.uniform(0.0f, 0.95f);
    track.chorusDelay = random.between(0, 16383);
    return track;
}

// A command code with the inclusive range its parameter is drawn from. The bounds must stay within
// 0 .. 255, since the drawn value is cast to a byte.
struct CommandChoice {
    uint8_t code;
    int32_t low, high;
};

// Every command the player knows with parameters in the ranges songs use, and two unknown codes.
constexpr CommandChoice kCommands[] = {
    {1, 0, 40},    {2, 0, 40},     {3, 0, 0},     {4, 0, 6},      {5, 0, 0},      {6, 0, 3},
    {8, 0, 254},   {9, 0, 60},     {11, 0, 40},   {12, 0, 40},    {15, 1, 16},    {16, 0, 255},
    {17, 0, 255},  {18, 0, 255},   {19, 0, 255},  {20, 0, 255},   {21, 0, 30},    {25, 0, 60},
    {28, 0, 255},  {29, 0, 255},   {240, 0, 255}, {7, 0, 255},    {99, 0, 255},   {29, 0, 0},
};

void randomCell(ModuleRandom& random, CellBytes& cell, const TrackSettings& track, int instrumentCount) {
    // Gives 255 in 5 percent of calls, then 0 .. 127 in 3 percent of the rest, which can exceed
    // the instruments present, and otherwise an existing instrument. The fallback to 1 keeps below
    // from being given zero.
    auto instrument = [&]() -> uint8_t {
        if (random.chance(5)) return 255;
        if (random.chance(3)) return uint8_t(random.between(0, 127));
        return uint8_t(random.below(uint32_t(instrumentCount > 0 ? instrumentCount : 1)));
    };
    for (int k = 0; k < track.noteColumnCount; ++k) {
        // One roll per column decides among exclusive cases: 30 percent notes 0 .. 119, 8 percent
        // note-offs, 3 percent values 121 .. 127, and 59 percent leave the column untouched.
        const uint32_t roll = random.below(100);
        if (roll < 30) cell.note(k, uint8_t(random.between(0, 119)), instrument());
        else if (roll < 38) cell.noteOff(k);
        else if (roll < 41) cell.note(k, uint8_t(random.between(121, 127)), instrument());
    }
    const uint32_t volume = random.below(100);
    if (volume < 40) cell.volume(uint8_t(random.between(0, 64)));
    else if (volume < 48) cell.volume(uint8_t(random.between(240, 246)));
    if (random.chance(20)) cell.pan(uint8_t(random.between(0, 128)));
    for (int j = 0; j < track.commandColumnCount; ++j) {
        if (!random.chance(30)) continue;
        const CommandChoice& c = kCommands[random.below(sizeof kCommands / sizeof kCommands[0])];
        int32_t param = random.between(c.low, c.high);
        // The table starts code 15 at 1, so a zero for it arises here alone. Testing the code
        // first means that other commands do not use up a draw.
        if (c.code == 15 && random.chance(3)) param = 0;  // the stop, rarely
        cell.command(j, c.code, uint8_t(param));
    }
}

}  // namespace

ModuleDescription randomModule(uint64_t seed, bool allowPacked) {
    ModuleRandom random(seed);
    ModuleDescription module;

    module.tempo = random.between(80, 250);
    module.rowsPerBeat = random.between(2, 16);
    module.masterVolume = random.uniform(0.2f, 1.0f);

    const int trackCount = random.between(1, 16);
    module.tracks.clear();
    for (int t = 0; t < trackCount; ++t) module.tracks.push_back(randomTrack(random));

    const int instrumentCount = random.between(1, 8);
    for (int i = 0; i < instrumentCount; ++i) randomInstrument(random, module, i, instrumentCount, allowPacked);

    if (random.chance(60)) {
        module.reverbPresent = 1;
        module.reverbStereoSpread = uint8_t(random.between(0, 100));
        const int combs = random.between(0, 10);
        // The count may be zero, which leaves a reverb without combs. Braced lists are evaluated
        // left to right, so the delay is drawn before the gain.
        for (int e = 0; e < combs; ++e)
            module.reverbCombs.push_back({random.between(0, 12000), random.uniform(-0.85f, 0.85f)});
        module.reverbSize = random.between(0, 145);
        module.reverbAllpassGain = random.uniform(0.0f, 0.7f);
        module.reverbToneCutoff = random.uniform(0.05f, 0.9f);
        module.reverbToneResonance = random.uniform(0.0f, 0.9f);
    }
    if (random.chance(60)) {
        module.echoDelayLeft = random.between(0, 44100);
        module.echoDelayRight = random.between(0, 44100);
        module.echoFeedbackLeft = random.uniform(0.0f, 0.8f);
        module.echoFeedbackRight = random.uniform(0.0f, 0.8f);
    }
    module.unreadWord = int32_t(random.next());

    const int patternCount = random.between(1, 4);
    module.patterns.assign(size_t(patternCount), PatternDescription{});
    for (int p = 0; p < patternCount; ++p) {
        module.patterns[size_t(p)].rows = random.between(4, 32);
        for (int t = 0; t < trackCount; ++t)
            for (int r = 0; r < module.patterns[size_t(p)].rows; ++r)
                randomCell(random, cellAt(module, p, t, r), module.tracks[size_t(t)], instrumentCount);
    }
    const int songLength = random.between(1, 6);
    module.orderList.clear();
    // Each entry is below patternCount, so the list names existing patterns; a pattern may repeat
    // or stay unused.
    for (int k = 0; k < songLength; ++k) module.orderList.push_back(uint8_t(random.below(uint32_t(patternCount))));
    if (random.chance(30)) {
        module.positionTrackEnable.assign(size_t(songLength), std::vector<uint8_t>(size_t(trackCount), 1));
        for (auto& position : module.positionTrackEnable)
            for (uint8_t& enabled : position) enabled = uint8_t(!random.chance(15));
    }
    return module;
}

std::vector<uint8_t> randomModuleBytes(uint64_t seed, bool allowPacked) {
    return writeSongModule(randomModule(seed, allowPacked));
}

}  // namespace zumq
