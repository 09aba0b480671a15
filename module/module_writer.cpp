/*
 * Turns a structured module description into a flat little-endian byte vector, and offers small
 * helpers for filling in such a description. writeSongModule walks the description once, front to
 * back, and appends through a ByteSink to a single growing vector, handing instruments to
 * writeInstrument, their slots to writeSlot and the audio to writeChannel. Optional parts follow a
 * flag or count that is written before them, so a reader can tell from the bytes already seen what
 * comes next. The order of the statements is therefore the file format: moving one shifts every
 * field behind it.
 */
#include "module/module_writer.h"

#include <utility>

#include "base/byte_order.h"
#include "module/song_module.h"

namespace zumq {

namespace {

// Appends little-endian fields to the module bytes.
struct ByteSink {
    // Borrowed, not owned: every append goes straight into the caller's vector, which must outlive
    // the sink.
    std::vector<uint8_t>& out;

    void u8(uint8_t v) { out.push_back(v); }
    void i8(int8_t v) { out.push_back(static_cast<uint8_t>(v)); }
    // The cast to unsigned keeps the two's-complement bits, so -2 is stored as the bytes FE FF.
    void i16(int16_t v) {
        uint8_t b[2];
        storeU16(b, static_cast<uint16_t>(v));
        out.insert(out.end(), b, b + 2);
    }
    void i32(int32_t v) {
        uint8_t b[4];
        storeU32(b, static_cast<uint32_t>(v));
        out.insert(out.end(), b, b + 4);
    }
    void f32(float v) {
        uint8_t b[4];
        storeF32(b, v);
        out.insert(out.end(), b, b + 4);
    }
    void bytes(const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
};

const CellBytes& cellOrEmpty(const PatternDescription& pattern, int track, int row) {
    static const CellBytes empty;
    if (track >= int(pattern.cells.size())) return empty;
    const std::vector<CellBytes>& rows = pattern.cells[track];
    if (row >= int(rows.size())) return empty;
    return rows[row];
}

// One sample-data record: the size word, then raw PCM of `frames` samples or the packed bytes.
void writeChannel(ByteSink& sink, const ChannelData& channel, int32_t frames) {
    // Packed data takes precedence: when it is set, pcm and frames are ignored and the bytes go
    // out unchanged.
    if (channel.packed) {
        sink.i32(int32_t(channel.packed->size()));
        sink.bytes(channel.packed->data(), channel.packed->size());
        return;
    }
    sink.i32(-1);
    for (int32_t u = 0; u < frames; ++u) {
        // The record always holds exactly frames samples: a short pcm vector is padded with zeros
        // and a longer one is cut.
        const int16_t sample = u < int32_t(channel.pcm.size()) ? channel.pcm[u] : int16_t(0);
        sink.i16(sample);
    }
}

void writeSlot(ByteSink& sink, const InstrumentDescription& instrument, const SlotDescription& slot) {
    sink.u8(slot.slotPresent);
    if (slot.slotPresent == 0) return;
    // Worked out before any field is written, because it fixes both the stored frameCount and the
    // length of the raw audio. With encoding 7 and 100 PCM samples it is 200, and 100 samples are
    // stored; an explicit 201 also stores 100.
    const int32_t frameCount = slotFrameCount(instrument, slot);
    // Full-rate slots store every frame; the others store half of them, rounded down.
    const int32_t storedFrames = instrument.sampleEncoding == 3 ? frameCount : frameCount / 2;
    sink.i8(slot.baseNote);
    sink.i32(slot.loopStart);
    sink.i32(slot.loopEnd);
    sink.i8(slot.loopMode);
    sink.i32(frameCount);
    sink.i8(slot.fineTune);
    sink.f32(slot.slotGain);
    sink.f32(slot.slotCutoffSweep);
    writeChannel(sink, slot.left, storedFrames);
    sink.u8(slot.channelCount);
    // The right channel uses the same length as the left, even if its own pcm vector has another
    // size.
    if (slot.channelCount == 2) writeChannel(sink, slot.right, storedFrames);
}

void writeInstrument(ByteSink& sink, const InstrumentDescription& instrument) {
    sink.u8(instrument.presetMode);
    sink.u8(instrument.lengthSync);
    sink.i16(instrument.lengthSyncRows);
    sink.f32(instrument.instrumentVolume);
    if (instrument.presetMode != 0) {
        uint8_t preset[kSynthPresetBytes];
        writeSynthPreset(instrument.preset, preset);
        sink.bytes(preset, kSynthPresetBytes);
    }
    sink.u8(instrument.sampleEncoding);
    // Every slot of the fixed array is written, an absent one as a single zero byte, so no slot
    // count is needed.
    for (const SlotDescription& slot : instrument.slots) writeSlot(sink, instrument, slot);
}

}  // namespace

// Grows the track list and then the row list just far enough for the asked cell. Growing a track's
// rows can move its cells, so a reference from an earlier call on that track may no longer be
// valid afterwards.
CellBytes& cellAt(ModuleDescription& module, int pattern, int track, int row) {
    std::vector<std::vector<CellBytes>>& cells = module.patterns[pattern].cells;
    if (int(cells.size()) <= track) cells.resize(track + 1);
    if (int(cells[track].size()) <= row) cells[track].resize(row + 1);
    return cells[track][row];
}

InstrumentDescription& addInstrument(ModuleDescription& module) {
    module.instruments.emplace_back();
    return module.instruments.back();
}

// Clears packed because writeChannel would otherwise prefer it to the new PCM. A frameCount set
// earlier is kept and still overrides the PCM length. The index s is not checked and must lie
// inside the slot array.
SlotDescription& addSlot(InstrumentDescription& instrument, int s, std::vector<int16_t> pcm) {
    SlotDescription& slot = instrument.slots[s];
    slot.slotPresent = 1;
    slot.channelCount = 1;
    slot.left.pcm = std::move(pcm);
    slot.left.packed.reset();
    return slot;
}

// The length is derived from the left channel's pcm alone, so a slot that holds only packed data
// needs an explicit frameCount; without one it gets 0.
int32_t slotFrameCount(const InstrumentDescription& instrument, const SlotDescription& slot) {
    if (slot.frameCount) return *slot.frameCount;
    const int32_t stored = int32_t(slot.left.pcm.size());
    return instrument.sampleEncoding == 3 ? stored : 2 * stored;
}

std::vector<uint8_t> writeSongModule(const ModuleDescription& module) {
    std::vector<uint8_t> out;
    ByteSink sink{out};
    const int trackCount = int(module.tracks.size());
    const int patternCount = int(module.patterns.size());
    const int songLength = int(module.orderList.size());

    // Header
    sink.bytes(reinterpret_cast<const uint8_t*>(kModuleMagic), 4);
    // Each count is stored in one byte, so a vector's size is represented exactly only up to 255
    // entries.
    sink.u8(uint8_t(patternCount));
    sink.u8(uint8_t(trackCount));
    sink.u8(uint8_t(songLength));
    sink.u8(0);
    for (uint8_t pattern : module.orderList) sink.u8(pattern);
    for (const PatternDescription& pattern : module.patterns) sink.u8(uint8_t(pattern.rows));

    // Track counts, gains and equaliser bands
    for (const TrackSettings& track : module.tracks) sink.i8(track.noteColumnCount);
    for (const TrackSettings& track : module.tracks) sink.i8(track.commandColumnCount);
    for (const TrackSettings& track : module.tracks) sink.f32(track.trackGain);
    // Unlike the counts and gains above, which are stored one field at a time for all tracks, the
    // three bands of a track stay together.
    for (const TrackSettings& track : module.tracks) {
        sink.f32(track.lowGain);
        sink.f32(track.midGain);
        sink.f32(track.highGain);
    }

    // Pattern cells, plane by plane: byte c of every row of track 0, then of track 1, ...
    for (const PatternDescription& pattern : module.patterns) {
        // Narrowed in the same way as the length byte in the header, so the number of cells
        // written agrees with the length a reader sees.
        const int rows = uint8_t(pattern.rows);
        // Byte c of row r in track t lands at (c * trackCount + t) * rows + r from the pattern's
        // start. With 2 tracks of 4 rows, byte c of track 1, row 2 is at 8c + 6.
        for (int c = 0; c < kCellBytes; ++c)
            for (int t = 0; t < trackCount; ++t)
                for (int r = 0; r < rows; ++r) sink.u8(cellOrEmpty(pattern, t, r).bytes[c]);
    }

    // Instruments
    sink.i32(module.instrumentCountWord ? *module.instrumentCountWord : int32_t(module.instruments.size()));
    // Writes the instruments that exist, even when instrumentCountWord has put a different count
    // in front of them.
    for (const InstrumentDescription& instrument : module.instruments) writeInstrument(sink, instrument);

    // Per-track filter, clip, sends and voices
    sink.u8(module.reverbPresent);
    // A track takes 33 bytes here, or 37 with a reverb, because the send is left out when
    // reverbPresent is 0.
    for (const TrackSettings& track : module.tracks) {
        sink.f32(track.cutoffTarget);
        sink.f32(track.cutoffGlide);
        sink.f32(track.trackPan);
        sink.i32(track.filterKind);
        sink.i32(track.resonance);
        sink.f32(track.clipThreshold);
        sink.f32(track.clipLevel);
        if (module.reverbPresent != 0) sink.f32(track.reverbSend);
        sink.i32(track.echoSendByte);
        sink.u8(track.polyphony);
    }

    // Song speed, master volume and reverb settings
    sink.i32(module.reverbSize);
    sink.i32(module.tempo);
    sink.i32(module.rowsPerBeat);
    sink.f32(module.masterVolume);
    sink.u8(0);
    sink.u8(0);
    sink.f32(module.reverbAllpassGain);
    if (module.reverbPresent != 0) {
        sink.u8(uint8_t(module.reverbCombs.size()));
        // All spacings come before all gains; two combs take 1 + 8 + 8 bytes including the count.
        for (const CombDescription& comb : module.reverbCombs) sink.i32(comb.spacing);
        for (const CombDescription& comb : module.reverbCombs) sink.f32(comb.gain);
    }

    // Echo
    sink.i32(module.echoDelayLeft);
    sink.i32(module.echoDelayRight);
    sink.f32(module.echoFeedbackLeft);
    sink.f32(module.echoFeedbackRight);
    sink.i32(module.unreadWord);

    // Track enables per song position
    for (int p = 0; p < songLength; ++p) {
        // The grid is always songLength by trackCount bytes, however ragged positionTrackEnable
        // is.
        for (int t = 0; t < trackCount; ++t) {
            uint8_t enable = 1;
            if (p < int(module.positionTrackEnable.size()) && t < int(module.positionTrackEnable[p].size()))
                enable = module.positionTrackEnable[p][t];
            sink.u8(enable);
        }
    }

    // Cutoff LFOs, modulated delays, clip switches
    for (const TrackSettings& track : module.tracks) {
        sink.u8(track.cutoffLfoMode);
        if (track.cutoffLfoMode != 0) {
            sink.f32(track.cutoffLfoSpeed);
            sink.f32(track.cutoffLfoDepth);
        }
    }
    for (const TrackSettings& track : module.tracks) {
        sink.u8(track.chorusEnabled);
        if (track.chorusEnabled != 0) {
            sink.f32(track.chorusInputGain);
            sink.f32(track.chorusPhaseOffset);
            sink.f32(track.chorusRate);
            sink.f32(track.chorusDepth);
            sink.f32(track.chorusFeedback);
            sink.i32(track.chorusDelay);
        }
    }
    for (const TrackSettings& track : module.tracks) sink.u8(track.clipEnabled);

    // Reverb tone and spread
    sink.f32(module.reverbToneCutoff);
    sink.f32(module.reverbToneResonance);
    sink.u8(module.reverbStereoSpread);
    sink.u8(0);
    sink.u8(0);

    // Appended last, behind the point where the field walk of readSongModule ends, so it shifts no
    // module field.
    const std::vector<uint8_t> trailer = writeSongTrailer(module.names);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

}  // namespace zumq
