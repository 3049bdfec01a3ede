#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <limits>

#include "fv3/earlyref_f.h"
#include "fv3/zrev2_f.h"

/** Hall reverb engine: early reflections feeding a zrev2 late reverb at a fixed send, with
    dry, early and late parts summed at fixed levels. No filters, no smoothing, no output limit.

    Templated over the two reverb classes so that tests can inject recording fakes;
    `VitrelHallDSP` is the instantiation with the freeverb3 classes.
    Audio thread only (prepare and reset run while no block is processed). */
template <typename EarlyReflections, typename LateReverb>
class BasicVitrelHallDSP
{
public:
    /** Samples per engine chunk; bounds every work array. */
    static constexpr int chunkSize = 1024;

    /** Engine settings p0..p15 and their change counter, written by the space reverb's preset. */
    struct Params
    {
        /** Early-reflection send into the late reverb, 0..1. */
        float p0 = 1.0f;
        /** Dry level, 0..1. */
        float p1 = 0.0f;
        /** Early-reflection level, 0..1. */
        float p2 = 1.0f;
        /** Late-reverb level, 0..1. */
        float p3 = 1.0f;
        /** Hall size, 0..1. */
        float p4 = 0.8f;
        /** Stereo width of both reverbs, 0..1. */
        float p5 = 1.0f;
        /** Late pre-delay in ms (at least 0.1). */
        float p6 = 0.0f;
        /** Diffusion: late input diffusion and all-pass feedback. */
        float p7 = 0.75f;
        /** Decay time in s, 0.1..20. */
        float p8 = 2.5f;
        /** Low crossover in Hz. */
        float p9 = 200.0f;
        /** Decay-time factor below the low crossover. */
        float p10 = 1.0f;
        /** Loop damping and high crossover in Hz. */
        float p11 = 6000.0f;
        /** Decay-time factor above the high crossover. */
        float p12 = 1.0f;
        /** Spin rate in Hz. */
        float p13 = 0.3f;
        /** Modulation depth (0 is replaced by 0.001). */
        float p14 = 0.05f;
        /** Wander in ms. */
        float p15 = 0.15f;
        /** Incremented by the writer after every preset write. */
        int changeCounter = 0;
    };

    /** Settings written by the space reverb. */
    Params params;
    /** Early-reflection model. */
    EarlyReflections early;
    /** Late reverb. */
    LateReverb late;
    /** Early send into the late reverb, from p0. */
    float erSend = 1.0f;
    /** Dry level, from p1. */
    float dryLevel = 0.0f;
    /** Early level, from p2. */
    float erLevel = 1.0f;
    /** Late level, from p3. */
    float lateLevel = 1.0f;
    /** Settings of the last change path. */
    Params lastApplied;
    /** Sample rate in Hz from prepare. */
    double sampleRate = 48000.0;

    /** Sets the rate on both reverbs and mutes them; settings and levels stay. */
    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        early.setSampleRate (static_cast<float> (sampleRate));
        late.setSampleRate (static_cast<float> (sampleRate));
        early.mute();
        late.mute();

        // The rate change re-sized the delay lines; apply the resizing settings again next time.
        appliedEarlySize = appliedLateSize = appliedWander = std::numeric_limits<float>::quiet_NaN();
    }

    /** Mutes both reverbs. */
    void reset()
    {
        early.mute();
        late.mute();
    }

    /** Writes n samples of wet signal; inputs and outputs are (left, right) pointer pairs
        to different buffers. Runs the change path first when the change counter moved. */
    void processReplacing (const float* const* inputs, float* const* outputs, int numSamples)
    {
        juce::ScopedNoDenormals noDenormals;

        if (params.changeCounter != lastApplied.changeCounter)
            applyChanges();

        for (int offset = 0; offset < numSamples; offset += chunkSize)
        {
            const int k = std::min (chunkSize, numSamples - offset);
            const float* inL = inputs[0] + offset;
            const float* inR = inputs[1] + offset;

            early.processreplace (inL, inR, earlyLeft.data(), earlyRight.data(), k);

            for (int i = 0; i < k; ++i)
            {
                lateInputLeft[(size_t) i] = inL[i] + erSend * earlyLeft[(size_t) i];
                lateInputRight[(size_t) i] = inR[i] + erSend * earlyRight[(size_t) i];
            }

            late.processreplace (lateInputLeft.data(), lateInputRight.data(), lateLeft.data(), lateRight.data(), k);

            float* outL = outputs[0] + offset;
            float* outR = outputs[1] + offset;

            for (int i = 0; i < k; ++i)
            {
                outL[i] = dryLevel * inL[i] + erLevel * earlyLeft[(size_t) i] + lateLevel * lateLeft[(size_t) i];
                outR[i] = dryLevel * inR[i] + erLevel * earlyRight[(size_t) i] + lateLevel * lateRight[(size_t) i];
            }
        }
    }

private:
    std::array<float, chunkSize> earlyLeft {}, earlyRight {}, lateInputLeft {}, lateInputRight {}, lateLeft {}, lateRight {};

    // Last values handed to the setters that re-size (and clear) the delay lines; an unchanged
    // value is not applied again, since that would allocate and cut the tail.
    float appliedEarlySize = std::numeric_limits<float>::quiet_NaN();
    float appliedLateSize = std::numeric_limits<float>::quiet_NaN();
    float appliedWander = std::numeric_limits<float>::quiet_NaN();

    void applyChanges()
    {
        erSend = juce::jlimit (0.0f, 1.0f, params.p0);
        dryLevel = juce::jlimit (0.0f, 1.0f, params.p1);
        erLevel = juce::jlimit (0.0f, 1.0f, params.p2);
        lateLevel = juce::jlimit (0.0f, 1.0f, params.p3);

        const float earlySize = 0.9f * params.p4 + 0.1f;
        const float lateSize = 0.79f * params.p4 + 0.01f;

        if (earlySize != appliedEarlySize)
        {
            early.setRSFactor (earlySize);
            appliedEarlySize = earlySize;
        }

        if (lateSize != appliedLateSize)
        {
            late.setRSFactor (lateSize);
            appliedLateSize = lateSize;
        }

        early.setwidth (params.p5);
        late.setwidth (params.p5);
        late.setPreDelay (std::max (params.p6, 0.1f));
        late.setrt60 (juce::jlimit (0.1f, 20.0f, params.p8));
        late.setidiffusion1 (params.p7);
        late.setapfeedback (params.p7);
        late.setxover_low (params.p9);
        late.setrt60_factor_low (params.p10);
        late.setloopdamp (params.p11);
        late.setrt60_factor_high (params.p12);
        late.setspin (params.p13);

        if (params.p15 != appliedWander)
        {
            late.setwander (params.p15);
            appliedWander = params.p15;
        }

        const float depth = params.p14 == 0.0f ? 0.001f : params.p14;
        late.setspinfactor (depth);
        late.setlfofactor (depth);

        lastApplied = params;
    }
};

/** The Hall engine on the freeverb3 early-reflection and zrev2 classes. */
using VitrelHallDSP = BasicVitrelHallDSP<fv3::earlyref_f, fv3::zrev2_f>;
extern template class BasicVitrelHallDSP<fv3::earlyref_f, fv3::zrev2_f>;
