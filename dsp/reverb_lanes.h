#pragma once
// The reverb's delay lines over a stretch of frames in SIMD lanes across the frames, with the
// instruction set chosen at run time as for the sample run (base/sample_run.h). The caller sees to
// it that no frame reads a slot that an earlier frame of the stretch writes; every lane then does
// what the frame-at-a-time code does, so the bits are the same.

namespace zumq {

// One comb line: the slot read[f] feeds back into write[f] = float((bus[f] + read[f]) * gain), with
// the bus added second when busFirst is false, and joins sum[f] = float(sum[f] + read[f]).
void combLanes(float* write, const float* read, const float* bus, float* sum, float gain, bool busFirst, int frames);
// One all-pass line: y = float(read[f] - gain * signal[f]), write[f] = float(signal[f] + gain * y),
// and signal[f] becomes y.
void allpassLanes(const float* read, float* write, float* signal, float gain, int frames);

}  // namespace zumq
