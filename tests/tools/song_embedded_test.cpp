/*
 * Loads the embedded song into an engine and checks it in two ways. The first test collects facts
 * from the loaded instruments, tracks and played pattern cells, and compares them with a table of
 * engine features the song has to use. The second renders one whole pass frame by frame, keeps
 * running sums, and then checks the length, the level, the silent stretches and the DC offset.
 * Both start from loadEmbeddedSong, so each has an engine of its own and rendering cannot disturb
 * the facts.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "tools/file_io/module_file.h"
#include "tools/file_io/render_driver.h"

namespace zumq {
namespace {

// The checks are EXPECT because an ASSERT can only be used in a function that returns void. After
// a failure the engine is still returned and the test goes on with it.
ToolEngine loadEmbeddedSong() {
    ToolEngine engine = makeToolEngine();
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(readModuleBytes("", bytes, error), 1) << error;
    EXPECT_EQ(prepareEngine(*engine, bytes, error), 1) << error;
    return engine;
}

// What the loaded song holds, gathered once for the checks below.
struct SongFacts {
    // The sets keep each distinct value seen, the flags below stay true once set, and the counts
    // add up slots and instruments. Nothing is ever taken back, so the order of the scan does not
    // matter.
    std::set<int> waves, combineModes, voiceFilters, filterKinds, presetModes;
    bool sub = false, glide = false, lfoRouted = false, envelopeRouted = false, drive = false, lengthSync = false;
    int fullRateSlots = 0, halfRateSlots = 0, packedSlots = 0, stereoSlots = 0, sampledInstruments = 0;
    bool chorus = false, equaliser = false, clip = false, cutoffLfo = false, echoSend = false, reverbSend = false;
    bool muting = false;
    std::set<int> commands;                   // codes used on a track's command columns
    bool loopStart = false, loopEnd = false, vibratoOff = false;
    bool volumes = false, releases = false, pans = false;
};

// Instruments are read from all their places whether or not a note plays them. Tracks are read
// only up to the track count, and cells only in patterns the order list names.
SongFacts gatherFacts(const EngineState& e) {
    SongFacts f;
    const Arrangement& a = e.arrangement;
    for (int i = 0; i < kMaxInstruments; ++i) {
        const Instrument& ins = e.instruments[i];
        bool hasSlot = false;
        for (const SampleSlot& slot : ins.slots) {
            if (!slot.slotPresent) continue;
            hasSlot = true;
            // Encoding 3 is full rate and 7 is packed; the rest counts as half rate. A packed slot
            // is not also counted as a half-rate one, so each check needs slots of its own.
            if (ins.sampleEncoding == 3) ++f.fullRateSlots;
            else if (ins.sampleEncoding == 7) ++f.packedSlots;
            else ++f.halfRateSlots;
            // The channel count alone is not enough: the right channel's data must be there too.
            if (slot.channelCount == 2 && slot.sampleRight) ++f.stereoSlots;
        }
        // Mode 0 plays samples directly and has no synth preset in use, so the preset's fields are
        // skipped. It counts as a sampled instrument only if some slot is filled.
        if (ins.presetMode == 0) {
            if (hasSlot) ++f.sampledInstruments;
            continue;
        }
        // Modes from 2 upwards are folded into 2, because the check only asks whether a synth uses
        // another instrument's samples, not which one.
        f.presetModes.insert(ins.presetMode >= 2 ? 2 : 1);
        const SynthPreset& p = ins.preset;
        f.waves.insert(p.osc1Wave);
        f.waves.insert(p.osc2Wave);
        // The combine mode has an audible effect only with both oscillators on, so a preset with
        // one switched off does not count as using it.
        if (p.osc1Wave != kWaveOff && p.osc2Wave != kWaveOff) f.combineModes.insert(p.combineMode);
        // Types below 2 are recorded as 0, type 2 as itself and all higher types as 3, which are
        // the values the checks ask for.
        f.voiceFilters.insert(p.voiceFilterType < 2 ? 0 : p.voiceFilterType == 2 ? 2 : 3);
        // Both the switch and the level must be on, since an enabled sub-oscillator at level 0
        // adds no sound.
        f.sub = f.sub || (p.subEnabled != 0 && p.subLevel > 0.0f);
        f.glide = f.glide || p.glideStep != 0;
        f.drive = f.drive || p.drive != 1.0f;
        f.lengthSync = f.lengthSync || ins.lengthSync != 0;
        for (int d = 0; d < 8; ++d) {
            f.lfoRouted = f.lfoRouted || p.modMatrix[kModLfo1][d] != 0.0f || p.modMatrix[kModLfo2][d] != 0.0f;
            // Envelopes that drive the oscillator volumes are the ordinary use, so they are left
            // out; any other destination counts.
            if (d != kModOsc1Volume && d != kModOsc2Volume)
                f.envelopeRouted = f.envelopeRouted || p.modMatrix[kModEnv1][d] != 0.0f || p.modMatrix[kModEnv2][d] != 0.0f;
        }
    }
    // The loop above leaves sampled instruments early, before it reads their length sync. This
    // second pass takes in every instrument.
    for (int i = 0; i < kMaxInstruments; ++i) f.lengthSync = f.lengthSync || e.instruments[i].lengthSync != 0;
    for (int t = 0; t < a.trackCount; ++t) {
        const Track& track = e.tracks[t];
        f.filterKinds.insert(track.filter.filterKind);
        f.chorus = f.chorus || track.effects.chorusEnabled != 0;
        // A gain of 1 leaves a band unchanged, so one band away from it is enough to show that the
        // equaliser works.
        f.equaliser = f.equaliser || track.equaliser.lowGain != 1.0f || track.equaliser.midGain != 1.0f ||
                      track.equaliser.highGain != 1.0f;
        f.clip = f.clip || track.effects.clipEnabled != 0;
        // The LFO needs both its mode and a depth above 0 to move the cutoff.
        f.cutoffLfo = f.cutoffLfo || (track.filter.cutoffLfoMode == 1 && track.filter.cutoffLfoDepth > 0.0f);
        // A send must exceed this small threshold, so a value that is nearly zero does not count
        // as use of the echo.
        f.echoSend = f.echoSend || track.effects.echoSend > 0.008f;
        f.reverbSend = f.reverbSend || track.effects.reverbSend > 0.008f;
        for (int p = 0; p < a.songLength; ++p) f.muting = f.muting || a.positionTrackEnable[p][t] == 0;
    }
    // The cells the order list plays, read only where the engine reads them.
    for (int p = 0; p < a.songLength; ++p) {
        // A pattern the list names several times is scanned again each time, which changes nothing
        // because only flags and sets are filled.
        const int pattern = a.orderList[p];
        for (int r = 0; r < a.patternRows[pattern]; ++r) {
            for (int t = 0; t < a.trackCount; ++t) {
                // The pattern data is one flat array: patterns, then rows within a pattern, then
                // one cell per track.
                const uint8_t* cell = a.patternData + pattern * kPatternBytes + r * kRowBytes + t * kCellBytes;
                // Byte 32 has two uses told apart by range: 0 .. 64 is a volume and 240 .. 246 a
                // release. Other values count as neither.
                f.volumes = f.volumes || cell[32] <= 64;
                f.releases = f.releases || (cell[32] >= 240 && cell[32] <= 246);
                f.pans = f.pans || cell[33] <= 128;
                // Only the columns the track has switched on are read. A command left in a column
                // beyond them is not played and must not satisfy a check.
                for (int j = 0; j < e.tracks[t].commandColumnCount; ++j) {
                    const int code = cell[cellCommandAt(j)], param = cell[cellParamAt(j)];
                    if (code == 0) continue;
                    f.commands.insert(code);
                    // The conditional picks which flag to set: parameter 0 marks the start of a
                    // pattern loop, any other value its end.
                    if (code == 6) (param == 0 ? f.loopStart : f.loopEnd) = true;
                    if (code == 29 && param == 0) f.vibratoOff = true;
                }
            }
        }
    }
    return f;
}

TEST(EmbeddedSong, UsesEveryPartOfTheEngine) {
    const auto engine = loadEmbeddedSong();
    const EngineState& e = *engine;
    const SongFacts f = gatherFacts(e);
    auto has = [](const std::set<int>& s, int v) { return s.count(v) != 0; };
    // The conditions are stored as functions and run one by one below. They refer to the facts and
    // the engine by reference, and both outlive the table.
    struct Check {
        const char* why;
        std::function<bool()> holds;
    };
    const Check kChecks[] = {
        {"at least 11 tracks", [&] { return e.arrangement.trackCount >= 11; }},
        {"sampled instruments", [&] { return f.sampledInstruments >= 2; }},
        {"synth instruments", [&] { return has(f.presetModes, 1); }},
        {"a synth playing another instrument's samples", [&] { return has(f.presetModes, 2); }},
        {"sine wave", [&] { return has(f.waves, kWaveSine); }},
        {"saw wave", [&] { return has(f.waves, kWaveSaw); }},
        {"white noise", [&] { return has(f.waves, kWaveWhiteNoise); }},
        {"an oscillator switched off", [&] { return has(f.waves, kWaveOff); }},
        {"an oscillator playing the sample", [&] { return has(f.waves, kWaveSample); }},
        {"pink noise", [&] { return has(f.waves, kWavePinkNoise); }},
        {"sub-oscillator", [&] { return f.sub; }},
        {"glide", [&] { return f.glide; }},
        {"LFOs routed in the modulation matrix", [&] { return f.lfoRouted; }},
        {"envelopes routed beyond the oscillator gains", [&] { return f.envelopeRouted; }},
        {"one-pole voice filter", [&] { return has(f.voiceFilters, 0); }},
        {"ladder voice filter", [&] { return has(f.voiceFilters, 3); }},
        {"soft clipper", [&] { return f.drive; }},
        {"oscillators added", [&] { return has(f.combineModes, 0); }},
        {"oscillators subtracted", [&] { return has(f.combineModes, 1); }},
        {"oscillators multiplied", [&] { return has(f.combineModes, 2); }},
        {"oscillators divided", [&] { return has(f.combineModes, 3); }},
        {"length-synced sample", [&] { return f.lengthSync; }},
        {"full-rate samples", [&] { return f.fullRateSlots >= 1; }},
        {"half-rate samples", [&] { return f.halfRateSlots >= 1; }},
        {"at least two packed samples", [&] { return f.packedSlots >= 2; }},
        {"a stereo sample", [&] { return f.stereoSlots >= 1; }},
        {"biquad low-pass", [&] { return has(f.filterKinds, kBiquadLowPass); }},
        {"biquad high-pass", [&] { return has(f.filterKinds, kBiquadHighPass); }},
        {"biquad band-pass", [&] { return has(f.filterKinds, kBiquadBandPass); }},
        {"biquad notch", [&] { return has(f.filterKinds, kBiquadNotch); }},
        {"unfiltered track", [&] { return has(f.filterKinds, kNoFilter); }},
        {"resonant low-pass, one stage", [&] { return has(f.filterKinds, kLowPass2); }},
        {"resonant low-pass, two stages", [&] { return has(f.filterKinds, kLowPass4); }},
        {"ring modulator", [&] { return has(f.filterKinds, kRingModulator); }},
        {"rectifying low-pass", [&] { return has(f.filterKinds, kRectifyingLowPass); }},
        {"resonant high-pass, one stage", [&] { return has(f.filterKinds, kHighPass2); }},
        {"resonant high-pass, two stages", [&] { return has(f.filterKinds, kHighPass4); }},
        {"modulated delay", [&] { return f.chorus; }},
        {"equaliser", [&] { return f.equaliser; }},
        {"clip", [&] { return f.clip; }},
        {"cutoff LFO", [&] { return f.cutoffLfo; }},
        {"echo with feedback and a send",
         [&] {
             // The feature counts only when all its parts work together: delays on both sides,
             // feedback on the left and a track that sends to it.
             return e.echo.echoDelayLeft > 0 && e.echo.echoDelayRight > 0 && e.echo.echoFeedbackLeft > 0.0f &&
                    f.echoSend;
         }},
        {"reverb with several comb lines and a send",
         [&] { return e.reverb.reverbPresent != 0 && e.reverb.reverbCombCount >= 3 && f.reverbSend; }},
        {"a track muted at some position", [&] { return f.muting; }},
        {"pattern loop start and end", [&] { return f.loopStart && f.loopEnd; }},
        {"legato", [&] { return has(f.commands, 5); }},
        {"sample offset", [&] { return has(f.commands, 9); }},
        {"vibrato on and off", [&] { return has(f.commands, 29) && f.vibratoOff; }},
        {"pitch slides up and down", [&] { return has(f.commands, 1) && has(f.commands, 2); }},
        {"cutoff moves", [&] { return has(f.commands, 8) && has(f.commands, 11) && has(f.commands, 12); }},
        {"volume bytes and releases", [&] { return f.volumes && f.releases; }},
        {"pan bytes", [&] { return f.pans; }},
        {"song volume", [&] { return has(f.commands, 28); }},
        {"tempo", [&] { return has(f.commands, 240); }},
    };
    // EXPECT lets the loop continue, so one run names every feature the song has lost.
    for (const Check& c : kChecks) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(c.holds()) << c.why;
    }
}

constexpr double kFullScale = 32768.0;  // the offsets are fractions of the 16-bit range

struct WindowOffset {
    double offset = 0.0;  // |mean| of the samples, relative to kFullScale
    size_t startSecond = 0;
};

// The window of `seconds` consecutive whole seconds whose mean on channel `ch` lies farthest from
// zero; secondSums holds each channel's sum over each whole second.
WindowOffset worstWindowOffset(const std::vector<std::array<int64_t, 2>>& secondSums, int seconds, int ch) {
    // A pass shorter than the window has no window to test, and the result keeps its offset of 0.
    WindowOffset worst;
    for (size_t start = 0; start + seconds <= secondSums.size(); ++start) {
        // One second can add up to 44100 * 32768, about 1.4 billion, so a sum over 16 seconds
        // needs more than 32 bits.
        int64_t total = 0;
        for (int k = 0; k < seconds; ++k) total += secondSums[start + k][ch];
        // Samples of opposite sign cancel in the sum, so what remains is the offset. For 16
        // seconds the limit of 0.002 is reached at a sum of about 46 million, a mean of 65.5
        // steps.
        const double offset = std::abs(double(total)) / (seconds * 44100.0 * kFullScale);
        // The strict comparison keeps the earliest window when several are equally bad.
        if (offset > worst.offset) worst = {offset, start};
    }
    return worst;
}

// One pass of the order list rendered through the engine: finite everywhere, hardly ever at
// full scale, and at a level a listener would call normal. The measure is the RMS of both
// channels over the whole pass, relative to full scale (32767): between -24 and -10 dBFS, about
// where finished music sits. No 8-second stretch between the first and the last may drop below
// -36 dBFS (the song never falls silent in the middle). Nothing in the chain removes a DC offset
// (the reverb's combs even amplify one), so the song itself must keep it small: the mean of each
// channel over every 16-second window, the windows starting at every whole second of the pass and
// lying wholly inside it, stays below 0.002 of full scale (32768).
TEST(EmbeddedSongSlow, OnePassRendersAtAListeningLevel) {
    const auto engine = loadEmbeddedSong();
    EngineState& e = *engine;
    startPlayback(e);
    constexpr uint64_t kWindow = 8 * 44100;
    constexpr int kOffsetWindowSeconds = 16;
    constexpr double kOffsetLimit = 0.002;
    uint64_t frames = 0, fullScale = 0, nonFinite = 0;
    double sum = 0.0, windowSum = 0.0;
    int32_t peak = 0;
    std::vector<double> windows;
    std::array<int64_t, 2> secondSum{}, passSum{};
    std::vector<std::array<int64_t, 2>> secondSums;  // each channel's sum over each whole second
    const auto started = std::chrono::steady_clock::now();
    for (bool ended = false; !ended;) {
        // The watch is made anew for each frame. It must take the clock before the frame is
        // rendered, because passEnded looks at the engine afterwards to see whether that frame
        // finished the pass.
        PassWatch watch;
        watchFrame(watch, e.clock);
        renderFrame(e);
        // The limit of 600 seconds stops a song that never ends; the check on the length then
        // fails.
        ended = passEnded(watch, e) || frames > uint64_t(44100) * 600;
        // The floating-point mix is tested because the integer output cannot hold an infinity or a
        // NaN.
        if (!std::isfinite(e.master.mixLeft) || !std::isfinite(e.master.mixRight)) ++nonFinite;
        for (const int32_t s : {e.master.outLeft, e.master.outRight}) {
            // The conversion to double comes before the multiplication, so the square is not
            // formed in 32-bit integers.
            sum += double(s) * s;
            windowSum += double(s) * s;
            peak = std::max(peak, std::abs(s));
            if (std::abs(s) >= 32767) ++fullScale;
        }
        // These sums keep the sign, unlike the squares above, since they measure the offset and
        // not the level.
        secondSum[0] += e.master.outLeft;
        secondSum[1] += e.master.outRight;
        passSum[0] += e.master.outLeft;
        passSum[1] += e.master.outRight;
        // The frame counter is raised only further down, so one is added here: the first second
        // closes while frames is 44099. An unfinished last second is not stored.
        if ((frames + 1) % 44100 == 0) {
            secondSums.push_back(secondSum);
            secondSum = {};
        }
        if (++frames % kWindow == 0) {
            // A window holds 352800 frames of two channels, so the sum is divided by 705600
            // values. An unfinished last window is dropped.
            windows.push_back(windowSum / (2.0 * kWindow));
            windowSum = 0.0;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double seconds = frames / 44100.0;
    // The tiny addend keeps the logarithm finite for silence, which gives -300 dB. The input is a
    // mean of squares, hence the factor 10: an RMS of 3276.7 gives -20 dBFS.
    auto dbfs = [](double meanSquare) { return 10.0 * std::log10(meanSquare / (32767.0 * 32767.0) + 1e-30); };
    const double rms = dbfs(sum / (2.0 * frames));
    std::printf("one pass: %.1f s, RMS %.1f dBFS, peak %.2f dBFS, %.4f %% at full scale, realtime factor %.1f\n",
                seconds, rms, 20.0 * std::log10(peak / 32767.0), 100.0 * fullScale / (2.0 * frames), seconds / wall);

    EXPECT_GE(seconds, 120.0) << "about two to three minutes";
    EXPECT_LE(seconds, 180.0);
    EXPECT_EQ(nonFinite, 0u);
    // A pass of 150 seconds has 13230000 samples over both channels, so fewer than 13230 may be at
    // full scale.
    EXPECT_LT(double(fullScale), 0.001 * 2.0 * frames) << "under 0.1 % of the samples at full scale";
    EXPECT_GE(rms, -24.0);
    EXPECT_LE(rms, -10.0);
    // The first and last complete windows are skipped, as the song may fade in and out. Adding 1
    // to w, instead of subtracting from the unsigned size, also keeps the loop from running when
    // there are no windows.
    for (size_t w = 1; w + 1 < windows.size(); ++w) {
        SCOPED_TRACE("window from " + std::to_string(w * 8) + " s");
        EXPECT_GT(dbfs(windows[w]), -36.0);
    }

    std::printf("DC offset over the pass: %+.5f %+.5f of full scale\n", passSum[0] / (frames * kFullScale),
                passSum[1] / (frames * kFullScale));
    for (int ch = 0; ch < 2; ++ch) {
        // Each channel is judged alone, because offsets of opposite sign on left and right would
        // cancel in a common mean.
        const WindowOffset worst = worstWindowOffset(secondSums, kOffsetWindowSeconds, ch);
        std::printf("worst %d-s window, %s: %.5f from %zu s\n", kOffsetWindowSeconds, ch == 0 ? "left" : "right",
                    worst.offset, worst.startSecond);
        EXPECT_LT(worst.offset, kOffsetLimit)
            << (ch == 0 ? "left" : "right") << " channel, window from " << worst.startSecond << " s";
    }
}

}  // namespace
}  // namespace zumq
