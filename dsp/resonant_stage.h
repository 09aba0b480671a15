#pragma once
// ResonantStage: the two-state resonant low-/high-pass step shared by the track filters, the
// modulated delay's tone filter and the reverb's tone filter.

namespace zumq {

struct ResonantStage {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// f = cut / 128 on the 0..127 cutoff scale, q the feedback amount.
float lowPass(ResonantStage& state, float in, float cut, float q);
float highPass(ResonantStage& state, float in, float cut, float q);
// The same step with f given directly (the reverb's tone filter).
float lowPassDirect(ResonantStage& state, float in, float f, float q);

}  // namespace zumq
