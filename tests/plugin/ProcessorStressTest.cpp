// What plug-in validators do to a processor: parameter changes and state calls
// from other threads while blocks are processed, preparation at many rates and
// block sizes, and long, short and empty blocks. Run under ThreadSanitizer and
// AddressSanitizer in CI.

#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// The framework's own message-queue step (Linux), used here to run the timers.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
bool finite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Processes blocks on the calling thread until told to stop, with notes and
// controllers in the MIDI; returns false as soon as a block is not finite.
bool processUntil (ZQZorvelAudioProcessor& p, std::atomic<bool>& stop, int blockSize, double rate)
{
    const auto voice = ProcessorHarness::vowel (150.0, blockSize * 8, rate);
    juce::AudioBuffer<float> io (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (int block = 0; ! stop.load(); ++block)
    {
        for (int c = 0; c < 2; ++c)
            io.copyFrom (c, 0, voice.data() + (block % 8) * blockSize, blockSize);
        midi.clear();
        if (block % 7 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + random.nextInt (24), (juce::uint8) 100), random.nextInt (blockSize));
        if (block % 11 == 0)
            midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
        if (block % 3 == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, random.nextInt (128)), 0);
        p.processBlock (io, midi);
        if (! finite (io))
            return false;
    }
    return true;
}
} // namespace

TEST (ProcessorStress, ParameterAndStateChangesFromOtherThreadsWhileProcessing)
{
    ProcessorHarness h;
    h.prepare (48000.0, 256);

    // A mapping, so controller values travel through the ring as well.
    auto& learn = h.processor.midiLearnManager;
    learn.startLearning();
    juce::MidiBuffer cc;
    cc.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
    learn.processMidi (cc);
    learn.runTimerCallbackNow();
    learn.mapLearnedController ("eqGain");

    std::atomic<bool> stop { false };
    bool audioOk = true;
    std::thread audio ([&] { audioOk = processUntil (h.processor, stop, 256, 48000.0); });

    std::thread automation ([&]
    {
        juce::Random random (2);
        const auto& params = h.processor.getParameters();
        for (int i = 0; i < 3000; ++i)
            params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
    });

    std::thread state ([&]
    {
        for (int i = 0; i < 100; ++i)
        {
            juce::MemoryBlock block;
            h.processor.getStateInformation (block);
            h.processor.setStateInformation (block.getData(), (int) block.getSize());
        }
    });

    // The message thread: MIDI learn applies controller values meanwhile, and the
    // learning dialogue makes and clears mappings while the state calls read and
    // replace them (the audio thread's controller 7 is what gets caught).
    const char* targets[] = { "eqMix", "colorDrive", "spaceMix" };
    int made = 0;
    for (int i = 0; i < 200; ++i)
    {
        if (i % 10 == 0)
            learn.startLearning();
        learn.runTimerCallbackNow();
        if (learn.learnState == 2)
        {
            learn.mapLearnedController (targets[made++ % 3]);
            learn.stopLearning();
        }
        if (i % 50 == 49)
            learn.clearMappings();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    learn.stopLearning();
    EXPECT_GT (made, 0) << "the learning dialogue never caught a controller";

    automation.join();
    state.join();
    stop = true;
    audio.join();
    EXPECT_TRUE (audioOk);
}

TEST (ProcessorStress, PrepareAndReleaseAcrossRatesAndBlockSizes)
{
    ProcessorHarness h;
    juce::Random random (3);
    const double rates[] { 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const int maxBlocks[] { 1, 32, 64, 441, 512, 1024, 2048, 8192 };

    for (int cycle = 0; cycle < 24; ++cycle)
    {
        const double rate = rates[(size_t) cycle % std::size (rates)];
        const int maxBlock = maxBlocks[(size_t) random.nextInt ((int) std::size (maxBlocks))];
        SCOPED_TRACE (juce::String (rate) + " Hz, max block " + juce::String (maxBlock));
        for (auto* p : h.processor.getParameters())
            p->setValueNotifyingHost (random.nextFloat());
        h.prepare (rate, maxBlock);

        // Shorter, equal and (as some hosts send) longer blocks than prepared, and empty ones.
        for (int block : { maxBlock, juce::jmax (1, maxBlock / 3), 0, maxBlock * 2 + 1, 1 })
        {
            juce::AudioBuffer<float> io (2, block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    io.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
            h.processor.processBlock (io, midi);
            ASSERT_TRUE (finite (io));
        }
        if (cycle % 2 == 0)
            h.processor.releaseResources();
    }
}

TEST (ProcessorStress, HugeAndNonFiniteInputNeverLeavesNaNBehind)
{
    ProcessorHarness h;
    for (auto [id, value] : { std::pair { "eqMix", 1.0f }, { "colorMix", 1.0f }, { "compressMix", 1.0f },
                              { "spaceMix", 1.0f }, { "micPos", 0.0f } })
        h.set (id, value);
    h.prepare (48000.0, 512);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    juce::AudioBuffer<float> io (2, 512);
    const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };
    for (float bad : poison)
    {
        io.clear();
        io.setSample (0, 100, bad);
        h.processor.processBlock (io, midi);
        midi.clear();
    }

    // Within a second of clean input, the output is finite again.
    const auto voice = ProcessorHarness::vowel (150.0, 512, 48000.0);
    for (int block = 0; block < 94; ++block)
    {
        io.copyFrom (0, 0, voice.data(), 512);
        io.copyFrom (1, 0, voice.data(), 512);
        h.processor.processBlock (io, midi);
    }
    EXPECT_TRUE (finite (io));
}

TEST (ProcessorStress, MidiLearnManagersDestroyedOnAnotherThreadWhileTimersRun)
{
    ZQZorvelAudioProcessor processor;
    // A host may destroy the processor on a thread of its own while the message
    // thread runs the managers' 16 ms timers: no callback may reach a manager that
    // is gone (AddressSanitizer and ThreadSanitizer watch this), and destruction
    // waits only for the timer loop in progress, not for the bounded time-out.
    std::atomic<bool> done { false };
    std::atomic<int> slowDestructions { 0 };
    std::thread host ([&]
    {
        juce::Random random (3);
        for (int round = 0; round < 20; ++round)
        {
            std::vector<std::unique_ptr<MidiLearnManager>> managers;
            for (int i = 0; i < 20; ++i)
                managers.push_back (std::make_unique<MidiLearnManager> (processor.apvts));
            std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (40)));
            for (auto& m : managers)
            {
                const auto start = juce::Time::getMillisecondCounterHiRes();
                m.reset();
                if (juce::Time::getMillisecondCounterHiRes() - start > 500.0)
                    ++slowDestructions;
            }
        }
        done = true;
    });

    while (! done.load())
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    host.join();
    EXPECT_EQ (slowDestructions.load(), 0);
}
