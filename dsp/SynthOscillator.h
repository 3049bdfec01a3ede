#pragma once

#include "SynthOscillatorBase.h"

#include <array>

/** Wavetable oscillator of one synth voice.

    The sine reads the shared sine table. The other waveforms read a private
    1024-sample cycle that is rebuilt by an inverse FFT from the shared spectrum,
    keeping only the harmonics below half the sample rate, so nothing folds back.
    The table lives inside the oscillator, so a rebuild on the audio thread
    allocates nothing. Reading is nearest-sample, without interpolation.

    The table follows the pitch that sounds. A new note builds it for the pitch it
    starts at (in a legato glide, the pitch the glide starts from). When a glide or a
    bend then raises the pitch past what the table's harmonics allow, the table is
    rebuilt with the harmonics of a pitch one semitone higher, so the next rebuild
    waits for another semitone of rise. When the pitch falls, the table takes the
    harmonics of the pitch that sounds once it is a semitone below the pitch at which
    the table was last switched, or as soon as it is back at or below the pitch the
    note started (or last rested) at, whose table thus returns bit for bit (unless the
    table was only just cut for a rise above that pitch). Once the pitch has stood
    still for `settleSamples`, the table is built afresh for it, exactly as a new note
    at that pitch would build it, and that pitch becomes the one the note rests at.
    The semitone each way, and the wait before a rebuild at rest, keep a pitch that
    hovers at a boundary from switching tables back and forth. Each switch crossfades
    from the old cycle to the new one over `crossfadeSamples` (the harmonics that come
    and go lie near half the sample rate, and switching them at once would click); a
    table with more harmonics is only faded in once the pitch is low enough for all
    of them.

    Audio thread (inside the synthesiser's lock), except `setWaveIndex`, which the
    parameter thread calls under the same lock. */
class SynthOscillator
{
public:
    /** Samples in one cycle. */
    static constexpr int tableSize = SynthOscillatorBase::tableSize;
    /** Highest harmonic count a table can hold (half the cycle length). */
    static constexpr int maxHarmonics = tableSize / 2;
    /** Length of the crossfade from one cycle to the next when a held pitch moves [samples]. */
    static constexpr int crossfadeSamples = 64;
    /** Samples a held pitch must stay unchanged before its table is built afresh for it. */
    static constexpr int settleSamples = 2048;

    /** Starts silent, on the sine, with no table built. */
    SynthOscillator() = default;

    /** Selects the waveform: -1 sine, 0 triangle, 1 square, 2 sawtooth (out-of-range values read
        the sine). A table waveform that differs from the one the table holds is rebuilt at the next
        `setFrequency` or `refreshTable`. */
    void setWaveIndex (int newWaveIndex) noexcept;

    /** The selected waveform index. */
    int getWaveIndex() const noexcept { return waveIndex; }

    /** Sets the increment for a MIDI note plus an offset in cents at sampleRate [Hz], and rebuilds the
        table when the note, the rate or the waveform differs from what the table was built for. On the
        same note, a pitch risen past the table's harmonics (or fallen a semitone below the pitch the
        table was switched at) crossfades to a table with fewer (or more) harmonics. */
    void setFrequency (double sampleRate, int note, double cents) noexcept;

    /** Called before each rendered block of numSamples samples. Rebuilds the table for the current
        increment if the waveform changed since it was built, so a waveform change is heard on a held
        note; keeps the table's harmonics within what the current increment allows; and once the
        increment has stayed the same for `settleSamples`, crossfades to the table a new note at this
        pitch would build, if the table differs from it. */
    void refreshTable (int numSamples) noexcept;

    /** Reads the cycle at the current phase and advances the phase by one sample. */
    float getNextSample() noexcept
    {
        auto index = (int) (phase * (float) tableSize + 0.5f);

        if (index >= tableSize)
            index = 0;

        phase += phaseIncrement;

        while (phase > 1.0f)
            phase -= 1.0f;

        if (waveIndex < 0)
            return SynthOscillatorBase::getSineTable()[index];

        auto value = wavetable[(size_t) index];

        if (crossfadeSamplesLeft > 0)
        {
            --crossfadeSamplesLeft;
            const auto previous = previousCycle[(size_t) index];
            value = previous + (value - previous) * getCrossfadePosition();
        }

        return value;
    }

    /** Position in the cycle, 0..1 [cycles]. */
    float getPhase() const noexcept { return phase; }

    /** Cycles per sample. */
    float getPhaseIncrement() const noexcept { return phaseIncrement; }

    /** The note the table was last set up for (-1 = none). */
    int getLastNote() const noexcept { return lastNote; }

    /** Harmonics below half the sample rate at the current increment, at most 512; a table built
        for a new note holds harmonics 1 to this count minus 1 (none when below 2). */
    int getHarmonicLimit() const noexcept { return harmonicLimit; }

    /** The harmonic count the table was built for: it holds harmonics 1 to this count minus 1. Never
        above the harmonic limit once the table has followed the current increment. */
    int getTableHarmonics() const noexcept { return tableHarmonics; }

    /** Samples left in the crossfade to the current table (0 when none runs). */
    int getCrossfadeSamplesLeft() const noexcept { return crossfadeSamplesLeft; }

    /** The band-limited cycle (the first 1024 floats of the transform buffer). */
    const float* getWavetable() const noexcept { return wavetable.data(); }

private:
    bool tableIsStale() const noexcept { return waveIndex >= 0 && tableWaveIndex != waveIndex; }
    float getCrossfadePosition() const noexcept
    {
        return (float) (crossfadeSamples - crossfadeSamplesLeft) * (1.0f / (float) crossfadeSamples);
    }
    void buildTable (int harmonics) noexcept;
    void buildNoteTable() noexcept;
    void followPitch() noexcept;
    void settleWhenStill (int numSamples) noexcept;
    void crossfadeToTable (int harmonics, bool rebuildWhole = false) noexcept;
    void changeHarmonicsInPlace (int harmonics) noexcept;

    int waveIndex = -1;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    int lastNote = -1;
    alignas (16) std::array<float, SynthOscillatorBase::spectrumSize> wavetable {};

    int harmonicLimit = 0;        // integer part of 1 / (2 * phaseIncrement), limited to 512
    int tableWaveIndex = -1;      // waveform the table holds; -1 = none
    double tableSampleRate = 0.0; // rate [Hz] the table was built for

    int tableHarmonics = 0;       // the table holds harmonics 1 .. tableHarmonics - 1
    bool tableBuiltWhole = false; // by the inverse transform, not changed in place
    int restHarmonics = 0;        // count of the table built for the pitch the note started or last settled at
    float restIncrement = 0.0f;   // that pitch's increment
    float switchIncrement = 0.0f; // the increment at which the table was last switched
    bool switchedForRise = false; // that switch took harmonics away
    std::array<float, tableSize> previousCycle {}; // the cycle a crossfade starts from
    int crossfadeSamplesLeft = 0;
    float stillIncrement = 0.0f;  // the increment seen at the last refresh
    int stillSamples = 0;         // samples rendered at it since then, counted up to settleSamples
};
