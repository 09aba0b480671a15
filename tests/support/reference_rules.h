#pragma once
// The frame references: each rule's frame-at-a-time form, which the build without SIMD runs and
// which every faster form of the rule (a run, the lanes) is tested against. A test that ties a
// fast form to its rule calls the rule through this header, as reference::name, so that no test
// types a rule out again and every comparison names the reference it is held against. The rules
// themselves stay where the code that runs them is.

#include "base/interpolator.h"
#include "base/run_scale.h"
#include "base/run_sum.h"
#include "base/sample_run.h"
#include "dsp/reverb.h"
#include "dsp/track_chain.h"
#include "engine/frame_renderer.h"
#include "synth/oscillator_run.h"
#include "synth/output_section.h"
#include "synth/synth_voice.h"

namespace zumq::reference {

using zumq::interpolate4;          // four-point interpolation of one sample
using zumq::sampleFrame;           // one frame of a voice's sample part, scaled by level and gain
using zumq::joinOscillatorFrame;   // one frame's join of the oscillator reads
using zumq::renderOscillatorSection;  // one frame of a synth voice's oscillator section
using zumq::outputSectionChannel;  // one channel of one frame of a synth voice's output section
using zumq::addedFrame;            // a voice's or track's frame added to a sum
using zumq::scaledAddedFrame;      // the same, scaled first (a send)
using zumq::scaledTwiceFrame;      // pan and gain of one frame
using zumq::chainTrackFrame;       // one frame of a track's chain
using zumq::addTrackToBuses;       // one frame of a track into the buses
using zumq::processReverb;         // one frame of the reverb
using zumq::renderFrame;           // one frame of the whole engine

}  // namespace zumq::reference
