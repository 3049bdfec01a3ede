#pragma once

#include <atomic>
#include <memory>

/**
    Linear-prediction talkbox: imposes the spectral envelope of a voice (the modulator)
    on a carrier.

    The voice is cut into two streams of Hann-windowed, pre-emphasised frames, half a frame
    apart, at half the sample rate. Each finished frame is analysed (autocorrelation,
    Levinson-Durbin) into reflection coefficients and a gain, and the matching stretch of
    half-band filtered carrier is run through the all-pole lattice those coefficients
    describe. The synthesised frames are windowed again, overlap-added, held for one sample
    and half-band filtered into the output.

    Threads: process() runs on the audio thread; prepare() and reset() run while no block
    is processed. The setters and recalc() may run on any thread while the audio thread
    processes: settings and derived values are atomics written whole. The window is rebuilt
    only when the frame length changes, which only a new sample rate in prepare() can cause.
*/
class LpcTalkBox
{
public:
    /** Indices into the settings array: every setting is 0..1. */
    enum Setting
    {
        wet = 0,
        dry,
        swap,
        quality,
        numSettings
    };

    /** Capacity of the frame arrays: the longest possible frame, in frame samples. */
    static constexpr int maxFrameLength = 1600;

    /** Capacity of the analysis work arrays: the prediction order stays below this. */
    static constexpr int maxOrderCapacity = 50;

    /** Settings {wet 0.5, dry 0, swap 0, quality 1}, sample rate 44100 Hz, all state zero, frame length 1. */
    LpcTalkBox();

    /** Frees the frame arrays. */
    ~LpcTalkBox();

    LpcTalkBox (const LpcTalkBox&) = delete;
    LpcTalkBox& operator= (const LpcTalkBox&) = delete;

    /** Stores the host rate [Hz] and recalculates; frames, positions and filter states are kept. */
    void prepare (double newSampleRate);

    /** Zeroes positions, pre-emphasis, held output, filter states and the four frame arrays; settings, derived values and window stay. */
    void reset();

    /** Sets one setting (0..1, clamped; non-finite becomes 0). Call recalc() afterwards. */
    void setSetting (Setting which, float value);

    /** Wet level 0..1; output gain of the synthesis is 0.5 * wet^2 after recalc(). */
    void setWet (float value)       { setSetting (wet, value); }

    /** Dry level 0..1; gain of the voice in the output is 2 * dry^2 after recalc(). */
    void setDry (float value)       { setSetting (dry, value); }

    /** Quality 0..1: prediction order = (0.0001 + 0.0004 * quality) * rate after recalc(). */
    void setQuality (float value)   { setSetting (quality, value); }

    /** Above 0.5 exchanges the roles of carrier and modulator after recalc(). */
    void setSwap (float value)      { setSetting (swap, value); }

    /** Current value of one setting. */
    float getSetting (Setting which) const;

    /** Derives swap flag, prediction order, frame length (and window, when it changes) and gains from the settings and rate. */
    void recalc();

    /** Audio thread: runs numSamples samples of carrier and modulator and writes the same output sample into out0 and out1. */
    void process (const float* carrier, const float* modulator, float* out0, float* out1, int numSamples) noexcept;

    /** Analyses `frame` (n samples) to `order` reflection coefficients and a gain, then overwrites it with `carrier` run through the clamped all-pole lattice. */
    static void lpc (float* frame, const float* carrier, int n, int order) noexcept;

    /** Frame length N in frame samples (half-rate samples). */
    int getFrameLength() const noexcept     { return frameLength.load (std::memory_order_acquire); }

    /** Prediction order O. */
    int getLpcOrder() const noexcept        { return lpcOrder.load (std::memory_order_relaxed); }

    /** Gain of the filtered synthesis in the output. */
    float getWetGain() const noexcept       { return wetGain.load (std::memory_order_relaxed); }

    /** Gain of the (unfiltered) modulator in the output. */
    float getDryGain() const noexcept       { return dryGain.load (std::memory_order_relaxed); }

    /** True while carrier and modulator exchange roles. */
    bool isSwapped() const noexcept         { return swapInputs.load (std::memory_order_relaxed) != 0; }

    /** Sample rate [Hz] given to the last prepare(). */
    double getSampleRate() const noexcept   { return sampleRate; }

private:
    /** State of a half-band low-pass made of two allpass sections: {a0, a1, b0, b1, prev}. */
    struct HalfBandState
    {
        float a0 = 0.0f, a1 = 0.0f, b0 = 0.0f, b1 = 0.0f, prev = 0.0f;
    };

    static float halfBand (HalfBandState& s, float in) noexcept;
    static void flushHalfBand (HalfBandState& s) noexcept;

    std::atomic<float> settings[numSettings];

    std::unique_ptr<float[]> carrier0, carrier1;
    std::unique_ptr<float[]> hannWindow;
    std::unique_ptr<float[]> frame0, frame1;

    float emphasis = 0.0f;
    int decimateToggle = 0;

    std::atomic<int> frameLength { 1 };
    std::atomic<int> lpcOrder { 0 };
    int framePos = 0;
    std::atomic<int> swapInputs { 0 };
    std::atomic<float> wetGain { 0.0f };
    std::atomic<float> dryGain { 0.0f };

    float lastOut = 0.0f;
    HalfBandState carrierAllpass, outputAllpass;
    double sampleRate = 44100.0;
};
