#pragma once

#include "SynthOscillatorBase.h"

#include <array>

/** Wavetable oscillator of one synth voice.

    The sine reads the shared sine table. The other waveforms read a private
    1024-sample cycle that is rebuilt by an inverse FFT from the shared spectrum,
    keeping only the harmonics below half the sample rate, so nothing folds back.
    The table lives inside the oscillator, so a rebuild on the audio thread
    allocates nothing. Reading is nearest-sample, without interpolation.

    A new note builds the table for its pitch. When a glide or a bend then raises the
    pitch past what the table's harmonics allow, the table is rebuilt with the harmonics
    of a pitch one semitone higher, so the next rebuild waits for another semitone of
    rise. Coming down again, harmonics return once the pitch is more than a semitone
    below the one the table was made for, and the note's own table returns once the
    pitch is back at the note's; below it the note's table stays (a lower pitch cannot fold).
    Each of these rebuilds crossfades from the old cycle to the new one over
    `crossfadeSamples`: the harmonics that come and go lie near half the sample rate,
    and switching them at once would click.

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
        same note, a pitch risen past the table's harmonics (or fallen well below them) crossfades to a
        table with fewer (or more) harmonics. */
    void setFrequency (double sampleRate, int note, double cents) noexcept;

    /** Rebuilds the table for the current increment if the waveform changed since it was built,
        so a waveform change is heard on a held note, and keeps the table's harmonics within what
        the current increment allows. */
    void refreshTable() noexcept;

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
    void crossfadeToTable (int harmonics, float designIncrement, bool rebuildWhole = false) noexcept;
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
    int noteHarmonics = 0;        // the count the note's own table was built with
    float noteIncrement = 0.0f;   // the increment the note's own table was built for
    float tableIncrement = 0.0f;  // the increment the table's harmonics were chosen for
    std::array<float, tableSize> previousCycle {}; // the cycle a crossfade starts from
    int crossfadeSamplesLeft = 0;
};
