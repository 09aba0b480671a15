/*
 * Synthesizes drum, bass, pad, pluck, bell and noise samples from numeric settings.
 * makeRecipeSample checks the settings against the kRecipes table, fills in the defaults and calls
 * the recipe's make function through the table. Such a function computes doubles at 44100 Hz,
 * shapes the ends or the loop, and hands the buffers to finish, which scales and rounds them once.
 * Filters and noise keep their state in small structs local to one call, so samples do not
 * influence each other, and the order in which noise is drawn is part of a recipe's sound.
 */
#include "tools/song_compiler/sample_recipes.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "base/numeric.h"

namespace zumq {

namespace {

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

// Deterministic noise: xorshift64*, uniform in [-1, 1).
struct Noise {
    // Must not be 0: the shifts and xors in nextNoise would keep it at 0, and the noise would be a
    // constant -1.
    uint64_t state;
};

// The seed loses its fraction, so 1.2 and 1.9 give the same noise. The recipe ranges keep it from
// being negative, which the conversion to uint64_t needs.
Noise seededNoise(double seed) { return {0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xD1B54A32D192ED03ull + 1)}; }

double nextNoise(Noise& noise) {
    uint64_t& state = noise.state;
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    const uint64_t r = state * 0x2545F4914F6CDD1Dull;
    // The top 53 bits fit a double exactly; divided by 2^52 they span 0 to just under 2, and less
    // 1 that is the range wanted.
    return double(r >> 11) / double(uint64_t(1) << 52) - 1.0;
}

// One-pole low-pass (and the high-pass as its complement) at a cutoff in Hz.
struct OnePole {
    // a is the share of the distance to the input that y covers in one frame; y is the last
    // output, carried from frame to frame.
    double a = 0.0, y = 0.0;
};

// 3000 Hz gives a coefficient of about 0.348. y is left alone, so the cutoff can move in
// mid-sound, as makeNoise does.
void setCutoff(OnePole& pole, double hz) { pole.a = 1.0 - std::exp(-kTwoPi * std::min(hz, kRate * 0.49) / kRate); }
double lowPass(OnePole& pole, double x) { return pole.y += pole.a * (x - pole.y); }
// This advances the same y as lowPass, so a pole serves one filter of one channel, once a frame;
// sharing it would mix two signals.
double highPass(OnePole& pole, double x) { return x - lowPass(pole, x); }

// A two-pole state-variable band-pass at a centre frequency and q.
struct StateVariable {
    double low = 0.0, band = 0.0, f = 0.0, damping = 1.0;
};

void setBandPass(StateVariable& filter, double hz, double q) {
    // f reaches 1 at the limit of a sixth of the rate, 7350 Hz, which keeps the filter away from
    // instability. A clap with its band at 8000 Hz is therefore centred at 7350.
    filter.f = 2.0 * std::sin(0.5 * kTwoPi * std::min(hz, kRate / 6.0) / kRate);
    filter.damping = 1.0 / q;
}

double bandPass(StateVariable& filter, double x) {
    filter.low += filter.f * filter.band;
    const double high = x - filter.low - filter.damping * filter.band;
    filter.band += filter.f * high;
    return filter.band;
}

// at() throws std::out_of_range for a name not in the map, so a name that a recipe reads needs a
// row in its kRecipes entry.
double value(const RecipeValues& v, const char* name) { return v.at(name); }

int frameCountOf(double seconds) { return std::max(1, roundToInt32(seconds * kRate)); }

// Fades the last frames of a one-shot to zero so that it ends without a click.
void fadeTail(std::vector<double>& x, int frames) {
    const int n = static_cast<int>(x.size());
    // i counts back from the end: the last frame is multiplied by 0, the one before by 1/frames. A
    // sound shorter than the fade never reaches its full level.
    for (int i = 0; i < frames && i < n; ++i) x[n - 1 - i] *= double(i) / frames;
}

// Makes x loop seamlessly from loopStart to its end: the last fade frames blend into the frames
// that lead up to loopStart, so that the frame after the end continues the one before loopStart.
void crossfadeLoop(std::vector<double>& x, int loopStart, int fade) {
    const int end = static_cast<int>(x.size());
    // The fade may not exceed the lead-in it reads or the loop it writes. The two ranges then do
    // not overlap, so the blend reads frames it has not changed.
    fade = std::min(fade, std::min(loopStart, end - loopStart));
    for (int j = 0; j < fade; ++j) {
        // With loopStart 60, end 100 and fade 3, frames 97, 98 and 99 take 1/4, 1/2 and 3/4 from
        // frames 57, 58 and 59.
        const double w = double(j + 1) / (fade + 1);
        const int at = end - fade + j;
        x[at] = x[at] * (1.0 - w) + x[loopStart - fade + j] * w;
    }
}

// Scales the channels together so that the larger peak is level × 32767, and rounds to 16 bits.
void finish(const std::vector<double>& left, const std::vector<double>* right, double level, SampleData& out) {
    // The floor avoids a division by 0 for a silent sample, whose frames stay 0.
    double peak = 1e-9;
    for (double s : left) peak = std::max(peak, std::fabs(s));
    if (right)
        for (double s : *right) peak = std::max(peak, std::fabs(s));
    const double scale = level * 32767.0 / peak;
    auto convert = [&](const std::vector<double>& in, std::vector<int16_t>& to) {
        to.resize(in.size());
        for (size_t i = 0; i < in.size(); ++i)
            to[i] = static_cast<int16_t>(std::clamp(roundToInt32(in[i] * scale), -32767, 32767));
    };
    convert(left, out.left);
    if (right) convert(*right, out.right);
}

// A band-limited single cycle (4096 points): harmonics k up to the limit with amplitude
// 1/k × exp(−(k − 1) × darkness), a saw that darkens as darkness grows.
std::vector<double> sawCycle(double pitch, double darkness, double limitHz) {
    constexpr int kSize = 4096;
    std::vector<double> cycle(kSize + 1, 0.0);
    // Harmonics above limitHz are left out because they could fold back as aliases: 16000 Hz over
    // 129.87 Hz allows 123. A pitch above the limit still gets its fundamental.
    const int harmonics = std::max(1, int(limitHz / pitch));
    for (int k = 1; k <= harmonics; ++k) {
        const double a = std::exp(-(k - 1) * darkness) / k;
        if (a < 1e-5) break;
        for (int i = 0; i < kSize; ++i) cycle[i] += a * std::sin(kTwoPi * k * i / kSize);
    }
    // The extra point repeats the first, so readCycle can interpolate across the end of the cycle
    // without wrapping its index.
    cycle[kSize] = cycle[0];
    return cycle;
}

double readCycle(const std::vector<double>& cycle, double phase) {  // phase in cycles, 0..1
    const double at = phase * (cycle.size() - 1);
    // phase must stay below 1: i is then at most 4095, and i + 1 still lies in the table. A phase
    // of 0.25 reads point 1024.
    const int i = static_cast<int>(at);
    const double f = at - i;
    return cycle[i] + (cycle[i + 1] - cycle[i]) * f;
}

// --- drums ------------------------------------------------------------------------------------

void makeKick(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double start = value(v, "start"), end = value(v, "end"), drop = value(v, "drop");
    const double decay = value(v, "decay"), click = value(v, "click"), drive = value(v, "drive");
    Noise noise = seededNoise(value(v, "seed"));
    OnePole clickTone;
    setCutoff(clickTone, 3000);
    std::vector<double> x(n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        // After drop seconds 37% of the fall is left: with the defaults 48 + 132 × 0.37, about 97
        // Hz.
        const double f = end + (start - end) * std::exp(-t / drop);
        // The phase is summed because f changes from frame to frame; sin(2π × f × t) with a moving
        // f would play other pitches than f.
        phase += f / kRate;
        const double body = std::sin(kTwoPi * phase) * std::exp(-t / decay) * std::min(1.0, t * 2000.0);
        const double tick = lowPass(clickTone, nextNoise(noise)) * std::exp(-t / 0.004) * click * 3.0;
        // Dividing by tanh(drive) maps 1 to 1 at any drive, so drive mostly changes the shape. Its
        // lower limit of 0.1 keeps the divisor off 0.
        x[i] = std::tanh(drive * (body + tick)) / std::tanh(drive);
    }
    // The fade comes before finish, so the peak that sets the scale is measured on the frames that
    // are stored.
    fadeTail(x, 256);
    finish(x, nullptr, value(v, "level"), out);
}

void makeSnare(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double tone = value(v, "tone"), toneDecay = value(v, "tone_decay"), noiseDecay = value(v, "noise_decay");
    const double noiseLevel = value(v, "noise"), color = value(v, "color");
    Noise noise = seededNoise(value(v, "seed"));
    OnePole high, low;
    setCutoff(high, 900);
    setCutoff(low, 2500 + 9000 * color);
    std::vector<double> x(n);
    double p1 = 0, p2 = 0;
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        const double bend = 1.0 + 0.3 * std::exp(-t / 0.01);
        p1 += tone * bend / kRate;
        p2 += tone * 1.62 * bend / kRate;
        const double body = (std::sin(kTwoPi * p1) + 0.45 * std::sin(kTwoPi * p2)) * std::exp(-t / toneDecay);
        const double hiss =
            lowPass(low, highPass(high, nextNoise(noise))) * std::exp(-t / noiseDecay) * noiseLevel * 2.5;
        // The body gives way as the noise grows, from full at noise 0 to half at noise 1. The last
        // factor is a 0.25 ms ramp against a starting click.
        x[i] = std::tanh(1.4 * (body * (1.0 - 0.5 * noiseLevel) + hiss)) * std::min(1.0, t * 4000.0);
    }
    fadeTail(x, 256);
    finish(x, nullptr, value(v, "level"), out);
}

void makeHat(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double decay = value(v, "decay"), metal = value(v, "metal");
    Noise noise = seededNoise(value(v, "seed"));
    OnePole high1, high2;
    setCutoff(high1, value(v, "tone"));
    setCutoff(high2, value(v, "tone"));
    // The phases array, the inner loop and the division by 6 all count on exactly six ratios.
    static constexpr double kRatios[] = {1.0, 1.4827, 1.8003, 2.5462, 2.6304, 3.8968};  // inharmonic bank
    // At a tone of 7000 Hz the squares have fundamentals from 359 to 1399 Hz, well below the
    // cutoff, so mainly their upper harmonics are heard.
    const double base = value(v, "tone") / 19.5;
    double phases[6] = {};
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        double bank = 0.0;
        for (int k = 0; k < 6; ++k) {
            phases[k] += base * kRatios[k] / kRate;
            bank += (phases[k] - std::floor(phases[k]) < 0.5) ? 1.0 : -1.0;
        }
        const double raw = metal * bank / 6.0 + (1.0 - metal) * nextNoise(noise);
        const double env = std::exp(-t / decay) * std::min(1.0, t * 8000.0);
        x[i] = highPass(high2, highPass(high1, raw)) * env;
    }
    fadeTail(x, 128);
    finish(x, nullptr, value(v, "level"), out);
}

void makeClap(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const int bursts = roundToInt32(value(v, "bursts"));
    const double spacing = value(v, "spacing"), decay = value(v, "decay");
    Noise noise = seededNoise(value(v, "seed"));
    StateVariable band;
    setBandPass(band, value(v, "band"), 1.6);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        double env = 0.0;
        for (int b = 0; b < bursts; ++b) {
            const double tb = t - b * spacing;
            // All bursts but the last die away in 6 ms steps. By default they start at 0, 10 and
            // 20 ms, and the first has fallen to 0.19 when the second sets in. Taking the largest
            // instead of the sum keeps the envelope at 1 or below.
            if (tb >= 0) env = std::max(env, std::exp(-tb / (b + 1 == bursts ? decay : 0.006)));
        }
        x[i] = bandPass(band, nextNoise(noise)) * env;
    }
    fadeTail(x, 256);
    finish(x, nullptr, value(v, "level"), out);
}

// --- pitched sounds ---------------------------------------------------------------------------

// A sustained bass: a saw whose brightness settles after the attack; from the loop start on the
// timbre is fixed and the loop holds whole periods, so it repeats without a seam.
void makeBass(const RecipeValues& v, SampleData& out) {
    // The pitch moves to a whole number of frames per period, so that a loop can join at the same
    // point of the wave: 54.66 Hz gives 807 frames, or 54.65 Hz.
    const int period = std::max(2, roundToInt32(kRate / value(v, "pitch")));
    const double pitch = kRate / period;
    const int loopStart = period * std::max(1, roundToInt32(value(v, "length") * kRate / period));
    // An even number of periods, so that the sub an octave below loops as well.
    const int loopPeriods = 2 * std::max(1, roundToInt32(0.05 * kRate / period));
    const int n = loopStart + period * loopPeriods;
    const double bright = value(v, "bright"), settle = value(v, "decay"), sub = value(v, "sub");
    const int harmonics = std::max(1, int(9000.0 / pitch));
    std::vector<double> dark(n);
    const double fixedAt = double(loopStart) / kRate;
    for (int i = 0; i < n; ++i) {
        // From loopStart on t stands still, so dark no longer changes and the saw's periods in the
        // loop are identical.
        const double t = std::min(i / kRate, fixedAt);
        dark[i] = 0.04 + (0.5 - 0.45 * bright) * (1.0 - std::exp(-t / settle));
    }
    std::vector<double> x(n, 0.0);
    for (int k = 1; k <= harmonics; ++k)
        for (int i = 0; i < n; ++i)
            x[i] += std::exp(-(k - 1) * dark[i]) / k * std::sin(kTwoPi * k * double(i % period) / period);
    for (int i = 0; i < n; ++i) {
        x[i] += sub * std::sin(kTwoPi * double(i % (2 * period)) / (2 * period));
        // The 60-frame ramp softens the start and is over before loopStart, so the loop is not
        // touched by it.
        x[i] *= std::min(1.0, i / 60.0);
    }
    out.pitchHz = pitch;
    out.loopStart = loopStart;
    out.loopEnd = n;
    finish(x, nullptr, value(v, "level"), out);
}

// A stereo (or mono) pad of detuned band-limited saws with a slow swell, looped with a
// crossfade over its last part.
void makePad(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double pitch = value(v, "pitch"), detune = value(v, "detune"), attack = value(v, "attack");
    const int voices = roundToInt32(value(v, "voices"));
    const bool stereo = value(v, "stereo") != 0.0;
    const std::vector<double> cycle = sawCycle(pitch, 0.02 + 0.3 * (1.0 - value(v, "bright")), 16000.0);
    Noise noise = seededNoise(value(v, "seed"));
    std::vector<double> left(n, 0.0), right(n, 0.0);
    for (int k = 0; k < voices; ++k) {
        // Voices spread evenly: five get -1, -0.5, 0, 0.5 and 1. A lone voice sits at 0, which
        // also avoids dividing by 0.
        const double spread = voices > 1 ? 2.0 * k / (voices - 1) - 1.0 : 0.0;
        const double f = pitch * std::exp2(spread * detune / 1200.0);
        // The sign flips for odd voices so that the pitches do not line up from left to right:
        // five voices pan to 0.05, 0.725, 0.5, 0.275 and 0.95.
        const double pan = stereo ? 0.5 + 0.45 * spread * ((k % 2) ? -1.0 : 1.0) : 0.5;
        // The squares of the two gains add up to 1, so a voice keeps its power wherever it is
        // panned.
        const double gl = std::sqrt(1.0 - pan), gr = std::sqrt(pan);
        // Scattered start phases keep the saws from adding up to one large peak at the start.
        double phase = 0.5 * (nextNoise(noise) + 1.0);
        for (int i = 0; i < n; ++i) {
            phase += f / kRate;
            // Keeps phase below 1, as readCycle requires.
            phase -= std::floor(phase);
            const double s = readCycle(cycle, phase);
            left[i] += s * gl;
            right[i] += s * gr;
        }
    }
    OnePole toneL, toneR;
    setCutoff(toneL, 1500 + 9000 * value(v, "bright"));
    setCutoff(toneR, 1500 + 9000 * value(v, "bright"));
    for (int i = 0; i < n; ++i) {
        // The + 1 keeps the divisor off 0 when attack is 0; frame 0 is then silent and frame 1 at
        // full level.
        const double swell = std::min(1.0, i / (attack * kRate + 1.0));
        left[i] = lowPass(toneL, left[i]) * swell;
        right[i] = lowPass(toneR, right[i]) * swell;
    }
    const int fade = frameCountOf(value(v, "fade"));
    // At least fade frames must lie before loopStart for crossfadeLoop to read. The defaults give
    // 132300 frames, a loop from 79380 and a fade of 13230.
    const int loopStart = std::max(fade, n - frameCountOf(value(v, "loop")));
    // The blend follows the tone filters and the swell; filtering afterwards would carry state
    // across the joint and open the seam again.
    crossfadeLoop(left, loopStart, fade);
    crossfadeLoop(right, loopStart, fade);
    out.pitchHz = pitch;
    out.loopStart = loopStart;
    out.loopEnd = n;
    finish(left, stereo ? &right : nullptr, value(v, "level"), out);
    if (!stereo) out.right.clear();
}

// Karplus-Strong: a noise burst circulating in a tuned delay line with a damping average.
void makePluck(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double pitch = value(v, "pitch"), feedback = value(v, "feedback"), damp = value(v, "damp");
    Noise noise = seededNoise(value(v, "seed"));
    OnePole excite;
    setCutoff(excite, 500 + 12000 * value(v, "bright"));
    // The average of y[n − D] and y[n − D − 1] weighted by damp delays by damp frames more.
    const double delay = kRate / pitch - damp;
    // Must exceed the longest delay, 2205 frames at 20 Hz, or frames would be overwritten before
    // they are read.
    const int ring = 8192;
    std::vector<double> line(ring, 0.0), x(n);
    const int burst = static_cast<int>(kRate / pitch);
    for (int i = 0; i < n; ++i) {
        const double read = i - delay;
        double y = 0.0;
        // Before one delay has passed there is nothing to read back; the limit of 1 also keeps r -
        // 1 from going negative.
        if (read >= 1.0) {
            const int r = static_cast<int>(std::floor(read));
            const double f = read - r;
            // a is the line at the fractional position read, b the same one frame earlier.
            // Rounding the delay to whole frames instead would put high notes out of tune.
            const double a = line[r % ring] * (1.0 - f) + line[(r + 1) % ring] * f;
            const double b = line[(r - 1) % ring] * (1.0 - f) + line[r % ring] * f;
            y = feedback * ((1.0 - damp) * a + damp * b);
        }
        // Noise enters for one period only; from then on the sound is what the line returns,
        // weakened by feedback on each round.
        if (i < burst) y += lowPass(excite, nextNoise(noise));
        line[i % ring] = y;
        x[i] = y;
    }
    OnePole dc;
    // The average lets a constant offset pass at full gain, so an offset in the burst would fade
    // only slowly; this 20 Hz high-pass removes it.
    setCutoff(dc, 20);
    for (double& s : x) s = highPass(dc, s);
    fadeTail(x, 512);
    out.pitchHz = pitch;
    finish(x, nullptr, value(v, "level"), out);
}

// Two-operator FM bell: the modulation index decays faster than the tone.
void makeBell(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double pitch = value(v, "pitch"), ratio = value(v, "ratio"), index = value(v, "index");
    const double decay = value(v, "decay");
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        // The index falls with 0.35 of the tone's time constant, so the bell starts bright and
        // ends close to a plain sine.
        const double m = index * std::exp(-t / (decay * 0.35)) * std::sin(kTwoPi * pitch * ratio * t);
        x[i] = std::sin(kTwoPi * pitch * t + m) * std::exp(-t / decay) * std::min(1.0, t * 3000.0);
    }
    fadeTail(x, 512);
    out.pitchHz = pitch;
    finish(x, nullptr, value(v, "level"), out);
}

// Band-limited noise with an attack and an exponential decay: crashes, sweeps, risers, air.
void makeNoise(const RecipeValues& v, SampleData& out) {
    const int n = frameCountOf(value(v, "length"));
    const double attack = value(v, "attack"), decay = value(v, "decay");
    const double lowHz = value(v, "low"), highHz = value(v, "high"), sweep = value(v, "sweep");
    const bool stereo = value(v, "stereo") != 0.0;
    Noise noise = seededNoise(value(v, "seed"));
    OnePole hiL, hiR, loL, loR, lo2L, lo2R;
    setCutoff(hiL, lowHz);
    setCutoff(hiR, lowHz);
    std::vector<double> left(n), right(n);
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        // The cutoff moves in octaves: a sweep of -1 takes 9000 Hz down to about 4500 at the end.
        const double cut = highHz * std::exp2(sweep * double(i) / n);
        // Updating every 32 frames, about 0.7 ms, saves four exp calls on the others. Frame 0 is
        // included, so the low-passes are set before their first use.
        if (i % 32 == 0) {
            setCutoff(loL, cut);
            setCutoff(loR, cut);
            setCutoff(lo2L, cut);
            setCutoff(lo2R, cut);
        }
        const double env = (t < attack ? t / attack : std::exp(-(t - attack) / decay));
        // Left and right draw in turn from one generator, which makes the channels differ. The
        // right is computed for mono too; skipping its draws would change what the left plays for
        // the same seed.
        left[i] = lowPass(lo2L, lowPass(loL, highPass(hiL, nextNoise(noise)))) * env;
        right[i] = lowPass(lo2R, lowPass(loR, highPass(hiR, nextNoise(noise)))) * env;
    }
    fadeTail(left, 256);
    fadeTail(right, 256);
    finish(left, stereo ? &right : nullptr, value(v, "level"), out);
}

// A parameter row is name, default, lowest and highest value, and meaning. The make functions look
// parameters up by these names. The limits also protect the arithmetic: they keep divisors such as
// drop, decay and pitch above 0 and pluck delays within its ring. Widening one means checking the
// formulas that use it.
const std::vector<SampleRecipe> kRecipes = {
    {"kick", "a sine whose pitch drops from start to end, with a click and saturation",
     {{"length", 0.5, 0.05, 4, "seconds"},
      {"start", 180, 20, 2000, "starting pitch, Hz"},
      {"end", 48, 20, 500, "resting pitch, Hz"},
      {"drop", 0.04, 0.001, 1, "time constant of the pitch drop, seconds"},
      {"decay", 0.35, 0.01, 4, "time constant of the level, seconds"},
      {"click", 0.5, 0, 2, "level of the attack click"},
      {"drive", 2.0, 0.1, 20, "saturation"},
      {"level", 0.95, 0.01, 1, "peak level"},
      {"seed", 1, 0, 1e9, "noise seed"}},
     makeKick},
    {"snare", "two tuned partials and band-limited noise",
     {{"length", 0.35, 0.05, 4, "seconds"},
      {"tone", 190, 50, 1000, "body pitch, Hz"},
      {"tone_decay", 0.06, 0.005, 2, "seconds"},
      {"noise_decay", 0.15, 0.005, 2, "seconds"},
      {"noise", 0.75, 0, 1, "share of the noise"},
      {"color", 0.5, 0, 1, "brightness of the noise"},
      {"level", 0.9, 0.01, 1, "peak level"},
      {"seed", 2, 0, 1e9, "noise seed"}},
     makeSnare},
    {"hat", "a bank of inharmonic squares and noise, high-passed",
     {{"length", 0.12, 0.01, 4, "seconds"},
      {"decay", 0.035, 0.002, 2, "seconds"},
      {"tone", 7000, 1000, 16000, "high-pass cutoff, Hz"},
      {"metal", 0.6, 0, 1, "share of the square bank"},
      {"level", 0.8, 0.01, 1, "peak level"},
      {"seed", 3, 0, 1e9, "noise seed"}},
     makeHat},
    {"clap", "noise bursts through a band-pass",
     {{"length", 0.4, 0.05, 4, "seconds"},
      {"bursts", 3, 1, 8, "number of bursts"},
      {"spacing", 0.010, 0.001, 0.1, "seconds between bursts"},
      {"decay", 0.18, 0.01, 2, "decay of the last burst, seconds"},
      {"band", 1400, 200, 8000, "band centre, Hz"},
      {"level", 0.85, 0.01, 1, "peak level"},
      {"seed", 4, 0, 1e9, "noise seed"}},
     makeClap},
    {"bass", "a saw whose brightness settles, looped over whole periods",
     {{"pitch", 54.66, 20, 1000, "Hz (rounded to a whole period)"},
      {"length", 0.6, 0.05, 8, "seconds before the loop"},
      {"bright", 0.6, 0, 1, "brightness after the attack"},
      {"decay", 0.15, 0.005, 4, "time for the brightness to settle, seconds"},
      {"sub", 0.3, 0, 2, "level of a sine an octave below"},
      {"level", 0.9, 0.01, 1, "peak level"}},
     makeBass},
    {"pad", "detuned band-limited saws with a swell, looped with a crossfade",
     {{"pitch", 129.87, 20, 2000, "Hz"},
      {"length", 3.0, 0.5, 12, "seconds"},
      {"voices", 5, 1, 16, "detuned saws"},
      {"detune", 14, 0, 100, "spread, cents"},
      {"bright", 0.5, 0, 1, "brightness"},
      {"attack", 0.3, 0, 8, "swell, seconds"},
      {"loop", 1.2, 0.1, 10, "length of the loop at the end, seconds"},
      {"fade", 0.3, 0.01, 5, "crossfade, seconds"},
      {"stereo", 1, 0, 1, "1: two channels"},
      {"level", 0.9, 0.01, 1, "peak level"},
      {"seed", 5, 0, 1e9, "phase seed"}},
     makePad},
    {"pluck", "a Karplus-Strong string",
     {{"pitch", 259.75, 20, 4000, "Hz"},
      {"length", 1.5, 0.05, 8, "seconds"},
      {"feedback", 0.996, 0.5, 0.99999, "loss per period"},
      {"damp", 0.5, 0, 1, "damping of the loop average"},
      {"bright", 0.7, 0, 1, "brightness of the excitation"},
      {"level", 0.9, 0.01, 1, "peak level"},
      {"seed", 6, 0, 1e9, "noise seed"}},
     makePluck},
    {"bell", "two-operator FM with a decaying index",
     {{"pitch", 519.5, 20, 4000, "Hz"},
      {"length", 2.5, 0.05, 8, "seconds"},
      {"ratio", 3.5, 0.1, 16, "modulator to carrier"},
      {"index", 2.0, 0, 20, "modulation index at the start"},
      {"decay", 1.0, 0.01, 8, "seconds"},
      {"level", 0.9, 0.01, 1, "peak level"}},
     makeBell},
    {"noise", "band-limited noise with attack and decay, mono or stereo",
     {{"length", 1.0, 0.01, 8, "seconds"},
      {"attack", 0.002, 0.0001, 8, "seconds"},
      {"decay", 0.4, 0.001, 8, "time constant, seconds"},
      {"low", 200, 10, 16000, "high-pass cutoff, Hz"},
      {"high", 9000, 50, 20000, "low-pass cutoff at the start, Hz"},
      {"sweep", 0, -8, 8, "octaves the low-pass cutoff moves over the length"},
      {"stereo", 0, 0, 1, "1: two decorrelated channels"},
      {"level", 0.9, 0.01, 1, "peak level"},
      {"seed", 7, 0, 1e9, "noise seed"}},
     makeNoise},
};


}  // namespace

const std::vector<SampleRecipe>& sampleRecipes() { return kRecipes; }

// Stops at the first fault. The settings come from a sorted map, so with two bad ones the
// alphabetically first is reported. Empty settings pass for a known recipe.
int checkRecipeSettings(const std::string& recipe, const std::map<std::string, double>& settings, std::string& error) {
    for (const SampleRecipe& r : kRecipes) {
        if (recipe != r.name) continue;
        for (const auto& setting : settings) {
            const std::string& name = setting.first;
            const double v = setting.second;
            const auto found = std::find_if(r.parameters.begin(), r.parameters.end(),
                                            [&](const RecipeParameter& p) { return name == p.name; });
            if (found == r.parameters.end()) {
                std::string names;
                for (const RecipeParameter& p : r.parameters) names += (names.empty() ? "" : ", ") + std::string(p.name);
                error = "recipe '" + recipe + "' has no parameter '" + name + "' (it has " + names + ")";
                return 0;
            }
            // Both limits are allowed values: a level of 1 passes, 1.01 does not.
            if (v < found->low || v > found->high) {
                std::ostringstream s;
                s << "'" << name << "' " << v << " is outside " << found->low << " .. " << found->high;
                error = s.str();
                return 0;
            }
        }
        return 1;
    }
    std::string names;
    for (const SampleRecipe& r : kRecipes) names += (names.empty() ? "" : ", ") + std::string(r.name);
    error = "unknown recipe '" + recipe + "' (recipes: " + names + ")";
    return 0;
}

// The check comes first, so a failure leaves out unchanged. Defaults go in before the settings
// that override them, and out is reset so that no loop, pitch or right channel of an earlier
// sample remains.
int makeRecipeSample(const std::string& recipe, const std::map<std::string, double>& settings, SampleData& out,
                     std::string& error) {
    if (!checkRecipeSettings(recipe, settings, error)) return 0;
    for (const SampleRecipe& r : kRecipes) {
        if (recipe != r.name) continue;
        RecipeValues values;
        for (const RecipeParameter& p : r.parameters) values[p.name] = p.value;
        for (const auto& [name, v] : settings) values[name] = v;
        out = SampleData();
        r.make(values, out);
        return 1;
    }
    return 0;
}

}  // namespace zumq
