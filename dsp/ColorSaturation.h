#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

/**
    Colour insert: a saturator run at four times the host rate on up to two channels.

    Each channel is up-sampled 4x (two polyphase IIR half-band stages), bent by a curve
    (0 "Tape": x * (1 + 4d); 1 "Tube": x + 0.5 d x^2; 2 "Transistor": x + 0.3 d x^3; d = drive),
    limited by tanh, darkened by a first-order low-pass at 500 + 19500 * tone Hz, down-sampled,
    scaled by the gain and blended: out = (1 - m) * dry + m * g * wet. The oversampler's
    fractional delay is not compensated.

    Threads: params.write() may run on any thread at any time. process() runs on the audio thread;
    it redesigns the tone filter when the change counter moved (into the existing coefficient sets,
    without allocating) and reads mix, gain, type and drive afresh every block. Blocks longer than
    the prepared size are processed in prepared-size pieces. prepare() runs while no block is processed.

    A non-finite input sample leaves that block non-finite from there on; the oversampler's and the
    tone filters' states are then cleared, so the next block is finite again.
*/
class ColorSaturation
{
public:
    /** Curve choices, the values of "colorType". */
    enum Curve
    {
        tape = 0,
        tube = 1,
        transistor = 2
    };

    /** Plain copy of the settings; the tone filters were designed from one. */
    struct Settings
    {
        float mix = 1.0f;     /**< Wet share, used limited to 0..1; 0 or less skips the unit. */
        float gainDb = 0.0f;  /**< Gain of the wet part [dB]. */
        int type = tape;      /**< Curve; values other than 1 and 2 act as Tape. */
        float drive = 0.0f;   /**< Curve amount, used clamped to 0..1. */
        float tone = 0.5f;    /**< Tone 0..1: low-pass corner 500 + 19500 * tone Hz. */
        std::uint32_t changeCounter = 0;  /**< Count of writes these values belong to. */
    };

    /** Settings shared with the parameter thread: atomic fields, counter moved after the values. */
    struct ParameterBlock
    {
        std::atomic<float> mix { 1.0f };     /**< See Settings::mix. */
        std::atomic<float> gainDb { 0.0f };  /**< See Settings::gainDb. */
        std::atomic<int> type { tape };      /**< See Settings::type. */
        std::atomic<float> drive { 0.0f };   /**< See Settings::drive. */
        std::atomic<float> tone { 0.5f };    /**< See Settings::tone. */
        std::atomic<std::uint32_t> changeCounter { 0 };  /**< Incremented (release) after every write. */

        /** Any thread: stores every value, then increments changeCounter with release order. */
        void write (float newMix, float newGainDb, int newType, float newDrive, float newTone) noexcept;

        /** Loads changeCounter with acquire order, then the values; the copy carries the loaded count. */
        Settings read() const noexcept;
    };

    /** Settings {mix 1, 0 dB, Tape, drive 0, tone 0.5, counter 0}, 48 kHz, oversampler stages designed. */
    ColorSaturation();

    /** Stores the rate [Hz] (ignored unless positive and finite), sizes and clears the oversampler and the
        2 x maximumBlockSize wet buffer, clears the tone filters and designs them. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Audio thread: saturates numSamples samples of up to two channels in place; does nothing while
        mix <= 0 or before the first prepare. Clears every state when one is left non-finite. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Designs the tone low-pass at 4x the rate from params (corner kept below Nyquist), keeping filter
        states, and records the settings used. */
    void updateTone() noexcept;

    /** Tone low-pass corner [Hz] for a tone value: 500 + 19500 * tone. */
    static float toneCornerHz (float tone) noexcept { return tone * 19500.0f + 500.0f; }

    /** The oversampler's delay of the wet signal, in host-rate samples (not compensated). */
    float getWetLatencyInSamples() const noexcept { return oversampling.getLatencyInSamples(); }

    /** The settings the tone filters were designed from. */
    const Settings& getLastApplied() const noexcept { return lastApplied; }

    /** Settings written by updateParameters. */
    ParameterBlock params;

private:
    static constexpr int oversamplingFactor = 4;

    /** One 2x polyphase IIR half-band stage with the coefficients and the arithmetic of the
        framework's stage (same designs, same per-sample operations, same state snapping after
        each block), run with its all-pass states in registers: the framework's loop reloads and
        stores every state per sample, and is most of the unit's cost. */
    struct HalfBandStage
    {
        static constexpr int maxCoefficients = 24;

        /** Designs both filters (allocates; constructor only). */
        void design (float transitionUp, float stopbandUpDb, float transitionDown, float stopbandDownDb);
        /** Clears every state. */
        void reset() noexcept;
        /** n samples of one channel to 2n. */
        void up (int channel, const float* input, float* output, int n) noexcept;
        /** 2n samples of one channel to n. */
        void down (int channel, const float* input, float* output, int n) noexcept;
        /** up() for both channels together (vectorised where the processor allows). */
        void upBoth (const float* input0, const float* input1, float* output0, float* output1, int n) noexcept;
        /** down() for both channels together (vectorised where the processor allows). */
        void downBoth (const float* input0, const float* input1, float* output0, float* output1, int n) noexcept;
        /** Snaps the up (or down) all-pass states of both channels to zero, as the framework does after each block. */
        void snapUp() noexcept;
        void snapDown() noexcept;
        /** True while every state of both channels is finite. */
        bool isFinite() const noexcept;

        float upCoefficients[maxCoefficients] {}, downCoefficients[maxCoefficients] {};
        int numUp = 0, numDown = 0;
        float upState[2][maxCoefficients] {}, downState[2][maxCoefficients] {};
        float downDelay[2] {};
    };

    HalfBandStage halfBands[2];
    juce::AudioBuffer<float> twiceBuffer, fourTimesBuffer;

    // Kept for the latency figure of the same two stages.
    juce::dsp::Oversampling<float> oversampling { 2 };
    juce::dsp::IIR::Filter<float> toneFilters[2];
    juce::AudioBuffer<float> wetBuffer;
    Settings lastApplied;
    double sampleRate = 48000.0;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (ColorSaturation)
};
