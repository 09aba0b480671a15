// zumq_placeholder_song OUTPUT: writes the small placeholder song that the programs carry until
// the real song replaces it: four tracks (a noise drum, a half-rate saw bass, a stereo square lead
// and a synth pad), three patterns of 32 rows, four song positions, a short echo and a reverb.
// Every waveform is generated here with integer arithmetic, so the bytes are the same on every
// build machine.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "module/module_writer.h"

namespace {

using namespace zumq;

// The classic 15-bit linear congruential generator; enough for a drum hit.
struct NoiseSource {
    uint32_t state = 12345;
    int32_t next() {
        state = state * 214013u + 2531011u;
        return int32_t((state >> 16) & 0x7FFF) - 16384;
    }
};

// A noise burst with a linear decay over `frames` frames.
std::vector<int16_t> noiseHit(int32_t frames, int32_t peak) {
    NoiseSource noise;
    std::vector<int16_t> pcm(frames);
    for (int32_t u = 0; u < frames; ++u) {
        const int64_t level = int64_t(peak) * (frames - u) / frames;
        pcm[u] = int16_t(int64_t(noise.next()) * level / 16384);
    }
    return pcm;
}

// `cycles` periods of a rising saw of `period` frames.
std::vector<int16_t> saw(int32_t period, int32_t cycles, int32_t peak) {
    std::vector<int16_t> pcm(size_t(period) * cycles);
    for (size_t u = 0; u < pcm.size(); ++u) {
        const int32_t phase = int32_t(u % size_t(period));
        pcm[u] = int16_t(-peak + 2 * int64_t(peak) * phase / (period - 1));
    }
    return pcm;
}

// `cycles` periods of a square wave, the first half of each period high; `shift` delays it.
std::vector<int16_t> square(int32_t period, int32_t cycles, int32_t peak, int32_t shift) {
    std::vector<int16_t> pcm(size_t(period) * cycles);
    for (size_t u = 0; u < pcm.size(); ++u) {
        const int32_t phase = int32_t((u + size_t(shift)) % size_t(period));
        pcm[u] = int16_t(phase < period / 2 ? peak : -peak);
    }
    return pcm;
}

enum : uint8_t { kDrum = 0, kBass = 1, kLead = 2, kPad = 3 };
enum : int { kDrumTrack = 0, kBassTrack = 1, kLeadTrack = 2, kPadTrack = 3 };

void addInstruments(ModuleDescription& module) {
    // Drum: a decaying noise burst, full rate, one shot.
    InstrumentDescription& drum = addInstrument(module);
    drum.sampleEncoding = 3;
    addSlot(drum, 0, noiseHit(6000, 20000)).baseNote = 48;

    // Bass: a saw stored at half rate (84 stored frames per period, 168 at the output rate:
    // about 262.5 Hz at its base note 60), looped over the whole sample.
    InstrumentDescription& bass = addInstrument(module);
    bass.sampleEncoding = 0;
    SlotDescription& bassSlot = addSlot(bass, 0, saw(84, 16, 12000));
    bassSlot.baseNote = 60;
    bassSlot.loopMode = 1;
    bassSlot.loopStart = 0;
    bassSlot.loopEnd = slotFrameCount(bass, bassSlot);

    // Lead: a stereo square of 100 frames (441 Hz, base note 69), the right channel a quarter
    // period later, looped.
    InstrumentDescription& lead = addInstrument(module);
    lead.sampleEncoding = 3;
    lead.instrumentVolume = 0.6f;
    SlotDescription& leadSlot = addSlot(lead, 0, square(100, 20, 9000, 0));
    leadSlot.baseNote = 69;
    leadSlot.channelCount = 2;
    leadSlot.right.pcm = square(100, 20, 9000, 25);
    leadSlot.loopMode = 1;
    leadSlot.loopStart = 0;
    leadSlot.loopEnd = slotFrameCount(lead, leadSlot);

    // Pad: the synth alone, a saw through envelope 1, no samples.
    InstrumentDescription& pad = addInstrument(module);
    pad.presetMode = 1;
    SynthPreset& preset = pad.preset;
    preset.osc1Wave = kWaveSaw;
    preset.osc2Wave = kWaveOff;
    preset.voiceFilterType = 2;
    preset.env1Attack = 8.0f;
    preset.env1Decay = 16.0f;
    preset.env1Sustain = 0.5f;
    preset.env1Release = 16.0f;
    preset.modMatrix[kModEnv1][kModOsc1Volume] = 1.0f;
    preset.presetSynthLevel = 0.25f;
    preset.drive = 1.0f;
}

void addTracks(ModuleDescription& module) {
    module.tracks.assign(4, TrackSettings{});
    module.tracks[kDrumTrack].polyphony = 2;
    module.tracks[kBassTrack].trackPan = 0.5f;
    module.tracks[kLeadTrack].polyphony = 2;
    module.tracks[kLeadTrack].trackPan = 0.35f;
    module.tracks[kLeadTrack].echoSendByte = 40;
    module.tracks[kLeadTrack].reverbSend = 0.3f;
    module.tracks[kPadTrack].polyphony = 4;
    module.tracks[kPadTrack].noteColumnCount = 2;
    module.tracks[kPadTrack].trackPan = 0.65f;
    module.tracks[kPadTrack].reverbSend = 0.5f;
    module.tracks[kPadTrack].trackGain = 0.8f;
}

void writePatterns(ModuleDescription& module) {
    module.patterns.assign(3, PatternDescription{});
    for (PatternDescription& pattern : module.patterns) pattern.rows = 32;

    // Bass line, one note every four rows: A, A, C, G, F, F, E, E (in the octave below the sample).
    const uint8_t bassNotes[8] = {45, 45, 48, 43, 41, 41, 40, 40};
    // Lead phrase of the middle pattern, a note every two rows (0 = rest).
    const uint8_t leadNotes[16] = {69, 0, 72, 74, 76, 0, 74, 72, 69, 0, 67, 69, 72, 0, 0, 0};
    // Pad chords, two columns, one per eight rows.
    const uint8_t padChords[4][2] = {{57, 64}, {60, 67}, {53, 60}, {52, 59}};

    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 32; ++r) {
            if (r % 8 == 0 || (p > 0 && r % 8 == 6)) cellAt(module, p, kDrumTrack, r).note(0, 48, kDrum);
            if (p > 0 && r % 8 == 4) cellAt(module, p, kDrumTrack, r).note(0, 60, kDrum).volume(40);
            if (r % 4 == 0) cellAt(module, p, kBassTrack, r).note(0, bassNotes[r / 4], kBass);
            if (r % 4 == 3) cellAt(module, p, kBassTrack, r).noteOff(0);
            if (p >= 1 && r % 2 == 0 && leadNotes[r / 2] != 0) {
                const uint8_t note = uint8_t(leadNotes[r / 2] + (p == 2 ? 12 : 0));
                cellAt(module, p, kLeadTrack, r).note(0, note, kLead);
            }
            if (r % 8 == 0) {
                CellBytes& cell = cellAt(module, p, kPadTrack, r);
                cell.note(0, padChords[r / 8][0], kPad).note(1, padChords[r / 8][1], kPad);
            }
        }
    }
    // The last pattern ends quieter and lets the lead fall silent.
    cellAt(module, 2, kLeadTrack, 28).noteOff(0);
    cellAt(module, 2, kPadTrack, 24).volume(32);
    module.orderList = {0, 1, 1, 2};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zumq_placeholder_song OUTPUT\n");
        return 2;
    }
    ModuleDescription module;
    module.tempo = 125;
    module.rowsPerBeat = 4;
    module.masterVolume = 0.9f;
    addTracks(module);
    addInstruments(module);
    writePatterns(module);

    module.echoDelayLeft = 15879;  // three rows of 5293 frames (125 bpm, 4 rows per beat)
    module.echoDelayRight = 11025;
    module.echoFeedbackLeft = 0.3f;
    module.echoFeedbackRight = 0.3f;

    module.reverbPresent = 1;
    module.reverbCombs = {{1116 / 8, 0.8f}, {1356 / 8, 0.78f}, {1617 / 8, 0.76f}};
    module.reverbSize = 64;
    module.reverbAllpassGain = 0.5f;
    module.reverbToneCutoff = 0.4f;
    module.reverbToneResonance = 0.2f;
    module.reverbStereoSpread = 2;

    const std::vector<uint8_t> bytes = writeSongModule(module);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) {
        std::fprintf(stderr, "zumq_placeholder_song: cannot open %s\n", argv[1]);
        return 1;
    }
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    if (std::fclose(file) != 0 || written != bytes.size()) {
        std::fprintf(stderr, "zumq_placeholder_song: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
