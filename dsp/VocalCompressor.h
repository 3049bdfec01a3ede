#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

/**
    Vocal compressor insert: the framework's peak compressor at a fixed 4:1 ratio, run on a copy of up
    to two channels and blended back (parallel compression below mix 1):
    out = (1 - m) * dry + m * g * compressed, g = 10^((gain - 0.75 * threshold) / 20) (make-up gain).

    Threads: params.write() may run on any thread at any time. process() runs on the audio thread;
    it re-applies threshold, ratio, attack and release when the change counter moved (no allocation)
    and reads mix, gain and threshold afresh every block for the make-up gain. Blocks longer than the
    prepared size are processed in prepared-size pieces. prepare() runs while no block is processed.

    A non-finite input sample leaves that block non-finite from there on; the envelope is then
    cleared, so the next block is finite again.
*/
class VocalCompressor
{
public:
    /** Compression ratio, fixed. */
    static constexpr float ratio = 4.0f;

    /** Plain copy of the settings; the compressor's settings were taken from one. */
    struct Settings
    {
        float mix = 1.0f;            /**< Wet share, used limited to 0..1; 0 or less skips the unit. */
        float gainDb = 0.0f;         /**< Gain added to the make-up gain [dB]. */
        float thresholdDb = -18.0f;  /**< Threshold [dB], -40..0. */
        float attackMs = 10.0f;      /**< Attack time [ms], 1..100. */
        float releaseMs = 100.0f;    /**< Release time [ms], 10..1000. */
        std::uint32_t changeCounter = 0;  /**< Count of writes these values belong to. */
    };

    /** Settings shared with the parameter thread: atomic fields, counter moved after the values. */
    struct ParameterBlock
    {
        std::atomic<float> mix { 1.0f };            /**< See Settings::mix. */
        std::atomic<float> gainDb { 0.0f };         /**< See Settings::gainDb. */
        std::atomic<float> thresholdDb { -18.0f };  /**< See Settings::thresholdDb. */
        std::atomic<float> attackMs { 10.0f };      /**< See Settings::attackMs. */
        std::atomic<float> releaseMs { 100.0f };    /**< See Settings::releaseMs. */
        std::atomic<std::uint32_t> changeCounter { 0 };  /**< Incremented (release) after every write. */

        /** Any thread: stores every value, then increments changeCounter with release order. */
        void write (float newMix, float newGainDb, float newThresholdDb, float newAttackMs, float newReleaseMs) noexcept;

        /** Loads changeCounter with acquire order, then the values; the copy carries the loaded count. */
        Settings read() const noexcept;
    };

    /** Settings {mix 1, 0 dB, -18 dB, 10 ms, 100 ms, counter 0}; the compressor keeps the framework's defaults. */
    VocalCompressor() = default;

    /** Prepares a two-channel compressor (clearing its envelope) and a 2 x maximumBlockSize work buffer,
        then applies the current settings. A rate that is not positive and finite leaves the unit unprepared. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Audio thread: compresses numSamples samples of up to two channels in place; does nothing while
        mix <= 0 or before the first prepare. A block whose compressed signal ends non-finite clears the envelope. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    /** Make-up gain of the wet part: 10^((gainDb - 0.75 * thresholdDb) / 20) by the decibel rule. */
    static float makeUpGain (float gainDb, float thresholdDb) noexcept;

    /** The settings the compressor's settings were taken from. */
    const Settings& getLastApplied() const noexcept { return lastApplied; }

    /** Settings written by updateParameters. */
    ParameterBlock params;

private:
    void applySettings() noexcept;

    juce::dsp::Compressor<float> compressor;
    juce::AudioBuffer<float> workBuffer;
    Settings lastApplied;
    int preparedBlockSize = 0;

    JUCE_DECLARE_NON_COPYABLE (VocalCompressor)
};
