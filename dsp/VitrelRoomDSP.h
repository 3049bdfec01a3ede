#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "FirstOrderSection.h"
#include "fv3/earlyref_f.h"
#include "fv3/progenitor2_f.h"

/** Room reverb engine: early reflections feeding a progenitor2 late reverb through a
    first-order low-pass, the late output split into a high-pass and a low-pass branch with
    fixed gains, early and late parts summed with smoothed levels and clamped to +-1.1.

    Wet signal only. Templated over the two reverb classes so that tests can inject
    recording fakes; `VitrelRoomDSP` is the instantiation with the freeverb3 classes.
    Audio thread only (prepare and reset run while no block is processed). */
template <typename EarlyReflections, typename LateReverb>
class BasicVitrelRoomDSP
{
public:
    /** Samples per engine chunk; bounds every work array. */
    static constexpr int chunkSize = 1024;

    /** Engine settings p0..p15 and their change counter, written by the space reverb's preset. */
    struct Params
    {
        /** Early-reflection send into the late reverb, 0..1. */
        float p0 = 1.0f;
        /** Carried, not read. */
        float p1 = 0.0f;
        /** Early-reflection level, 0..1. */
        float p2 = 1.0f;
        /** Late-reverb level, 0..1. */
        float p3 = 1.0f;
        /** Room size, 0..1. */
        float p4 = 0.5f;
        /** Stereo width, 0..1 (crossfeed 1 - width). */
        float p5 = 1.0f;
        /** Decay time in s, 0.1..10. */
        float p6 = 1.5f;
        /** Diffusion, 0..1. */
        float p7 = 0.6f;
        /** Carried, not read. */
        float p8 = 0.05f;
        /** Early-reflection pre-delay in ms, 0..250. */
        float p9 = 0.0f;
        /** Modulation rate in Hz, 0.05..5. */
        float p10 = 0.2f;
        /** Carried, not read. */
        float p11 = 0.4f;
        /** High-pass branch attenuation, x20 dB. */
        float p12 = 0.5f;
        /** Low-pass branch attenuation, x10 dB. */
        float p13 = 0.25f;
        /** High-pass corner in Hz. */
        float p14 = 200.0f;
        /** Low-pass corner in Hz (input and late low-pass). */
        float p15 = 6000.0f;
        /** Incremented by the writer after every preset write. */
        int changeCounter = 0;
    };

    static_assert (sizeof (Params) == 17 * sizeof (float), "Params is compared byte for byte");

    /** Settings written by the space reverb. */
    Params params;
    /** Early-reflection model. */
    EarlyReflections early;
    /** Late reverb. */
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
    /** Sample rate in Hz from prepare. */
    double sampleRate = 48000.0;
    /** Settings of the last change path. */
    Params lastApplied;
    /** Early send into the late reverb; one step per chunk. */
    juce::SmoothedValue<float> erSendSmoother;
    /** Early level; one step per sample. */
    juce::SmoothedValue<float> erLevelSmoother;
    /** Late level; one step per sample. */
    juce::SmoothedValue<float> lateLevelSmoother;
    /** Late crossfeed; one step per chunk. */
    juce::SmoothedValue<float> crossfeedSmoother;
    /** Late spin rate in Hz; one step per chunk. */
    juce::SmoothedValue<float> spinSmoother;

    /** Sets the rate on both reverbs, resets smoothers and filters, mutes, designs the filters. */
    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        early.setSampleRate (static_cast<float> (sampleRate));
        late.setSampleRate (static_cast<float> (sampleRate));

        erSendSmoother.reset (sampleRate, 0.01);
        erLevelSmoother.reset (sampleRate, 0.01);
        lateLevelSmoother.reset (sampleRate, 0.01);
        crossfeedSmoother.reset (sampleRate, 0.01);
        spinSmoother.reset (sampleRate, 0.02);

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

    /** Designs the three filter pairs and the branch gains from p12..p15 and the sample rate.
        Corners are kept inside 1 Hz .. 0.45 x rate so that a low rate cannot make a filter unstable. */
    void updateFilters()
    {
        const auto lowpassCorner = limitCorner (params.p15);
        const auto highpassCorner = limitCorner (params.p14);
        const auto lowpass = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderLowPass (sampleRate, lowpassCorner);
        const auto highpass = juce::dsp::IIR::ArrayCoefficients<float>::makeFirstOrderHighPass (sampleRate, highpassCorner);

        for (int c = 0; c < 2; ++c)
        {
            *inputLowpass[(size_t) c].coefficients = lowpass;
            *lateLowpass[(size_t) c].coefficients = lowpass;
            *lateHighpass[(size_t) c].coefficients = highpass;
            inputLowpass[(size_t) c].reset();
            filterState[0][c] = 0.0f;
        }

        highpassGain = juce::Decibels::decibelsToGain (-20.0f * params.p12);
        lowpassGain = juce::Decibels::decibelsToGain (-10.0f * params.p13);
    }

    /** Writes n samples of wet signal; inputs and outputs are (left, right) pointer pairs
        to different buffers. Runs the change path first when the settings changed. */
    VITREL_FLATTEN void processReplacing (const float* const* inputs, float* const* outputs, int numSamples)
    {
        juce::ScopedNoDenormals noDenormals;

        if (std::memcmp (&params, &lastApplied, sizeof (Params)) != 0)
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

            late.setspin (spinSmoother.getNextValue());
            late.setcrossfeed (crossfeedSmoother.getNextValue());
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
                outL[i] = juce::jlimit (-1.1f, 1.1f, s1 * earlyLeft[(size_t) i] + s2 * yL);
                outR[i] = juce::jlimit (-1.1f, 1.1f, s1 * earlyRight[(size_t) i] + s2 * yR);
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

    float limitCorner (float hz) const
    {
        const auto maximum = static_cast<float> (0.45 * sampleRate);
        return std::isfinite (hz) ? std::min (std::max (hz, 1.0f), maximum) : maximum;
    }

    void applyChanges()
    {
        erSendSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p0));
        erLevelSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p2));
        lateLevelSmoother.setTargetValue (juce::jlimit (0.0f, 1.0f, params.p3));
        crossfeedSmoother.setTargetValue (1.0f - juce::jlimit (0.0f, 1.0f, params.p5));

        const float r = 0.7f * params.p4 + 0.25f;
        const float earlySize = (r - 0.25f) * 0.88f / 0.7f + 0.12f;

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

        early.setPreDelay (juce::jlimit (0.0f, 250.0f, params.p9));
        late.setidiffusion1 (0.95f * params.p7);
        late.setodiffusion1 (0.95f * params.p7);
        late.setrt60 (juce::jlimit (0.1f, 10.0f, params.p6));

        const float rate = juce::jlimit (0.05f, 5.0f, params.p10);
        spinSmoother.setTargetValue (rate);
        const float w = 25.0f - (rate - 0.05f) * 23.0f / 4.95f;
        const float noise = (w < 2.0f ? 2.0f : std::min (w, 25.0f)) / 1000.0f;
        late.setmodulationnoise1 (noise);
        late.setmodulationnoise2 (1.618f * noise);
        late.setbassap (200.0f, 0.7f);

        if (params.p12 != lastApplied.p12 || params.p13 != lastApplied.p13
            || params.p14 != lastApplied.p14 || params.p15 != lastApplied.p15)
            updateFilters();

        lastApplied = params;
    }
};

/** The Room engine on the freeverb3 early-reflection and progenitor2 classes. */
using VitrelRoomDSP = BasicVitrelRoomDSP<fv3::earlyref_f, fv3::progenitor2_f>;
extern template class BasicVitrelRoomDSP<fv3::earlyref_f, fv3::progenitor2_f>;
