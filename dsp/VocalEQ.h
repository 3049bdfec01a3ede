#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

/**
    Vocal EQ insert: a peaking (bell) biquad, Q 0.9, on each of up to two channels, blended
    linearly with the dry signal: out = (1 - m) * dry + m * bell, m = mix limited to 1.

    A low-pass before and a high-pass after the bell are designed with it but switched off, so the
    sound is the bell alone.

    Threads: params.write() may run on any thread at any time. process() runs on the audio thread;
    it redesigns the coefficients at the start of a block when the change counter moved, assigning
    the new values into each filter's existing coefficient set, so nothing is allocated. prepare()
    runs while no block is processed.

    A non-finite input sample leaves that block non-finite from there on; the channel's filter
    states are then cleared, so the next block is finite again.
*/
class VocalEQ
{
public:
    /** Plain copy of the settings; the coefficients in use were designed from one. */
    struct Settings
    {
        float mix = 1.0f;            /**< Wet share, used limited to 0..1; 0 or less skips the unit. */
        float bellGainDb = 0.0f;     /**< Bell gain at its centre [dB]. */
        float lopassHz = 8000.0f;    /**< Corner of the switched-off low-pass [Hz]. */
        float bellHz = 1000.0f;      /**< Bell centre [Hz]. */
        float highpassHz = 100.0f;   /**< Corner of the switched-off high-pass [Hz]. */
        std::uint32_t changeCounter = 0;  /**< Count of writes these values belong to. */
    };

    /** Settings shared with the parameter thread: atomic fields, counter moved after the values. */
    struct ParameterBlock
    {
        std::atomic<float> mix { 1.0f };           /**< See Settings::mix. */
        std::atomic<float> bellGainDb { 0.0f };    /**< See Settings::bellGainDb. */
        std::atomic<float> lopassHz { 8000.0f };   /**< See Settings::lopassHz. */
        std::atomic<float> bellHz { 1000.0f };     /**< See Settings::bellHz. */
        std::atomic<float> highpassHz { 100.0f };  /**< See Settings::highpassHz. */
        std::atomic<std::uint32_t> changeCounter { 0 };  /**< Incremented (release) after every write. */

        /** Any thread: stores every value, then increments changeCounter with release order. */
        void write (float newMix, float newBellGainDb, float newLopassHz, float newBellHz, float newHighpassHz) noexcept;

        /** Loads changeCounter with acquire order, then the values; the copy carries the loaded count. */
        Settings read() const noexcept;
    };

    /** Settings {mix 1, 0 dB, 8000 Hz, 1000 Hz, 100 Hz, counter 0}, 48 kHz, stages designed. */
    VocalEQ();

    /** Stores the rate [Hz] (ignored unless positive and finite), clears all filter states and designs them; the block size is unused. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Audio thread: filters numSamples samples of up to two channels in place; does nothing while mix <= 0.
        A channel whose block ends non-finite has its filter states cleared. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Designs all stages from params and the rate (corners kept below Nyquist), keeping filter states, and records the settings used. */
    void updateFilters() noexcept;

    /** The settings the current coefficients were designed from. */
    const Settings& getLastApplied() const noexcept { return lastApplied; }

    /** The rate the filters are designed for [Hz]. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** Settings written by updateParameters. */
    ParameterBlock params;

private:
    juce::dsp::IIR::Filter<float> lowpassFilters[2];
    juce::dsp::IIR::Filter<float> bellFilters[2];
    juce::dsp::IIR::Filter<float> highpassFilters[2];
    bool applyLowpass = false;
    bool applyHighpass = false;
    Settings lastApplied;
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE (VocalEQ)
};
