/*
 * Shapes a carrier with the short-term spectrum of a voice, working on every second sample.
 * Settings are stored raw and recalc() turns them into gains, order, frame length and window;
 * process() loads these once per block, so a change takes hold at the next block. Each frame array
 * does double duty: a slot gives up its synthesised sample just before new voice goes in, and
 * lpc() rewrites the array in place once it is full. The wet output therefore trails the input by
 * a whole frame. Both gains are zero until recalc() has run.
 */
#include "LpcTalkBox.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Allpass coefficients of the two branches of the half-band low-pass.
    constexpr float halfBandH0 = 0.3f;
    constexpr float halfBandH1 = 0.77f;

    constexpr float twoPi = 6.283185307179586f;

    // Sized to the full capacity, so a later rate change needs no allocation.
    std::unique_ptr<float[]> makeZeroedArray()
    {
        return std::unique_ptr<float[]> (new float[LpcTalkBox::maxFrameLength]());
    }

    void zeroArray (float* data)
    {
        std::fill (data, data + LpcTalkBox::maxFrameLength, 0.0f);
    }
}

LpcTalkBox::LpcTalkBox()
    : carrier0 (makeZeroedArray()),
      carrier1 (makeZeroedArray()),
      hannWindow (makeZeroedArray()),
      frame0 (makeZeroedArray()),
      frame1 (makeZeroedArray())
{
    settings[wet].store (0.5f);
    settings[dry].store (0.0f);
    settings[swap].store (0.0f);
    settings[quality].store (1.0f);
}

LpcTalkBox::~LpcTalkBox() = default;

void LpcTalkBox::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    recalc();
}

void LpcTalkBox::reset()
{
    framePos = 0;
    emphasis = 0.0f;
    decimateToggle = 0;
    lastOut = 0.0f;
    carrierAllpass = {};
    outputAllpass = {};
    zeroArray (frame0.get());
    zeroArray (frame1.get());
    zeroArray (carrier0.get());
    zeroArray (carrier1.get());
}

void LpcTalkBox::setSetting (Setting which, float value)
{
    if (which < 0 || which >= numSettings)
        return;

    // std::clamp would pass NaN through, so finiteness is tested first; positive infinity
    // therefore gives 0, not 1.
    const float safe = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    settings[which].store (safe, std::memory_order_relaxed);
}

float LpcTalkBox::getSetting (Setting which) const
{
    if (which < 0 || which >= numSettings)
        return 0.0f;

    return settings[which].load (std::memory_order_relaxed);
}

void LpcTalkBox::recalc()
{
    // Single precision throughout: the order at quality 1 depends on 0.0001f + 0.0004f
    // rounding just below 0.0005 (23 at 48 kHz, not 24).
    const float fs = std::clamp (static_cast<float> (sampleRate), 8000.0f, 96000.0f);
    const float wetValue = settings[wet].load (std::memory_order_relaxed);
    const float dryValue = settings[dry].load (std::memory_order_relaxed);
    const float swapValue = settings[swap].load (std::memory_order_relaxed);
    const float qualityValue = settings[quality].load (std::memory_order_relaxed);

    swapInputs.store (swapValue > 0.5f ? 1 : 0, std::memory_order_relaxed);

    const float frameSeconds = 0.01633f;
    // n counts half-rate samples: at 48 kHz, 0.01633 * 48000 truncates to 783, about 32.6 ms of
    // host time. The 96 kHz ceiling on fs gives 1567, which still fits the arrays.
    const int n = std::min (static_cast<int> (frameSeconds * fs), maxFrameLength);

    const float orderPerHz = 0.0001f + 0.0004f * qualityValue;
    const float orderF = orderPerHz * fs;
    // lpc() uses its arrays from index 0 to the order inclusive, hence the limit of capacity minus
    // one. Quality 0 at 48 kHz gives 4.8, truncated to 4.
    lpcOrder.store (std::clamp (static_cast<int> (orderF), 0, maxOrderCapacity - 1), std::memory_order_relaxed);

    if (n != frameLength.load (std::memory_order_relaxed))
    {
        const float step = twoPi / static_cast<float> (n);
        float phase = 0.0f;
        float* const window = hannWindow.get();

        for (int i = 0; i < n; ++i)
        {
            window[i] = 0.5f - 0.5f * std::cos (phase);
            phase += step;
        }

        // Published after the window is filled: the acquire load in process() that sees this
        // length also sees the matching window.
        frameLength.store (n, std::memory_order_release);
    }

    // The output half-band has gain 2 at DC, so 0.5 makes wet 1 unity through that filter; the
    // default wet 0.5 gives 0.125.
    wetGain.store (0.5f * wetValue * wetValue, std::memory_order_relaxed);
    dryGain.store (2.0f * dryValue * dryValue, std::memory_order_relaxed);
}

// Each state pair is a two-sample delay, so a0 and b0 must be read before they are shifted, and
// prev is replaced last because the second branch needs the previous input. From rest, the inputs
// 1, 0, 0 return 0.3, 0.77, 0.91.
float LpcTalkBox::halfBand (HalfBandState& s, float in) noexcept
{
    // Sum of the allpass (h0 + z^-2)/(1 + h0 z^-2) on the input and the allpass
    // (h1 + z^-2)/(1 + h1 z^-2) on the input delayed by one sample: gain 2 at DC, 0 at Nyquist.
    const float s1 = s.a0 + halfBandH0 * in;
    s.a0 = s.a1;
    s.a1 = in - halfBandH0 * s1;

    const float s2 = s.b0 + halfBandH1 * s.prev;
    s.b0 = s.b1;
    s.b1 = s.prev - halfBandH1 * s2;
    s.prev = in;

    return s1 + s2;
}

// Called once per block, after the loop. prev is not rounded to zero because it is a plain copy of
// the input and does not decay.
void LpcTalkBox::flushHalfBand (HalfBandState& s) noexcept
{
    // A non-finite input would otherwise stay in the recursions for good.
    if (! (std::isfinite (s.a0) && std::isfinite (s.a1) && std::isfinite (s.b0)
           && std::isfinite (s.b1) && std::isfinite (s.prev)))
    {
        s = {};
        return;
    }

    // Denormal guard: the recursions decay towards tiny values on silence.
    for (auto* v : { &s.a0, &s.a1, &s.b0, &s.b1 })
        if (std::abs (*v) < 1.0e-10f)
            *v = 0.0f;
}

void LpcTalkBox::process (const float* carrier, const float* modulator,
                          float* out0, float* out1, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Only the local pointers change places, so after a swap the dry gain applies to the input
    // passed as carrier.
    if (swapInputs.load (std::memory_order_relaxed) != 0)
        std::swap (carrier, modulator);

    const int n = std::clamp (frameLength.load (std::memory_order_acquire), 1, maxFrameLength);
    const int order = lpcOrder.load (std::memory_order_relaxed);
    const float wetG = wetGain.load (std::memory_order_relaxed);
    const float dryG = dryGain.load (std::memory_order_relaxed);

    float* const c0 = carrier0.get();
    float* const c1 = carrier1.get();
    float* const f0 = frame0.get();
    float* const f1 = frame1.get();
    const float* const window = hannWindow.get();

    // After a rate change without reset p0 may lie at or beyond the new N (never beyond the
    // arrays); the next frame sample then completes stream 1's frame at once.
    int p0 = std::clamp (framePos, 0, maxFrameLength - 1);
    // Stream 1 has no stored position; it is derived from stream 0. With n = 783 and p0 = 0 it
    // starts at 391, so after a reset its first frame closes after 392 frame samples, with zeros
    // in the earlier slots.
    int p1 = (p0 + n / 2) % n;
    float e = emphasis;
    float fx = lastOut;

    for (int i = 0; i < numSamples; ++i)
    {
        // Both inputs are read before either output is written, so processing in place works.
        const float o = modulator[i];
        const float c = carrier[i];

        // Filtered on every host sample, although only every second result is kept, because the
        // recursion needs the full-rate input.
        const float x = halfBand (carrierAllpass, c);

        if (decimateToggle == 0)
        {
            decimateToggle = 1;
        }
        else
        {
            decimateToggle = 0;

            c0[p0] = x;
            c1[p1] = x;

            const float v = o - e;
            e = o;

            const float w = window[p0];
            // Read before the next line overwrites the slot: this is the previous frame's
            // synthesis, now windowed for overlap-add.
            fx = f0[p0] * w;
            f0[p0] = v * w;

            if (++p0 >= n)
            {
                lpc (f0, c0, n, order);
                p0 = 0;
            }

            // A Hann window shifted by half its length equals one minus itself, so the two
            // streams' weights sum to exactly one even when n is odd.
            const float w2 = 1.0f - w;
            fx += f1[p1] * w2;
            f1[p1] = v * w2;

            if (++p1 >= n)
            {
                lpc (f1, c1, n, order);
                p1 = 0;
            }
        }

        const float y = halfBand (outputAllpass, fx);
        const float out = wetG * y + dryG * o;
        out0[i] = out;
        out1[i] = out;
    }

    emphasis = std::isfinite (e) ? e : 0.0f;
    framePos = p0;
    // A block may end between two frame samples, so the held value and the toggle carry over to
    // the next block.
    lastOut = std::isfinite (fx) ? fx : 0.0f;
    flushHalfBand (carrierAllpass);
    flushHalfBand (outputAllpass);
}

void LpcTalkBox::lpc (float* frame, const float* carrier, int n, int order) noexcept
{
    order = std::clamp (order, 0, maxOrderCapacity - 1);

    float z[maxOrderCapacity] = {};
    float r[maxOrderCapacity] = {};
    float k[maxOrderCapacity] = {};
    float a[maxOrderCapacity] = {};
    float previous[maxOrderCapacity] = {};

    // Autocorrelation of the windowed frame.
    for (int j = 0; j <= order; ++j)
    {
        float sum = 0.0f;
        for (int i = 0; i < n - j; ++i)
            sum += frame[i] * frame[i + j];
        r[j] = sum;
    }

    // Slight white-noise floor keeps the recursion well conditioned.
    r[0] *= 1.001f;

    if (! (r[0] >= 0.00001f))
    {
        // Quiet (or non-finite) voice frame: silent output frame.
        std::fill (frame, frame + n, 0.0f);
        return;
    }

    // Levinson-Durbin recursion for the reflection coefficients k[1..order].
    float e = r[0];

    for (int i = 1; i <= order; ++i)
    {
        // With r[0] = 1 and r[1] = 0.5, the first pass gives k[1] = -0.5 and leaves e = 0.75, for
        // a gain of about 0.866 if the order is 1.
        float ki = -r[i];
        for (int j = 1; j < i; ++j)
            ki -= a[j] * r[i - j];

        if (std::abs (e) < 1.0e-20f)
        {
            e = 0.0f;
            break;
        }

        ki /= e;
        k[i] = ki;

        // The update pairs a[j] with a[i - j], so it needs the old values of both; working in
        // place would mix old and new.
        std::copy (a, a + i, previous);
        a[i] = ki;
        for (int j = 1; j < i; ++j)
            a[j] = previous[j] + ki * previous[i - j];

        e *= 1.0f - ki * ki;
    }

    // Also catches a negative residual, left when some |ki| exceeds 1, which would make the square
    // root NaN.
    if (e < 1.0e-20f)
        e = 0.0f;

    const float gain = std::sqrt (e);

    for (int i = 1; i <= order; ++i)
        k[i] = std::clamp (k[i], -0.995f, 0.995f);

    // All-pole lattice synthesis of the carrier, starting from rest.
    for (int i = 0; i < n; ++i)
    {
        float x = gain * carrier[i];

        // Runs downwards so that z[j - 1] still holds the previous sample's value when stage j
        // reads it. For k[1] = -0.5 at order 1 this gives x = gain * carrier + 0.5 * the previous
        // output.
        for (int j = order; j >= 1; --j)
        {
            x -= k[j] * z[j - 1];
            z[j] = z[j - 1] + k[j] * x;
        }

        z[0] = x;
        frame[i] = x;
    }
}
