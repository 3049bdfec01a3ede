#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cmath>

#include "VitrelHallDSP.h"
#include "VitrelPlateDSP.h"
#include "VitrelRoomDSP.h"

/** The space reverb insert: three engines (Room, Hall, Plate), a parameter block handed over
    through a change counter, and the per-type presets built from tail and width.

    Threads: `setParameters` (or direct writes to `params` followed by a release increment of
    its counter) may run on any thread; `process` runs on the audio thread; `prepare` and
    `reset` run while no block is processed. Templated over the engines so that tests can run
    it on engines with recording fakes; `SpaceReverb` is the instantiation with the real engines. */
template <typename RoomEngine, typename HallEngine, typename PlateEngine>
class BasicSpaceReverb
{
public:
    /** Reverb types as held in `params.type`; any other value selects the room. */
    enum Type
    {
        /** Room engine. */
        typeRoom = 0,
        /** Hall engine. */
        typeHall = 1,
        /** Plate engine. */
        typePlate = 2
    };

    /** Settings shared with the parameter-update thread; every field is stored and loaded whole. */
    struct Params
    {
        /** 0 Room, 1 Hall, 2 Plate; other values act as Room. */
        std::atomic<int> type { 0 };
        /** Decay time in s ("spaceTail", 0.1..5). */
        std::atomic<float> tail { 1.0f };
        /** Stereo width ("spaceWidth", 0..1). */
        std::atomic<float> width { 0.5f };
        /** Incremented with release order after the three values are stored. */
        std::atomic<int> changeCounter { 0 };
    };

    /** Audio-thread copy of the settings the preset was last written from. */
    struct Settings
    {
        /** Type of the last preset write. */
        int type = 0;
        /** Tail of the last preset write, s. */
        float tail = 1.0f;
        /** Width of the last preset write. */
        float width = 0.5f;
        /** Change count loaded for the last preset write. */
        int changeCounter = 0;
    };

    /** Settings written by the processor's parameter update. */
    Params params;
    /** Room engine. */
    RoomEngine room;
    /** Hall engine. */
    HallEngine hall;
    /** Plate engine. */
    PlateEngine plate;
    /** Settings of the last preset write. */
    Settings lastApplied;

    /** True when a block with this raw "spaceMix" value runs the reverb (mix above 0). */
    static bool isActive (float mix) noexcept { return mix > 0.0f; }

    /** Stores type, tail and width, then increments the change counter with release order.
        Safe on any thread; the next running block writes the preset again. */
    void setParameters (int type, float tail, float width) noexcept
    {
        params.type.store (type, std::memory_order_relaxed);
        params.tail.store (tail, std::memory_order_relaxed);
        params.width.store (width, std::memory_order_relaxed);
        params.changeCounter.fetch_add (1, std::memory_order_release);
    }

    /** Prepares room, hall and plate for the rate and makes the next running block write the preset.
        The engines work in fixed chunks and need no block size. */
    void prepare (double sampleRate, int /*maximumBlockSize*/)
    {
        room.prepare (sampleRate);
        hall.prepare (sampleRate);
        plate.prepare (sampleRate);
        lastApplied = Settings {};
    }

    /** Mutes the early and late reverbs of every engine; settings stay. */
    void reset()
    {
        room.reset();
        hall.reset();
        plate.reset();
    }

    /** Runs the selected engine over the first n samples of `buffer` in place and blends it in:
        x = (1 - mix) * x + mix * 10^(gainDb / 20) * wet (mix not limited; gain 0 at -100 dB or below).
        Does nothing while mix is 0 or less. `wetBuffer` must have 2 channels; a block longer than
        either buffer is processed in pieces that fit. The frame allocates nothing; a change path
        allocates only where a reverb class's setter does. */
    void process (juce::AudioBuffer<float>& buffer, int numSamples, float mix, float gainDb,
                  juce::AudioBuffer<float>& wetBuffer)
    {
        if (! isActive (mix))
            return;

        const int numChannels = buffer.getNumChannels();
        jassert (wetBuffer.getNumChannels() >= 2);

        if (numChannels <= 0 || wetBuffer.getNumChannels() <= 0)
            return;

        numSamples = juce::jlimit (0, buffer.getNumSamples(), numSamples);
        applyPresetIfChanged();

        const float wetGain = mix * juce::Decibels::decibelsToGain (gainDb);
        const int capacity = wetBuffer.getNumSamples();

        if (capacity <= 0)
            return;

        int offset = 0;

        do
        {
            const int n = std::min (capacity, numSamples - offset);
            processPiece (buffer, offset, n, mix, wetGain, wetBuffer);
            offset += n;
        }
        while (offset < numSamples);
    }

private:
    void applyPresetIfChanged()
    {
        const int counter = params.changeCounter.load (std::memory_order_acquire);

        if (counter == lastApplied.changeCounter)
            return;

        const int type = params.type.load (std::memory_order_relaxed);
        const float tail = params.tail.load (std::memory_order_relaxed);
        const float width = params.width.load (std::memory_order_relaxed);

        if (type != lastApplied.type)
            reset();

        // A non-finite setting must never reach an engine; fall back to the parameters' defaults.
        const float safeTail = std::isfinite (tail) ? tail : 1.0f;
        const float safeWidth = std::isfinite (width) ? juce::jlimit (0.0f, 1.0f, width) : 0.5f;

        if (type == typePlate)
            writePlatePreset (safeTail, safeWidth);
        else if (type == typeHall)
            writeHallPreset (safeTail, safeWidth);
        else
            writeRoomPreset (safeTail, safeWidth);

        lastApplied = { type, tail, width, counter };
    }

    void writeRoomPreset (float tail, float width)
    {
        auto& p = room.params;
        p.p0 = 0.7f;
        p.p2 = 0.6f;
        p.p3 = 0.8f;
        p.p4 = 0.5f;
        p.p5 = width;
        p.p6 = juce::jlimit (0.1f, 10.0f, tail);
        p.p7 = 0.6f;
        p.p9 = 10.0f;
        p.p10 = 0.2f;
        p.p11 = 0.3f;
        p.p12 = 0.5f;
        p.p13 = 0.25f;
        p.p14 = 200.0f;
        p.p15 = 6000.0f;
        ++p.changeCounter;
    }

    void writeHallPreset (float tail, float width)
    {
        auto& p = hall.params;
        p.p0 = 0.8f;
        p.p2 = 0.7f;
        p.p3 = 0.9f;
        p.p4 = 0.7f;
        p.p5 = width;
        p.p6 = 20.0f;
        p.p7 = 0.75f;
        p.p8 = juce::jlimit (0.1f, 20.0f, tail);
        p.p9 = 200.0f;
        p.p10 = 1.0f;
        p.p11 = 6000.0f;
        p.p12 = 0.6f;
        p.p13 = 0.3f;
        p.p14 = 0.05f;
        p.p15 = 0.15f;
        ++p.changeCounter;
    }

    void writePlatePreset (float tail, float width)
    {
        auto& p = plate.params;
        p.p1 = 0.5f;
        p.p2 = width;
        p.p3 = juce::jlimit (0.1f, 12.0f, tail);
        p.p4 = 0.9f;
        p.p5 = 15.0f;
        p.p6 = 0.5f;
        p.p7 = 1.0f;
        p.p8 = 0.3f;
        p.p9 = 1.0f;
        p.p10 = 1.0f;
        p.p11 = 0.5f;
        p.p12 = 0.5f;
        p.p13 = 12000.0f;
        p.p14 = 120.0f;
        p.p18 = 5.0f;
        p.p19 = 0.1f;
        p.p20 = 2.5f;
        p.p21 = 0.0f;
        ++p.changeCounter;
    }

    void processPiece (juce::AudioBuffer<float>& buffer, int offset, int n, float mix, float wetGain,
                       juce::AudioBuffer<float>& wetBuffer)
    {
        const int numChannels = buffer.getNumChannels();
        const bool mono = numChannels == 1;
        const int wetRight = wetBuffer.getNumChannels() >= 2 ? 1 : 0;

        wetBuffer.clear (0, 0, n);

        if (wetRight != 0)
            wetBuffer.clear (wetRight, 0, n);

        const float* inputs[2] = { buffer.getReadPointer (0, offset), buffer.getReadPointer (numChannels - 1, offset) };
        float* outputs[2] = { wetBuffer.getWritePointer (0), wetBuffer.getWritePointer (wetRight) };

        sanitiseInput (buffer, offset, n);

        const int type = lastApplied.type;

        if (type == typePlate)
            plate.processReplacing (inputs, outputs, n);
        else if (type == typeHall)
            hall.processReplacing (inputs, outputs, n);
        else
            room.processReplacing (inputs, outputs, n);

        // A mono bus takes the mid of the engine's two outputs, not just one side.
        if (mono && wetRight != 0)
        {
            juce::FloatVectorOperations::add (outputs[0], outputs[1], n);
            juce::FloatVectorOperations::multiply (outputs[0], 0.5f, n);
        }

        for (int c = 0; c < numChannels; ++c)
        {
            float* x = buffer.getWritePointer (c, offset);
            const float* wet = wetBuffer.getReadPointer (c == 0 ? 0 : wetRight);
            const float dryGain = 1.0f - mix;

            for (int i = 0; i < n; ++i)
                x[i] = dryGain * x[i] + wetGain * wet[i];
        }
    }

    // A NaN or infinity reaching an engine would stay in its feedback loops for good; such
    // samples become 0 (they would leave the block as NaN anyway).
    static void sanitiseInput (juce::AudioBuffer<float>& buffer, int offset, int n)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            float* x = buffer.getWritePointer (c, offset);
            float probe = 0.0f;

            for (int i = 0; i < n; ++i)
                probe += x[i] * 0.0f;

            if (probe != 0.0f)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (x[i]))
                        x[i] = 0.0f;
        }
    }
};

/** The space reverb on the freeverb3-based Room, Hall and Plate engines. */
using SpaceReverb = BasicSpaceReverb<VitrelRoomDSP, VitrelHallDSP, VitrelPlateDSP>;
extern template class BasicSpaceReverb<VitrelRoomDSP, VitrelHallDSP, VitrelPlateDSP>;
