#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "FirstOrderSection.h"
#include "fv3/earlyref_f.h"
#include "fv3/strev_f.h"

/** Plate reverb engine: early reflections feeding a strev plate late reverb through a
    first-order low-pass, in chunks of 256 samples; the late output split into a high-pass and
    a low-pass branch with fixed gains, narrowed by a mid/side width, and summed with the early
    part at smoothed levels, clamped to +-1.1.

    Wet signal only. Templated over the two reverb classes so that tests can inject recording
    fakes; `VitrelPlateDSP` is the instantiation with the freeverb3 classes.
    Audio thread only (prepare and reset run while no block is processed). */
template <typename EarlyReflections, typename LateReverb>
class BasicVitrelPlateDSP
{
public:
    /** Samples per engine chunk; bounds every work array. */
    static constexpr int chunkSize = 256;

    /** Change counter and settings p1..p21, written by the space reverb's preset. */
    struct Params
    {
        /** Incremented by the writer after every preset write. */
        int changeCounter = 0;
        /** Plate size, 0..1. */
        float p1 = 0.5f;
        /** Mid/side width of the late output, 0..1. */
        float p2 = 1.0f;
        /** Decay time in s, 0.1..12. */
        float p3 = 2.5f;
        /** Diffusion control (diffusion amounts 0.85 x (1 - p4)). */
        float p4 = 0.9f;
        /** Early-reflection pre-delay in ms, 0..250. */
        float p5 = 15.0f;
        /** Spin rate in Hz, 0.05..5. */
        float p6 = 0.5f;
        /** Modulation-noise scale, 0..1. */
        float p7 = 1.0f;
        /** Early-reflection send into the late reverb, 0..1. */
        float p8 = 0.3f;
        /** Early-reflection level, 0..1. */
        float p9 = 1.0f;
        /** Late-reverb level, 0..1. */
        float p10 = 1.0f;
        /** High-pass branch attenuation, x3 dB. */
        float p11 = 0.5f;
        /** Low-pass branch attenuation, x1.5 dB. */
        float p12 = 0.5f;
        /** Low-pass corner in Hz, 2000..0.45 x rate. */
        float p13 = 12000.0f;
        /** High-pass corner in Hz, 20..2000. */
        float p14 = 120.0f;
        /** Carried and compared, not read. */
        float p15 = 1.0f;
        /** Carried and compared, not read. */
        float p16 = 1.0f;
        /** Carried and compared, not read. */
        float p17 = 1.0f;
        /** Late DC-cut frequency in Hz, 5..200. */
        float p18 = 5.0f;
        /** Spin difference in Hz, 0..0.5. */
        float p19 = 0.1f;
        /** Spin limit in Hz, p6..10. */
        float p20 = 2.5f;
        /** Wander, 0..1. */
        float p21 = 0.0f;

        /** True when the counter and every value are numerically equal. */
        bool operator== (const Params& o) const
        {
            return changeCounter == o.changeCounter && p1 == o.p1 && p2 == o.p2 && p3 == o.p3 && p4 == o.p4
                && p5 == o.p5 && p6 == o.p6 && p7 == o.p7 && p8 == o.p8 && p9 == o.p9 && p10 == o.p10
                && p11 == o.p11 && p12 == o.p12 && p13 == o.p13 && p14 == o.p14 && p15 == o.p15
                && p16 == o.p16 && p17 == o.p17 && p18 == o.p18 && p19 == o.p19 && p20 == o.p20 && p21 == o.p21;
        }

        /** Negation of operator==. */
        bool operator!= (const Params& o) const { return ! (*this == o); }
    };

    /** Settings written by the space reverb. */
    Params params;
    /** Settings of the last change path. */
    Params lastApplied;
    /** Sample rate in Hz from prepare. */
    double sampleRate = 44100.0;
    /** Early-reflection model. */
    EarlyReflections early;
    /** Plate late reverb. */
    LateReverb late;
    /** First-order low-pass on the late reverb's input (left, right). */
    std::array<juce::dsp::IIR::Filter<float>, 2> inputLowpass;
    /** First-order high-pass branch on the late output (left, right). */
    std::array<juce::dsp::IIR::Filter<float>, 2> lateHighpass;
    /** First-order low-pass branch on the late output (left, right). */
    std::array<juce::dsp::IIR::Filter<float>, 2> lateLowpass;
    /** Linear gain of the high-pass branch. */
    float highpassGain = 1.0f;
    /** Linear gain of the low-pass branch. */
    float lowpassGain = 1.0f;
    /** Early send into the late reverb; one step per chunk. */
    juce::SmoothedValue<float> erSendSmoother;
    /** Early level; one step per sample. */
    juce::SmoothedValue<float> erLevelSmoother;
    /** Late level; one step per sample. */
    juce::SmoothedValue<float> lateLevelSmoother;
    /** Late mid/side width; one step per sample. */
    juce::SmoothedValue<float> widthSmoother;
    /** Late spin rate in Hz; one step per chunk. */
    juce::SmoothedValue<float> spinSmoother;
    /** Modulation-noise scale; one step per chunk. */
    juce::SmoothedValue<float> noiseSmoother;

    /** Sets the rate on both reverbs, resets smoothers and filters, mutes, designs the filters. */
    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        early.setSampleRate (static_cast<float> (sampleRate));
        late.setSampleRate (static_cast<float> (sampleRate));

        erSendSmoother.reset (sampleRate, 0.01);
        erLevelSmoother.reset (sampleRate, 0.01);
        lateLevelSmoother.reset (sampleRate, 0.01);
        widthSmoother.reset (sampleRate, 0.01);
        spinSmoother.reset (sampleRate, 0.02);
        noiseSmoother.reset (sampleRate, 0.02);

        for (auto* bank : { &inputLowpass, &lateHighpass, &lateLowpass })
            for (auto& filter : *bank)
                filter.reset();

        for (auto& bank : filterState)
            bank[0] = bank[1] = 0.0f;

        early.mute();
        late.mute();

        // The rate change re-sized the delay lines; apply the size factors again on the next change path.
        appliedEarlySize = appliedLateSize = std::numeric_limits<float>::quiet_NaN();

        updateFilters();
    }

    /** Mutes both reverbs; filters, smoothers and settings keep their state. */
    void reset()
    {
        early.mute();
        late.mute();
    }

    /** Designs the three filter pairs and the branch gains from p11..p14 and the sample rate,
        and clears the state of all six filters. */
    void updateFilters()
    {
        // Both corners also stay below 0.45 x rate, so that a low rate cannot make a filter unstable.
        const auto maximum = static_cast<float> (0.45 * sampleRate);
        const auto lowpassCorner = std::min (params.p13 < 2000.0f ? 2000.0f : std::min (params.p13, maximum), maximum);
        const auto highpassCorner = std::min (params.p14 < 20.0f ? 20.0f : std::min (params.p14, 2000.0f), maximum);
        const auto lowpass = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate, lowpassCorner);
        const auto highpass = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (sampleRate, highpassCorner);

        for (int c = 0; c < 2; ++c)
        {
            *inputLowpass[(size_t) c].coefficients = lowpass;
            *lateLowpass[(size_t) c].coefficients = lowpass;
            *lateHighpass[(size_t) c].coefficients = highpass;
        }

        for (auto* bank : { &inputLowpass, &lateHighpass, &lateLowpass })
            for (auto& filter : *bank)
                filter.reset();

        for (auto& bank : filterState)
            bank[0] = bank[1] = 0.0f;

        highpassGain = juce::Decibels::decibelsToGain (-3.0f * params.p11);
        lowpassGain = juce::Decibels::decibelsToGain (-1.5f * params.p12);
    }

    /** Writes n samples of wet signal; inputs and outputs are (left, right) pointer pairs
        to different buffers. Runs the change path first when any setting changed. */
    VITREL_FLATTEN void processReplacing (const float* const* inputs, float* const* outputs, int numSamples)
    {
        juce::ScopedNoDenormals noDenormals;

        if (params != lastApplied)
            applyChanges();

        for (int offset = 0; offset < numSamples; offset += chunkSize)
        {
            const int k = std::min (chunkSize, numSamples - offset);
            const float* inL = inputs[0] + offset;
            const float* inR = inputs[1] + offset;

            early.processreplace (inL, inR, earlyLeft.data(), earlyRight.data(), k);

            const float send = erSendSmoother.getNextValue();

            float inputL[3], inputR[3];
            FirstOrderSection::loadCoefficients (inputLowpass[0], inputL);
            FirstOrderSection::loadCoefficients (inputLowpass[1], inputR);
            float stateL = filterState[0][0], stateR = filterState[0][1];

            for (int i = 0; i < k; ++i)
            {
                lateInputLeft[(size_t) i] = FirstOrderSection::process (inputL, stateL, inL[i] + send * earlyLeft[(size_t) i]);
                lateInputRight[(size_t) i] = FirstOrderSection::process (inputR, stateR, inR[i] + send * earlyRight[(size_t) i]);
            }

            filterState[0][0] = stateL;
            filterState[0][1] = stateR;

            const float spin = spinSmoother.getNextValue();
            late.setspin (spin);

            const float scale = noiseSmoother.getNextValue();
            const float w = 25.0f - (spin - 0.05f) * 23.0f / 4.95f;
            const float noise = (w < 2.0f ? 2.0f : std::min (w, 25.0f)) * scale / 1000.0f;
            late.setmodulationnoise1 (noise);
            late.setmodulationnoise2 (1.618f * noise);

            late.processreplace (lateInputLeft.data(), lateInputRight.data(), lateLeft.data(), lateRight.data(), k);

            float* outL = outputs[0] + offset;
            float* outR = outputs[1] + offset;
            float highL[3], highR[3], lowL[3], lowR[3];
            FirstOrderSection::loadCoefficients (lateHighpass[0], highL);
            FirstOrderSection::loadCoefficients (lateHighpass[1], highR);
            FirstOrderSection::loadCoefficients (lateLowpass[0], lowL);
            FirstOrderSection::loadCoefficients (lateLowpass[1], lowR);
            float highStateL = filterState[1][0], highStateR = filterState[1][1];
            float lowStateL = filterState[2][0], lowStateR = filterState[2][1];

            for (int i = 0; i < k; ++i)
            {
                const float lL = lateLeft[(size_t) i];
                const float lR = lateRight[(size_t) i];
                const float yL = highpassGain * FirstOrderSection::process (highL, highStateL, lL) + lowpassGain * FirstOrderSection::process (lowL, lowStateL, lL);
                const float yR = highpassGain * FirstOrderSection::process (highR, highStateR, lR) + lowpassGain * FirstOrderSection::process (lowR, lowStateR, lR);
                const float s1 = erLevelSmoother.getNextValue();
                const float s2 = lateLevelSmoother.getNextValue();
                const float wd = widthSmoother.getNextValue();
                const float mid = (yL + yR) / 2.0f;
                const float zL = mid + wd * (yL - mid);
                const float zR = mid + wd * (yR - mid);
                outL[i] = juce::jlimit (-1.1f, 1.1f, s1 * earlyLeft[(size_t) i] + s2 * zL);
                outR[i] = juce::jlimit (-1.1f, 1.1f, s1 * earlyRight[(size_t) i] + s2 * zR);
            }

            filterState[1][0] = highStateL;
            filterState[1][1] = highStateR;
            filterState[2][0] = lowStateL;
            filterState[2][1] = lowStateR;
        }
    }

private:
    // States of the first-order sections run with the framework filters' coefficients
    // (FirstOrderSection). Indexed [filter bank][channel]: input low-pass, late high-pass,
    // late low-pass.
    float filterState[3][2] {};

    std::array<float, chunkSize> earlyLeft {}, earlyRight {}, lateLeft {}, lateRight {};
    std::array<float, chunkSize> lateInputLeft {}, lateInputRight {};

    // Size factors last handed to the reverbs. setRSFactor re-sizes (and clears) the delay lines,
    // so an unchanged factor is not applied again: that would allocate and cut the tail.
    float appliedEarlySize = std::numeric_limits<float>::quiet_NaN();
    float appliedLateSize = std::numeric_limits<float>::quiet_NaN();

    void applyChanges()
    {
        late.setdccutfreq (juce::jlimit (5.0f, 200.0f, params.p18));
        late.setspindiff (juce::jlimit (0.0f, 0.5f, params.p19));
        late.setspinlimit (params.p20 < params.p6 ? params.p6 : std::min (params.p20, 10.0f));
        late.setwander (juce::jlimit (0.0f, 1.0f, params.p21));

        erSendSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p8));
        erLevelSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p9));
        lateLevelSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p10));
        spinSmoother.setTargetValue (juce::jlimit (0.05f, 5.0f, params.p6));
        noiseSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p7));
        widthSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p2));

        const float r = 0.94f * params.p1 + 0.05f;
        const float earlySize = (r - 0.05f) * 0.88f / 0.94f + 0.12f;

        if (earlySize != appliedEarlySize)
        {
            early.setRSFactor (earlySize);
            appliedEarlySize = earlySize;
        }

        if (r != appliedLateSize)
        {
            late.setRSFactor (r);
            appliedLateSize = r;
        }

        early.setPreDelay (juce::jlimit (0.0f, 250.0f, params.p5));

        const float d = 0.85f * (1.0f - params.p4);
        late.setidiffusion1 (d);
        late.setidiffusion2 (d);
        late.setdiffusion1 (d);
        late.setdiffusion2 (d);
        late.setrt60 (juce::jlimit (0.1f, 12.0f, params.p3));

        if (params.p11 != lastApplied.p11 || params.p12 != lastApplied.p12
            || params.p13 != lastApplied.p13 || params.p14 != lastApplied.p14)
            updateFilters();

        lastApplied = params;
    }
};

/** The Plate engine on the freeverb3 early-reflection and strev plate classes. */
using VitrelPlateDSP = BasicVitrelPlateDSP<fv3::earlyref_f, fv3::strev_f>;
extern template class BasicVitrelPlateDSP<fv3::earlyref_f, fv3::strev_f>;
