/*
 * Blends a saturated copy of the signal into the dry one. Each block is raised to four times the
 * rate by two half-band stages, bent by a curve chosen by type and a tanh, low-passed by the tone
 * filter, brought back down and mixed with the input. Settings arrive through atomics with a
 * change counter, which tells the processing call when to redesign the tone filter. Filter states
 * carry over between blocks, and prepare() must size the work buffers for the largest piece first.
 */
#include "ColorSaturation.h"

#include "Decibels.h"
#include "FilterCornerLimit.h"

#include <algorithm>
#include <array>
#include <cmath>
#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif
#include <iterator>
#include <utility>

void ColorSaturation::ParameterBlock::write (float newMix, float newGainDb, int newType,
                                             float newDrive, float newTone) noexcept
{
    mix.store (newMix, std::memory_order_relaxed);
    gainDb.store (newGainDb, std::memory_order_relaxed);
    type.store (newType, std::memory_order_relaxed);
    drive.store (newDrive, std::memory_order_relaxed);
    tone.store (newTone, std::memory_order_relaxed);
    // The counter goes up last, with release order, so a reader that sees the new count also sees
    // the values stored above. Raised first, it could be paired with an old tone, which would then
    // stay in use until the next write.
    changeCounter.fetch_add (1, std::memory_order_release);
}

ColorSaturation::Settings ColorSaturation::ParameterBlock::read() const noexcept
{
    Settings s;
    // The counter is read before the values. If a write lands in between, the snapshot may mix old
    // and new values but carries the old count, so process() notices the difference and reads
    // again.
    s.changeCounter = changeCounter.load (std::memory_order_acquire);
    s.mix = mix.load (std::memory_order_relaxed);
    s.gainDb = gainDb.load (std::memory_order_relaxed);
    s.type = type.load (std::memory_order_relaxed);
    s.drive = drive.load (std::memory_order_relaxed);
    s.tone = tone.load (std::memory_order_relaxed);
    return s;
}

namespace
{
    // Two 2x polyphase IIR half-band stages: 1x->2x, then 2x->4x (normalised transition width,
    // stop-band attenuation in dB; up-sampling first, then down-sampling).
    struct StageDesign
    {
        float transitionUp, stopbandUpDb, transitionDown, stopbandDownDb;
    };

    // The first stage has the narrower transition because the audio band reaches close to its
    // cutoff. The second receives a signal that is already oversampled, with a wide gap above the
    // band, so a gentler and shorter filter will do.
    constexpr StageDesign stageDesigns[2] = { { 0.05f, -90.0f, 0.06f, -75.0f },
                                              { 0.10f, -80.0f, 0.12f, -65.0f } };

   #if defined (__GNUC__) || defined (__clang__)
    #define COLOUR_UNROLL _Pragma ("GCC unroll 32")
   #else
    #define COLOUR_UNROLL
   #endif

    /** The framework stage's up-sampling loop for S all-pass sections (the first S - S / 2 on
        the direct path, the rest on the delayed one), with S fixed so that the sections unroll
        and their states and coefficients live in registers. */
    template <int S>
    void halfBandUp (const float* coefficients, float* state, const float* input, float* output, int n) noexcept
    {
        // For S = 5 the direct path has sections 0 to 2 and the delayed path sections 3 and 4.
        constexpr int direct = S - S / 2;
        float c[(std::size_t) S], v[(std::size_t) S];

        COLOUR_UNROLL
        for (int k = 0; k < S; ++k)
        {
            c[k] = coefficients[k];
            v[k] = state[k];
        }

        for (int i = 0; i < n; ++i)
        {
            float x = input[i];

            COLOUR_UNROLL
            for (int k = 0; k < direct; ++k)
            {
                // A first-order all-pass, (c + z^-1) / (1 + c z^-1), with a single state. The
                // output needs the old state and the new state needs the unchanged input, so these
                // three lines must keep their order.
                const float y = c[k] * x + v[k];
                v[k] = x - c[k] * y;
                x = y;
            }

            output[2 * i] = x;
            // The delayed path starts again from the same input sample. Writing its result to the
            // odd position makes the path's one-sample delay at the doubled rate, so up-sampling
            // needs no delay variable.
            x = input[i];

            COLOUR_UNROLL
            for (int k = direct; k < S; ++k)
            {
                const float y = c[k] * x + v[k];
                v[k] = x - c[k] * y;
                x = y;
            }

            output[2 * i + 1] = x;
        }

        // The states go back to the caller's array so that the next block continues without a
        // jump.
        COLOUR_UNROLL
        for (int k = 0; k < S; ++k)
            state[k] = v[k];
    }

    /** The framework stage's down-sampling loop for S all-pass sections, as halfBandUp. */
    template <int S>
    void halfBandDown (const float* coefficients, float* state, float& delay, const float* input, float* output, int n) noexcept
    {
        constexpr int direct = S - S / 2;
        float c[(std::size_t) S], v[(std::size_t) S];

        COLOUR_UNROLL
        for (int k = 0; k < S; ++k)
        {
            c[k] = coefficients[k];
            v[k] = state[k];
        }

        float d = delay;

        for (int i = 0; i < n; ++i)
        {
            float x = input[2 * i];

            COLOUR_UNROLL
            for (int k = 0; k < direct; ++k)
            {
                const float y = c[k] * x + v[k];
                v[k] = x - c[k] * y;
                x = y;
            }

            const float directOut = x;
            // The even samples fed the direct path and the odd ones feed the delayed path, so each
            // section runs only once per output sample.
            x = input[2 * i + 1];

            COLOUR_UNROLL
            for (int k = direct; k < S; ++k)
            {
                const float y = c[k] * x + v[k];
                v[k] = x - c[k] * y;
                x = y;
            }

            // Averages the direct result with the delayed path's result from the previous output
            // sample: 0.2 held over and 0.4 now give 0.3. The held value is replaced only
            // afterwards, and the last one is kept for the next block.
            output[i] = (d + directOut) * 0.5f;
            d = x;
        }

        delay = d;

        COLOUR_UNROLL
        for (int k = 0; k < S; ++k)
            state[k] = v[k];
    }

   #if defined (__SSE2__) || defined (_M_X64)
    #define COLOUR_PAIRED_HALF_BAND 1

    /** The all-pass sections of both polyphase paths of one stage for both channels, in the
        four lanes (channel 0 direct, channel 1 direct, channel 0 delayed, channel 1 delayed)
        of a vector: the same single-precision operations per lane as the scalar kernels, so the
        result is the same to the bit. An odd section count leaves the direct path one section
        longer; that first section runs on the direct lanes alone. */
    template <int S>
    struct PairedSections
    {
        // For S = 5 this gives direct 3, delayed 2 and extra 1. For an even S extra is 0 and the
        // lone first section drops out.
        static constexpr int direct = S - S / 2, delayed = S / 2, extra = direct - delayed;
        // S = 1 has no delayed section, and an array of length zero is not allowed, so the arrays
        // keep one unused element.
        static constexpr std::size_t pairs = delayed > 0 ? (std::size_t) delayed : 1;

        PairedSections (const float* c, const float* state0, const float* state1) noexcept
            : ce (extra != 0 ? _mm_setr_ps (c[0], c[0], 0.0f, 0.0f) : _mm_setzero_ps()),
              ve (extra != 0 ? _mm_setr_ps (state0[0], state1[0], 0.0f, 0.0f) : _mm_setzero_ps())
        {
            COLOUR_UNROLL
            for (int k = 0; k < delayed; ++k)
            {
                // Pair k joins direct section extra + k with delayed section direct + k. For S = 5
                // the pairs are 1 with 3 and 2 with 4, after section 0 has run alone.
                cp[k] = _mm_setr_ps (c[extra + k], c[extra + k], c[direct + k], c[direct + k]);
                vp[k] = _mm_setr_ps (state0[extra + k], state1[extra + k], state0[direct + k], state1[direct + k]);
            }
        }

        /** Runs one sample vector through the sections. */
        __m128 run (__m128 x) noexcept
        {
            if constexpr (extra != 0)
            {
                const __m128 y = _mm_add_ps (_mm_mul_ps (ce, x), ve);
                // In the delayed lanes ce is 0, so ve merely picks up x there. Those lanes do no
                // harm, because the shuffle below discards the matching part of y and store() does
                // not write them back.
                ve = _mm_sub_ps (x, _mm_mul_ps (ce, y));
                x = _mm_shuffle_ps (y, x, _MM_SHUFFLE (3, 2, 1, 0));   // direct lanes advance, delayed lanes keep x
            }

            COLOUR_UNROLL
            for (int k = 0; k < delayed; ++k)
            {
                const __m128 y = _mm_add_ps (_mm_mul_ps (cp[k], x), vp[k]);
                vp[k] = _mm_sub_ps (x, _mm_mul_ps (cp[k], y));
                x = y;
            }
            return x;
        }

        /** Writes the states back into both channels' arrays. */
        void store (float* state0, float* state1) const noexcept
        {
            alignas (16) float lanes[4];

            if constexpr (extra != 0)
            {
                _mm_store_ps (lanes, ve);
                state0[0] = lanes[0];
                state1[0] = lanes[1];
            }

            for (int k = 0; k < delayed; ++k)
            {
                _mm_store_ps (lanes, vp[k]);
                state0[extra + k] = lanes[0];
                state1[extra + k] = lanes[1];
                state0[direct + k] = lanes[2];
                state1[direct + k] = lanes[3];
            }
        }

        // Coefficient and state of the unpaired first section; only the two direct lanes carry
        // meaning.
        __m128 ce, ve;
        // Coefficients and states of the paired sections, in the order in which they run.
        __m128 cp[pairs], vp[pairs];
    };

    /** Both channels of halfBandUp at once (see PairedSections). */
    template <int S>
    void halfBandUpPair (const float* c, float* state0, float* state1, const float* in0, const float* in1,
                         float* out0, float* out1, int n) noexcept
    {
        PairedSections<S> sections (c, state0, state1);

        for (int i = 0; i < n; ++i)
        {
            // Each channel's sample goes to both its direct and its delayed lane, as halfBandUp
            // starts both paths from the same input.
            const __m128 x = sections.run (_mm_setr_ps (in0[i], in1[i], in0[i], in1[i]));

            // (direct 0, delayed 0) to channel 0's two outputs, (direct 1, delayed 1) to channel 1's.
            const __m128 pairsOut = _mm_shuffle_ps (x, x, _MM_SHUFFLE (3, 1, 2, 0));
            // The half-vector stores write two floats each and need no 16-byte alignment, so the
            // output pointers may have any float alignment.
            _mm_storel_pi (reinterpret_cast<__m64*> (out0 + 2 * i), pairsOut);
            _mm_storeh_pi (reinterpret_cast<__m64*> (out1 + 2 * i), pairsOut);
        }

        sections.store (state0, state1);
    }

    /** Both channels of halfBandDown at once (see PairedSections). */
    template <int S>
    void halfBandDownPair (const float* c, float* state0, float* state1, float& delay0, float& delay1,
                           const float* in0, const float* in1, float* out0, float* out1, int n) noexcept
    {
        PairedSections<S> sections (c, state0, state1);
        const __m128 half = _mm_set1_ps (0.5f);
        __m128 d = _mm_setr_ps (delay0, delay1, 0.0f, 0.0f);

        for (int i = 0; i < n; ++i)
        {
            const __m128 a = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (in0 + 2 * i));
            const __m128 b = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (in1 + 2 * i));
            const __m128 x = sections.run (_mm_unpacklo_ps (a, b));   // in0[2i], in1[2i], in0[2i + 1], in1[2i + 1]

            // Only the two low lanes count: the previous delayed results in d plus the current
            // direct results in x. The high lanes of the sum are ignored.
            const __m128 out = _mm_mul_ps (_mm_add_ps (d, x), half);
            out0[i] = _mm_cvtss_f32 (out);
            out1[i] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
            d = _mm_movehl_ps (d, x);   // the delayed lanes become the next delays
        }

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, d);
        delay0 = lanes[0];
        delay1 = lanes[1];
        sections.store (state0, state1);
    }

    using UpPairKernel = void (*) (const float*, float*, float*, const float*, const float*, float*, float*, int) noexcept;
    using DownPairKernel = void (*) (const float*, float*, float*, float&, float&, const float*, const float*, float*, float*, int) noexcept;

    // Expands to one kernel pointer for each section count from 1 up, which turns a count known
    // only at run time into the fixed S that the kernels need.
    template <std::size_t... I>
    constexpr std::array<UpPairKernel, sizeof... (I)> makeUpPairKernels (std::index_sequence<I...>) { return { { &halfBandUpPair<(int) I + 1>... } }; }

    template <std::size_t... I>
    constexpr std::array<DownPairKernel, sizeof... (I)> makeDownPairKernels (std::index_sequence<I...>) { return { { &halfBandDownPair<(int) I + 1>... } }; }

    constexpr auto upPairKernels = makeUpPairKernels (std::make_index_sequence<24>());
    constexpr auto downPairKernels = makeDownPairKernels (std::make_index_sequence<24>());
   #endif

    using UpKernel = void (*) (const float*, float*, const float*, float*, int) noexcept;
    using DownKernel = void (*) (const float*, float*, float&, const float*, float*, int) noexcept;

    template <std::size_t... I>
    constexpr std::array<UpKernel, sizeof... (I)> makeUpKernels (std::index_sequence<I...>) { return { { &halfBandUp<(int) I + 1>... } }; }

    template <std::size_t... I>
    constexpr std::array<DownKernel, sizeof... (I)> makeDownKernels (std::index_sequence<I...>) { return { { &halfBandDown<(int) I + 1>... } }; }

    // Entry S - 1 runs S sections.
    constexpr auto upKernels = makeUpKernels (std::make_index_sequence<24>());
    // Like the other tables this one ends at 24 sections. The section counts are used as indexes
    // without a range check, so maxCoefficients must not exceed 24.
    constexpr auto downKernels = makeDownKernels (std::make_index_sequence<24>());
}

void ColorSaturation::HalfBandStage::design (float transitionUp, float stopbandUpDb, float transitionDown, float stopbandDownDb)
{
    // The framework stage's coefficient order: every direct-path section, then the delayed path's
    // sections after its leading delay.
    auto collect = [] (float transition, float stopbandDb, float* coefficients, int& count)
    {
        // The kernels find the split between the paths from the total count alone, so a design has
        // to give the direct path as many sections as the delayed one, or one more.
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transition, stopbandDb);
        count = 0;

        for (int i = 0; i < structure.directPath.size(); ++i)
            if (count < maxCoefficients)
                coefficients[count++] = structure.directPath.getObjectPointer (i)->coefficients[0];

        // Element 0 of the delayed path is its plain delay, which the kernels make themselves: by
        // interleaving on the way up and with downDelay on the way down.
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            if (count < maxCoefficients)
                coefficients[count++] = structure.delayedPath.getObjectPointer (i)->coefficients[0];

        // The subtraction accounts for that skipped delay. The assertion fails when a design has
        // more sections than the arrays hold, since the loops above stop at the limit.
        jassert (count == structure.directPath.size() + structure.delayedPath.size() - 1);
    };

    collect (transitionUp, stopbandUpDb, upCoefficients, numUp);
    collect (transitionDown, stopbandDownDb, downCoefficients, numDown);
    // States built up with the previous coefficients mean nothing to the new ones.
    reset();
}

void ColorSaturation::HalfBandStage::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (upState[c]), std::end (upState[c]), 0.0f);
        std::fill (std::begin (downState[c]), std::end (downState[c]), 0.0f);
        downDelay[c] = 0.0f;
    }
}

// Reads n samples and writes 2 * n. Without designed sections the output is left untouched.
void ColorSaturation::HalfBandStage::up (int channel, const float* input, float* output, int n) noexcept
{
    if (numUp > 0)
        upKernels[(size_t) (numUp - 1)] (upCoefficients, upState[channel], input, output, n);
}

// Reads 2 * n samples and writes n; n counts output samples here, unlike in up().
void ColorSaturation::HalfBandStage::down (int channel, const float* input, float* output, int n) noexcept
{
    if (numDown > 0)
        downKernels[(size_t) (numDown - 1)] (downCoefficients, downState[channel], downDelay[channel], input, output, n);
}

// Uses the same state arrays as up(), so mono and stereo blocks can follow each other without
// conversion.
void ColorSaturation::HalfBandStage::upBoth (const float* input0, const float* input1, float* output0, float* output1, int n) noexcept
{
   #if COLOUR_PAIRED_HALF_BAND
    if (numUp > 0)
        upPairKernels[(size_t) (numUp - 1)] (upCoefficients, upState[0], upState[1], input0, input1, output0, output1, n);
   #else
    up (0, input0, output0, n);
    up (1, input1, output1, n);
   #endif
}

void ColorSaturation::HalfBandStage::downBoth (const float* input0, const float* input1, float* output0, float* output1, int n) noexcept
{
   #if COLOUR_PAIRED_HALF_BAND
    if (numDown > 0)
        downPairKernels[(size_t) (numDown - 1)] (downCoefficients, downState[0], downState[1], downDelay[0], downDelay[1],
                                                 input0, input1, output0, output1, n);
   #else
    down (0, input0, output0, n);
    down (1, input1, output1, n);
   #endif
}

// States that decay towards silence would otherwise reach denormal numbers, which many processors
// handle very slowly. Only the sections in use are visited.
void ColorSaturation::HalfBandStage::snapUp() noexcept
{
    for (auto& channel : upState)
        for (int k = 0; k < numUp; ++k)
            juce::dsp::util::snapToZero (channel[k]);
}

void ColorSaturation::HalfBandStage::snapDown() noexcept
{
    // The held value in downDelay is left alone, as it is not fed back and cannot linger.
    for (auto& channel : downState)
        for (int k = 0; k < numDown; ++k)
            juce::dsp::util::snapToZero (channel[k]);
}

bool ColorSaturation::HalfBandStage::isFinite() const noexcept
{
    // x * 0 is 0 for every finite x and NaN otherwise, so one sum tells about all states.
    auto probe = 0.0f;

    for (int c = 0; c < 2; ++c)
    {
        for (int k = 0; k < numUp; ++k)
            probe += upState[c][k] * 0.0f;

        for (int k = 0; k < numDown; ++k)
            probe += downState[c][k] * 0.0f;

        probe += downDelay[c] * 0.0f;
    }

    // A single NaN makes the whole sum NaN, which compares unequal to 0. This relies on strict
    // floating-point rules: options that assume finite maths would let the compiler remove the
    // test.
    return probe == 0.0f;
}

ColorSaturation::ColorSaturation()
{
    using Oversampler = juce::dsp::Oversampling<float>;

    for (int i = 0; i < 2; ++i)
    {
        const auto& d = stageDesigns[i];
        // The framework object and halfBands get the same design numbers, but the audio in
        // process() runs through halfBands alone. Changing one without the other would make the
        // framework object describe different filters.
        oversampling.addOversamplingStage (Oversampler::filterHalfBandPolyphaseIIR, d.transitionUp, d.stopbandUpDb,
                                           d.transitionDown, d.stopbandDownDb);
        halfBands[i].design (d.transitionUp, d.stopbandUpDb, d.transitionDown, d.stopbandDownDb);
    }

    // Lets the framework object keep a fractional latency instead of adding a delay to round it
    // up, as halfBands adds no such delay either.
    oversampling.setUsingIntegerLatency (false);

    updateTone();
}

void ColorSaturation::prepare (double newSampleRate, int maximumBlockSize)
{
    // An unusable rate leaves the previous one in place, so the tone design below never sees zero,
    // a negative number or NaN from here.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    // A negative size becomes 0, which makes process() return before it touches the buffers or
    // steps its loop by zero.
    preparedBlockSize = juce::jmax (0, maximumBlockSize);

    for (auto& stage : halfBands)
        stage.reset();

    // The three buffers hold the signal at one, two and four times the rate: 512, 1024 and 2048
    // samples per channel for a block size of 512. Existing memory is reused when it is large
    // enough.
    wetBuffer.setSize (2, preparedBlockSize, false, true, true);
    twiceBuffer.setSize (2, 2 * preparedBlockSize, false, true, true);
    fourTimesBuffer.setSize (2, oversamplingFactor * preparedBlockSize, false, true, true);

    for (auto& filter : toneFilters)
        filter.reset();

    // The sample rate may have changed without any parameter write, which the change counter would
    // not show, so the tone filter is redesigned here regardless.
    updateTone();
}

void ColorSaturation::updateTone() noexcept
{
    const auto settings = params.read();
    // The tone filter runs on the four-times signal, so at 48 kHz it has to be designed for 192
    // kHz.
    const auto designRate = oversamplingFactor * sampleRate;
    const auto corner = limitCornerBelowNyquist (toneCornerHz (settings.tone), designRate);
    // This form returns a plain array, and the loop below copies it into the existing coefficient
    // objects. No new object is created on the audio thread, and the filter states survive the
    // change.
    const auto tone = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (designRate, corner);

    for (auto& filter : toneFilters)
        *filter.coefficients = tone;

    // Stores the very snapshot that the design used. A second read here could record the count of
    // a newer write whose tone was never applied.
    lastApplied = settings;
}

namespace
{
    /** Single-precision tanh within about 3e-7 relative (9e-8 absolute) of the exact value, at a fifth
        of the library's cost: odd Taylor series to x^9 below |x| = 0.25, 1 - 2 / (e^(2|x|) + 1) above,
        and exactly +-1 beyond |x| = 9, where tanh rounds to 1 in single precision. Never above 1 in
        magnitude. */
    inline float saturate (float x) noexcept
    {
        const auto a = std::abs (x);

        if (a < 0.25f)
        {
            // Close to zero the exponential form subtracts two nearly equal numbers and loses
            // relative accuracy, so the series takes over. For x = 0.2 it gives 0.197375.
            const auto x2 = x * x;
            return x * (1.0f + x2 * (-1.0f / 3.0f + x2 * (2.0f / 15.0f + x2 * (-17.0f / 315.0f + x2 * (62.0f / 2835.0f)))));
        }

        if (a > 9.0f)
            return std::copysign (1.0f, x);

        // For x = 1 this is 1 - 2 / (7.389 + 1) = 0.7616. NaN fails both comparisons above and
        // comes through here still as NaN, which the check in process() depends on.
        return std::copysign (1.0f - 2.0f / (std::exp (2.0f * a) + 1.0f), x);
    }

    // The curve is a template parameter, so it can be inlined and the type is chosen once per
    // channel rather than per sample.
    template <typename CurveFunction>
    void bendChannel (float* samples, size_t numSamples, CurveFunction curve) noexcept
    {
        for (size_t i = 0; i < numSamples; ++i)
            samples[i] = saturate (curve (samples[i]));
    }
}

void ColorSaturation::process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto m = params.mix.load (std::memory_order_relaxed);

    // Written as a negated comparison so that a NaN mix also returns here. The filters keep their
    // states while the mix is 0, and a pending tone change waits, because the counter still
    // differs at the next active call.
    if (! (m > 0.0f) || preparedBlockSize <= 0)
        return;

    if (params.changeCounter.load (std::memory_order_acquire) != lastApplied.changeCounter)
        updateTone();

    const auto w = juce::jmin (m, 1.0f);
    const auto g = decibelsToGain (params.gainDb.load (std::memory_order_relaxed));
    // The gain applies to the saturated part only. A mix of 0.5 with +6 dB scales the wet signal
    // by about 1.0 and the dry by 0.5.
    const auto wetScale = g * w;
    const auto rawDrive = params.drive.load (std::memory_order_relaxed);
    const auto d = rawDrive > 0.0f ? juce::jmin (rawDrive, 1.0f) : 0.0f;  // NaN counts as 0
    const auto t = params.type.load (std::memory_order_relaxed);
    // Only the first two channels are processed; further ones pass through unchanged.
    const auto channels = juce::jmin (buffer.getNumChannels(), 2);
    const auto total = juce::jmin (numSamples, buffer.getNumSamples());

    if (channels <= 0 || total <= 0)
        return;

    // Drive 0 to 1 maps to an input gain of 1 to 5. At drive 0.5 the gain is 3, so 0.2 becomes 0.6
    // and leaves the tanh as 0.537. With drive at 0 all three curves are plain x, but the tanh
    // still bends the signal.
    const auto tapeGain = 1.0f + 4.0f * d;
    const auto tubeAmount = 0.5f * d;
    const auto transistorAmount = 0.3f * d;

    // Gathers the result over all pieces and channels; once false it stays false until the reset
    // after the loop.
    auto toneFinite = true;

    // The oversampler and the wet buffer hold preparedBlockSize samples: longer blocks go in pieces.
    for (int start = 0; start < total; start += preparedBlockSize)
    {
        // With 512 prepared, a block of 1000 runs as 512 and then 488 samples.
        const auto n = juce::jmin (preparedBlockSize, total - start);

        if (channels == 2)
        {
            // The stages write to their own buffers, so the dry samples stay in place for the
            // final blend.
            halfBands[0].upBoth (buffer.getReadPointer (0, start), buffer.getReadPointer (1, start),
                                 twiceBuffer.getWritePointer (0), twiceBuffer.getWritePointer (1), n);
            halfBands[1].upBoth (twiceBuffer.getReadPointer (0), twiceBuffer.getReadPointer (1),
                                 fourTimesBuffer.getWritePointer (0), fourTimesBuffer.getWritePointer (1), 2 * n);
        }
        else
        {
            halfBands[0].up (0, buffer.getReadPointer (0, start), twiceBuffer.getWritePointer (0), n);
            halfBands[1].up (0, twiceBuffer.getReadPointer (0), fourTimesBuffer.getWritePointer (0), 2 * n);
        }

        halfBands[0].snapUp();
        halfBands[1].snapUp();

        for (int c = 0; c < channels; ++c)
        {
            auto* samples = fourTimesBuffer.getWritePointer (c);
            const auto count = static_cast<size_t> (oversamplingFactor * n);
            // The block refers to the pointer variable itself, so samples must stay in scope for
            // as long as channel is used.
            juce::dsp::AudioBlock<float> channel (&samples, 1, count);

            // The square makes the tube curve lopsided: at full drive 0.5 becomes 0.625 and -0.5
            // becomes -0.375, which adds even harmonics. The transistor cube treats both signs
            // alike, +-0.5 becoming +-0.5375. Any other type value takes the tape curve.
            if (t == tube)
                bendChannel (samples, count, [tubeAmount] (float x) { return x + tubeAmount * x * x; });
            else if (t == transistor)
                bendChannel (samples, count, [transistorAmount] (float x) { return x + transistorAmount * x * x * x; });
            else
                bendChannel (samples, count, [tapeGain] (float x) { return x * tapeGain; });

            // Sample by sample this is the same as filtering after each curve value.
            toneFilters[c].process (juce::dsp::ProcessContextReplacing<float> (channel));

            // The tanh keeps the tone filter's input finite unless it is NaN, which then shows in the
            // filter's last output.
            toneFinite = toneFinite && std::isfinite (samples[count - 1]);
        }

        if (channels == 2)
            halfBands[1].downBoth (fourTimesBuffer.getReadPointer (0), fourTimesBuffer.getReadPointer (1),
                                   twiceBuffer.getWritePointer (0), twiceBuffer.getWritePointer (1), 2 * n);
        else
            halfBands[1].down (0, fourTimesBuffer.getReadPointer (0), twiceBuffer.getWritePointer (0), 2 * n);

        halfBands[1].snapDown();

        if (channels == 2)
            halfBands[0].downBoth (twiceBuffer.getReadPointer (0), twiceBuffer.getReadPointer (1),
                                   wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (1), n);
        else
            halfBands[0].down (0, twiceBuffer.getReadPointer (0), wetBuffer.getWritePointer (0), n);

        halfBands[0].snapDown();

        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c, start);
            const auto* wetSamples = wetBuffer.getReadPointer (c);

            // The dry sample is read and overwritten in the same step. With a mix of 0.25 and 0 dB
            // the result is 0.75 of the dry plus 0.25 of the wet sample.
            for (int i = 0; i < n; ++i)
                out[i] = (1.0f - w) * out[i] + wetScale * wetSamples[i];
        }
    }

    // A NaN or infinity stays in the recursive all-pass and tone states for good, and with it in
    // every later wet sample; start them afresh so the next block is clean.
    if (! (toneFinite && halfBands[0].isFinite() && halfBands[1].isFinite()))
    {
        // Both channels restart together, even if only one of them went bad.
        for (auto& stage : halfBands)
            stage.reset();

        // This clears the filter memory only; the tone coefficients stay valid, so no redesign is
        // needed.
        for (auto& filter : toneFilters)
            filter.reset();
    }
}
