/*
 * Turns a parsed song into a module description and then into module bytes. buildSongModule runs
 * the stages in order: parse, compileSong, then writeCheckedModule, where a failed stage returns 0
 * with the error text set. Inside compileSong the used samples are made first, because slot roots,
 * tuning and loops are derived from them; patterns, order, master settings and names follow, and
 * the pace warning comes last because it reads the finished patterns. A running sample total
 * passes through the slots, and a count of remaining uses tells when a sample's frames can be
 * given away.
 */
#include "tools/song_compiler/song_compiler.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "module/song_module.h"
#include "tools/file_io/printable_text.h"
#include "tools/file_io/wav_file.h"
#include "tools/packed_encoder/packed_encoder.h"
#include "tools/song_compiler/sample_file.h"

namespace zumq {

namespace {

// Returns 0, the failure value of the int functions here, so that a caller can set the error and
// leave in one statement.
int fail(std::string& error, const SourcePlace& place, const std::string& message) {
    error = placeMessage(place, message);
    return 0;
}

// The same value goes into the instrument's sampleEncoding and into the count in
// reserveSlotSamples, so the limit is measured for the encoding that is stored. The return after
// the switch is reached just for a value outside the three enumerators.
uint8_t encodingOf(SampleStorage storage) {
    switch (storage) {
        case SampleStorage::Full: return 3;
        case SampleStorage::Half: return 0;
        case SampleStorage::Packed: return 7;
    }
    return 3;
}

// Fills one channel's stored data: raw PCM, or a packed stream of the half-rate PCM.
int storeChannel(std::vector<int16_t> pcm, const InstrumentSource& instrument, ChannelData& channel,
                 const SourcePlace& place, std::string& error, CompileReport* report) {
    // After this move the parameter no longer holds the frames, so the packing below must read
    // channel.pcm. A packed channel keeps its half-rate PCM beside the stream.
    channel.pcm = std::move(pcm);
    if (instrument.storage != SampleStorage::Packed) return 1;
    const std::vector<int16_t>& stored = channel.pcm;
    PackedEncoderSettings settings;
    settings.bitsPerSample = instrument.packedBits;
    std::vector<uint8_t> stream;
    std::string why;
    if (!encodePackedSample(stored.data(), static_cast<uint32_t>(stored.size()), settings, stream, why))
        return fail(error, place, "cannot pack the sample: " + why);
    channel.packed = std::move(stream);
    // Counted by channel, not by slot: a packed stereo slot adds 2.
    if (report) ++report->packedChannels;
    return 1;
}

// The loader's limit on the song's samples, counted as the loader counts them (guards included),
// slot by slot: the slot that passes it is the one to blame.
int reserveSlotSamples(const SlotSource& source, const SampleSource& sample, int32_t frameCount, int channels,
                       uint8_t encoding, int64_t& songSamples, std::string& error) {
    // The total runs across all instruments. A sample played by two slots counts twice here, since
    // each slot stores its own frames, whereas makeUsedSamples counts it once; a song can
    // therefore pass that check and still fail this one.
    songSamples += channels * channelBufferSamples(frameCount, encoding);
    if (songSamples <= kMaxSongSamples) return 1;
    return fail(error, source.place,
                "this slot of sample '" + sample.name + "' brings the song's sample data to " +
                    std::to_string(songSamples) + " samples (a module holds at most " +
                    std::to_string(kMaxSongSamples) + ")");
}

// Fills one slot from its sample. With lastUse set, the frames in data are gone afterwards, while
// its pitch and loop fields stay readable. songSamples is raised even when the slot is refused,
// which does no harm because the whole compile then ends.
int compileSlot(const SongSource& song, const InstrumentSource& instrument, const SlotSource& source,
                SampleData& data, bool lastUse, SlotDescription& slot, int64_t& songSamples, std::string& error,
                CompileReport* report) {
    const SampleSource& sample = song.samples[source.sample];
    // Channel layout and length are taken before stored() runs, since that may empty both vectors
    // of data.
    const bool stereo = !data.right.empty();
    const bool half = instrument.storage != SampleStorage::Full;
    const int32_t frames = static_cast<int32_t>(data.left.size());
    slot.slotPresent = 1;
    slot.channelCount = stereo ? 2 : 1;
    slot.slotGain = source.gain;
    slot.slotCutoffSweep = source.cutoffSweep;

    // Tuning: without a root the slot plays the sample's pitch at the note of that pitch.
    int root = source.rootNote;
    // A fine tune from the source stands whenever the root is given or tuneGiven is set; otherwise
    // it is replaced by the one computed from the pitch.
    int tune = source.fineTune;
    if (root < 0) {
        if (data.pitchHz > 0.0) {
            // Inverse of the equal-tempered note formula, with 128 tune steps to a semitone. A
            // pitch at exact = 60.25 gives root 60 and tune (60 - 60.25) * 128 = -32, pulling the
            // slightly sharp sample back onto its note. Rounding to the nearest root keeps a
            // computed tune within -64..64.
            const double exact = 48.0 + 12.0 * std::log2(data.pitchHz / kNote48Hz);
            root = roundToInt32(exact);
            if (!source.tuneGiven) tune = roundToInt32((root - exact) * 128.0);
        } else {
            root = 72;  // C-4
        }
    }
    if (root < 0 || root > 119)
        return fail(error, source.place, "the pitch of sample '" + sample.name + "' lies outside the note range");
    slot.baseNote = static_cast<int8_t>(root);
    slot.fineTune = static_cast<int8_t>(std::clamp(tune, -128, 127));

    // Stored frames and the frame count at the output rate.
    // The last slot of a sample takes its frames over (or drops them once halved) rather than
    // keeping a copy.
    auto stored = [&](std::vector<int16_t>& pcm) {
        std::vector<int16_t> frames;
        if (half) frames = halveRate(pcm);
        else if (lastUse) frames.swap(pcm);
        else frames = pcm;
        // Swapping with an empty temporary releases the memory, which clear() need not do. After
        // the swap above there is nothing left to release; after halveRate this drops the
        // full-rate original.
        if (lastUse) std::vector<int16_t>().swap(pcm);
        return frames;
    };
    std::vector<int16_t> left = stored(data.left);
    std::vector<int16_t> right = stereo ? stored(data.right) : std::vector<int16_t>();
    // Half-rate slots are still measured in output-rate frames, so an odd length loses one: 1001
    // frames are halved to 500 and counted as 1000.
    const int32_t frameCount = half ? 2 * static_cast<int32_t>(left.size()) : frames;
    slot.frameCount = frameCount;
    if (!reserveSlotSamples(source, sample, frameCount, slot.channelCount, encodingOf(instrument.storage),
                            songSamples, error))
        return 0;

    // Loop: the slot's own, or the one the sample brings; half-rate loops fall on even frames.
    int loopMode = source.loopMode;
    // Start and end fall back separately, so a slot that sets one of them takes the other from the
    // sample.
    int32_t loopStart = source.loopStart >= 0 ? source.loopStart : data.loopStart;
    int32_t loopEnd = source.loopEnd >= 0 ? source.loopEnd : data.loopEnd;
    // A negative mode means the slot leaves the choice open: it loops exactly when the sample
    // brings a loop.
    if (loopMode < 0) loopMode = data.loopStart >= 0 ? 1 : 0;
    if (loopMode == 1) {
        // Looping was asked for but an end point is still unknown, so the whole sample loops.
        if (loopStart < 0 || loopEnd < 0) {
            loopStart = 0;
            loopEnd = frameCount;
        }
        if (half) {
            // Both points are rounded down to even frames: 101 .. 1001 becomes 100 .. 1000. A loop
            // as short as 6 .. 7 collapses to 6 .. 6 and is refused by the check below.
            loopStart &= ~1;
            loopEnd = std::min(loopEnd & ~1, frameCount);
        }
        if (!(0 <= loopStart && loopStart < loopEnd && loopEnd <= frameCount))
            return fail(error, source.place,
                        "the loop " + std::to_string(loopStart) + " .. " + std::to_string(loopEnd) + " does not fit the " +
                            std::to_string(frameCount) + " frames of sample '" + sample.name + "'");
        slot.loopMode = 1;
        slot.loopStart = loopStart;
        slot.loopEnd = loopEnd;
    }
    if (!storeChannel(std::move(left), instrument, slot.left, source.place, error, report)) return 0;
    if (stereo && !storeChannel(std::move(right), instrument, slot.right, source.place, error, report)) return 0;
    if (stereo && report) ++report->stereoSlots;
    return 1;
}

int makeSample(const SampleSource& sample, SampleData& data, std::string& error) {
    std::string why;
    // A recipe takes precedence: filePath is looked at just when no recipe is named.
    if (!sample.recipe.empty()) {
        if (!makeRecipeSample(sample.recipe, sample.settings, data, why))
            return fail(error, sample.place, why);
    } else {
        if (!readSampleFile(sample.filePath, data, why)) return fail(error, sample.place, why);
        if (sample.filePitch > 0) data.pitchHz = sample.filePitch;  // the source's pitch wins over the file's
    }
    // The byte cap on sample files does not ensure this. An 8-bit mono file holds more frames per
    // byte than the 16-bit stereo the cap is sized for, and a file at a low rate grows when
    // converted.
    if (data.left.size() > size_t(kMaxSlotFrames))
        return fail(error, sample.place,
                    "sample '" + sample.name + "' is " + std::to_string(data.left.size()) +
                        " frames long; a slot holds at most " + std::to_string(kMaxSlotFrames));
    return 1;
}

// Makes the samples some slot plays, each once; the others are never made. Every sample made
// ends up in a slot at its full length, so once they pass the song's limit together the module
// could not load: the compile stops there, with the memory it holds near that limit.
bool stopped(const std::atomic<bool>* stop, std::string& error) {
    // A null stop means the compile cannot be interrupted. Relaxed order is enough because the
    // flag is read as a plain yes or no and no other data is read on the strength of it.
    if (!stop || !stop->load(std::memory_order_relaxed)) return false;
    error = "the compile was stopped";
    return true;
}

int makeUsedSamples(const SongSource& song, std::vector<SampleData>& samples, std::string& error,
                    const std::atomic<bool>* stop) {
    std::vector<bool> used(song.samples.size(), false);
    for (const InstrumentSource& instrument : song.instruments)
        for (const SlotSource& slot : instrument.slots) used[slot.sample] = true;
    // The vector runs parallel to song.samples, with empty entries for unused samples, so
    // slot.sample indexes both.
    samples.assign(song.samples.size(), SampleData());
    int64_t made = 0;
    for (size_t s = 0; s < song.samples.size(); ++s) {
        if (!used[s]) continue;
        if (stopped(stop, error) || !makeSample(song.samples[s], samples[s], error)) return 0;
        made += int64_t(samples[s].left.size() + samples[s].right.size());
        if (made > kMaxSongSamples)
            return fail(error, song.samples[s].place,
                        "with sample '" + song.samples[s].name + "' the samples the song plays come to " +
                            std::to_string(made) + " (a module holds at most " + std::to_string(kMaxSongSamples) + ")");
    }
    return 1;
}

}  // namespace

// Low-pass filters and keeps every second frame. Output u is centred on input 2u, so the filter
// adds no delay and an even loop point f still falls on stored frame f / 2.
std::vector<int16_t> halveRate(const std::vector<int16_t>& pcm) {
    // A 31-tap Blackman-windowed sinc cutting at 9.9 kHz, below the half rate's 11025 Hz limit.
    constexpr int kHalf = 15;
    constexpr double kCutoff = 0.225;  // cycles per input frame
    constexpr double kPi = 3.141592653589793;
    double taps[2 * kHalf + 1];
    double sum = 0.0;
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double x = 2.0 * kCutoff * k;
        const double sinc = k == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        // Dividing by kHalf + 1 rather than kHalf keeps the outermost taps in use: the window
        // would be 0 at k = 15 with a divisor of 15, but is about 0.0035 with 16.
        const double w = 0.42 + 0.5 * std::cos(kPi * k / (kHalf + 1)) + 0.08 * std::cos(2.0 * kPi * k / (kHalf + 1));
        taps[k + kHalf] = 2.0 * kCutoff * sinc * w;
        sum += taps[k + kHalf];
    }
    const int n = static_cast<int>(pcm.size()) / 2;
    std::vector<int16_t> out(n);
    for (int u = 0; u < n; ++u) {
        double acc = 0.0;
        for (int k = -kHalf; k <= kHalf; ++k) {
            const int at = 2 * u + k;
            // Frames beyond either end count as silence, yet the result is still divided by the
            // full tap sum. A constant 1000 stays 1000 in the middle and falls off near the ends.
            if (at >= 0 && at < static_cast<int>(pcm.size())) acc += taps[k + kHalf] * pcm[at];
        }
        // Dividing by the sum gives steady levels a gain of exactly one. The clamp is needed
        // because some taps are negative, so the filter can overshoot full scale.
        out[u] = static_cast<int16_t>(std::clamp(roundToInt32(acc / sum), -32767, 32767));
    }
    return out;
}

// A tempo or rows-per-beat command on the first row the song plays sets the pace from the song's
// first frame on; the song block's value then only times delays written in rows and the module
// header. Writing both is most likely a mistake, so the author hears of it.
void warnOfOverriddenPace(const SongSource& song, const ModuleDescription& module, CompileReport& report) {
    if (song.order.empty()) return;
    const int pattern = song.order[0].pattern;
    const GlobalSource& g = song.global;
    for (const std::vector<CellBytes>& track : module.patterns[pattern].cells) {
        if (track.empty()) continue;
        for (int j = 0; j < 4; ++j) {
            // The four commands lie as code and parameter pairs in bytes 34 to 41; command 2, for
            // example, is at 38 and 39.
            const int code = track[0].bytes[34 + 2 * j], param = track[0].bytes[35 + 2 * j];
            const bool tempo = code == 240 && param >= 20 && param != g.tempo && g.tempoPlace.line != 0;
            const bool rowsPerBeat = code == 15 && param >= 1 && std::min(param, 32) != g.rowsPerBeat &&
                                     g.rowsPerBeatPlace.line != 0;
            if (!tempo && !rowsPerBeat) continue;
            const std::string what = tempo ? "tempo " + std::to_string(g.tempo) : "rows_per_beat " + std::to_string(g.rowsPerBeat);
            const std::string command = tempo ? "tempo=" + std::to_string(param) : "rpb=" + std::to_string(param);
            report.warnings.push_back(placeMessage(tempo ? g.tempoPlace : g.rowsPerBeatPlace,
                                                   "warning: " + what + " is overridden by " + command +
                                                       " on the first row of pattern '" +
                                                       song.patterns[pattern].name + "', which sets the pace from the start"));
        }
    }
}

int compileSong(const SongSource& song, ModuleDescription& module, std::string& error, CompileReport* report,
                const std::atomic<bool>* stop) {
    // Starts from an empty description, since instruments, combs and names below are appended.
    module = ModuleDescription();
    if (report) report->warnings = song.warnings;
    const int trackCount = static_cast<int>(song.tracks.size());

    std::vector<SampleData> samples;
    if (!makeUsedSamples(song, samples, error, stop)) return 0;
    if (report) report->samples = static_cast<int>(samples.size());
    int64_t songSamples = 0;
    // Slots still to be compiled for each sample, over the whole song. A sample in three slots
    // counts down 2, 1, 0, and the slot that reaches 0 may take the frames. Anything added after
    // the instrument loop must not expect frames in samples.
    std::vector<int> usesLeft(song.samples.size(), 0);
    for (const InstrumentSource& source : song.instruments)
        for (const SlotSource& slot : source.slots) ++usesLeft[slot.sample];

    // Instruments.
    for (const InstrumentSource& source : song.instruments) {
        InstrumentDescription& ins = addInstrument(module);
        // 0 is no synth, 1 a synth without samplesOf, and higher values are a samplesOf index plus
        // 2, so index 3 is stored as 5.
        ins.presetMode = !source.hasSynth ? 0 : source.samplesOf >= 0 ? static_cast<uint8_t>(source.samplesOf + 2) : 1;
        ins.lengthSync = source.lengthSyncRows > 0 ? 1 : 0;
        ins.lengthSyncRows = static_cast<int16_t>(source.lengthSyncRows);
        ins.instrumentVolume = source.volume;
        ins.preset = source.synth;
        ins.sampleEncoding = encodingOf(source.storage);
        // The note takes the highest slot whose root is not above it: keep the slots by root.
        std::vector<SlotSource> slots = source.slots;
        // Must follow the same rule as the root in compileSlot, or the order checked here would
        // not be that of the stored slots. It needs just pitchHz, which outlives the frames.
        std::vector<int> roots;
        for (const SlotSource& slot : slots) {
            const SampleData& data = samples[slot.sample];
            roots.push_back(slot.rootNote >= 0 ? slot.rootNote
                            : data.pitchHz > 0  ? roundToInt32(48.0 + 12.0 * std::log2(data.pitchHz / kNote48Hz))
                                                : 72);
        }
        // Equal roots are refused too: two unpitched samples without a root both land on 72, and
        // the later slot is blamed.
        for (size_t k = 1; k < slots.size(); ++k)
            if (roots[k] <= roots[k - 1])
                return fail(error, slots[k].place, "slots must be listed with rising roots");
        for (size_t k = 0; k < slots.size(); ++k)
            if (stopped(stop, error) || !compileSlot(song, source, slots[k], samples[slots[k].sample], --usesLeft[slots[k].sample] == 0,
                             ins.slots[k], songSamples, error, report))
                return 0;
    }

    // Tracks.
    module.tracks.assign(trackCount, TrackSettings());
    for (int t = 0; t < trackCount; ++t) module.tracks[t] = song.tracks[t].settings;

    // Patterns: every track's rows, parts repeating to fill the pattern.
    module.patterns.clear();
    for (const PatternSource& source : song.patterns) {
        PatternDescription pattern;
        pattern.rows = source.rows;
        pattern.cells.assign(trackCount, std::vector<CellBytes>(source.rows));
        for (const PartPlacement& placement : source.parts) {
            // Row r of the pattern is row `within` of the segment that covers r of the sequence.
            for (int r = 0; r < source.rows; ++r) {
                // Relies on placement.rows being above 0 and no more than the segments' rows
                // together, or k would run past the last segment. With segments of 16 and 8 rows,
                // row 43 gives 43 % 24 = 19, then 19 - 16 = 3: row 3 of the second segment.
                int within = r % placement.rows;
                size_t k = 0;
                while (within >= song.parts[placement.segments[k].part].rows) {
                    within -= song.parts[placement.segments[k].part].rows;
                    ++k;
                }
                const PartSegment& segment = placement.segments[k];
                const CellSource& cell = song.parts[segment.part].cells[within];
                CellBytes& out = pattern.cells[placement.track][r];
                for (int c = 0; c < 16; ++c) {
                    // Values from 120 up are not transposed and pass through as they are.
                    const int note = cell.note[c] < 120 ? cell.note[c] + segment.transpose : cell.note[c];
                    setNote(out, c, static_cast<uint8_t>(note), cell.instrument[c]);
                }
                setVolume(out, cell.volume);
                setPan(out, cell.pan);
                for (int j = 0; j < 4; ++j) setCommand(out, j, cell.command[j], cell.param[j]);
            }
        }
        module.patterns.push_back(pattern);
    }

    // Order list with its track muting.
    module.orderList.clear();
    module.positionTrackEnable.clear();
    for (const PositionSource& position : song.order) {
        // Both lists grow together, so entry i of one belongs to entry i of the other.
        module.orderList.push_back(static_cast<uint8_t>(position.pattern));
        module.positionTrackEnable.push_back(position.trackEnabled);
    }

    // Master settings.
    const GlobalSource& g = song.global;
    module.tempo = g.tempo;
    module.rowsPerBeat = g.rowsPerBeat;
    module.masterVolume = g.masterVolume;
    module.echoDelayLeft = g.echoDelayLeft;
    module.echoDelayRight = g.echoDelayRight;
    module.echoFeedbackLeft = g.echoFeedbackLeft;
    module.echoFeedbackRight = g.echoFeedbackRight;
    module.reverbPresent = g.reverb ? 1 : 0;
    module.reverbSize = g.reverbSize;
    module.reverbAllpassGain = g.reverbAllpassGain;
    module.reverbToneCutoff = g.reverbToneCutoff;
    module.reverbToneResonance = g.reverbToneResonance;
    module.reverbStereoSpread = g.reverbSpread;
    for (const CombSource& comb : g.combs) module.reverbCombs.push_back({comb.spacing, comb.gain});

    // The author's names, kept after the module.
    module.names.title = song.title;
    module.names.author = song.author;
    for (const TrackSource& track : song.tracks) module.names.trackNames.push_back(track.name);
    for (const InstrumentSource& instrument : song.instruments) module.names.instrumentNames.push_back(instrument.name);
    if (report) warnOfOverriddenPace(song, module, *report);
    return 1;
}

int buildSongModule(const std::string& sourcePath, std::vector<uint8_t>& bytes, std::string& error,
                    CompileReport* report) {
    SongSource song;
    const int parsed = parseSongFile(sourcePath, song, error);
    // Copied before the parse result is checked, so the report has the file list even when parsing
    // fails.
    if (report) report->files = song.files;
    if (!parsed) return 0;
    ModuleDescription module;
    if (!compileSong(song, module, error, report)) return 0;
    if (!writeCheckedModule(sourcePath, module, bytes, error)) return 0;
    if (report) report->moduleBytes = bytes.size();
    return 1;
}

// Uses module up: it is empty afterwards whether or not the size passes. On failure bytes is
// emptied too, so an oversized module never reaches the caller.
int writeCheckedModule(const std::string& sourcePath, ModuleDescription& module, std::vector<uint8_t>& bytes,
                       std::string& error) {
    bytes = writeSongModule(module);
    module = ModuleDescription();  // its samples, held twice no longer than needed
    if (bytes.size() <= kMaxModuleBytes) return 1;
    error = printableText(sourcePath) + ": the module would be " + std::to_string(bytes.size()) +
            " bytes (the tools read at most " + std::to_string(kMaxModuleBytes) + ")";
    bytes.clear();
    return 0;
}

}  // namespace zumq
