// What plug-in validators do to a processor: parameter changes and state calls
// from other threads while blocks are processed, preparation at many rates and
// block sizes, and long, short and empty blocks. Run under ThreadSanitizer and
// AddressSanitizer in CI.

#include "plugin/PresetManager.h"
#include "support/MessageLoop.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <thread>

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

// The processor's state with one more mapping: controller cc on channel 1 drives paramID.
juce::MemoryBlock stateWithMapping (ZQZorvelAudioProcessor& p, int cc, const juce::String& paramID)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    auto* map = xml->getChildByName ("MIDI_MAPPINGS")->createNewChildElement ("MAP");
    map->setAttribute ("cc", cc);
    map->setAttribute ("ch", 1);
    map->setAttribute ("param", paramID);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}
} // namespace

TEST (ProcessorStress, ParameterAndStateChangesFromOtherThreadsWhileProcessing)
{
    ProcessorHarness h;
    h.prepare (48000.0, 256);

    // A mapping, so controller values travel through the ring as well.
    auto& learn = h.processor.midiLearnManager;
    ProcessorHarness::learnController (learn, 7, "eqGain");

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

    MessageLoop::runUntil (done);
    host.join();
    EXPECT_EQ (slowDestructions.load(), 0);
}

TEST (ProcessorStress, ProcessorDestroyedOnAHostThreadWhileMidiLearnMovesItsParameters)
{
    // Each controller value the MIDI-learn timer applies runs updateParameters on
    // the message thread, into the units. A host that destroys the processor on a
    // thread of its own meanwhile must not have its units (destroyed before the
    // manager) touched by a callback still running: AddressSanitizer would see a
    // freed synth voice, ThreadSanitizer the synthesiser's destroyed lock. "legato"
    // switches between one and eight synth voices, so every value frees or makes
    // seven of them, and a ring kept full keeps the timer busy.
    std::atomic<bool> done { false };
    std::atomic<int> rounds { 0 };
    std::thread host ([&]
    {
        juce::Random random (5);
        for (int round = 0; round < 16; ++round)
        {
            auto p = std::make_unique<ZQZorvelAudioProcessor>();
            p->setRateAndBufferSizeDetails (48000.0, 512);
            p->prepareToPlay (48000.0, 512);
            const auto state = stateWithMapping (*p, 7, "legato");
            p->setStateInformation (state.getData(), (int) state.getSize());

            // Blocks that keep the ring full, then destruction right after the last.
            juce::AudioBuffer<float> io (2, 512);
            juce::MidiBuffer midi;
            for (int i = 0; i < MidiLearnManager::ringSize; ++i)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 2 == 0 ? 127 : 0), i);
            const auto until = juce::Time::getMillisecondCounterHiRes() + 20.0 + random.nextInt (40);
            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
                io.clear();
                p->processBlock (io, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
            p.reset();
            ++rounds;
        }
        done = true;
    });

    MessageLoop::runUntil (done);
    host.join();
    EXPECT_EQ (rounds.load(), 16);
}

TEST (ProcessorStress, AutomationAndPresetsOnOtherThreadsDuringRepeatedPreparations)
{
    // Hosts may call prepareToPlay again without releaseResources, on a thread of
    // their own, while automation moves parameters on another thread and the
    // message thread loads presets. No update may reach the units while they are
    // being prepared (ThreadSanitizer watches). The framework's own rate, a plain
    // field the host sets before it prepares, stays at 48 kHz here; the rates the
    // units are prepared for change, so their rate-dependent tables are rebuilt.
    TemporaryHome home;
    ProcessorHarness h;
    PresetManager presets (h.processor);
    h.set ("waveShape", 0.9f);
    h.set ("pitch", 5.0f);
    const auto userPreset = home.folder().getChildFile ("Bright.zorv");
    presets.savePresetToFile (userPreset);
    h.prepare (48000.0, 512);

    std::atomic<bool> done { false };
    std::atomic<bool> finiteOutput { true };
    std::thread hostThread ([&]
    {
        const std::pair<double, int> setups[] { { 44100.0, 256 }, { 48000.0, 512 }, { 96000.0, 64 }, { 22050.0, 1024 }, { 48000.0, 512 } };
        const auto voice = ProcessorHarness::vowel (150.0, 1024, 48000.0);
        for (int i = 0; i < 40 && finiteOutput.load(); ++i)
        {
            const auto [rate, block] = setups[(size_t) i % std::size (setups)];
            h.processor.prepareToPlay (rate, block);

            juce::AudioBuffer<float> io (2, block);
            for (int b = 0; b < 4; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    io.copyFrom (c, 0, voice.data(), block);
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 55 + b, (juce::uint8) 100), 0);
                h.processor.processBlock (io, midi);
                if (! finite (io))
                    finiteOutput = false;
            }
        }
        done = true;
    });

    std::thread automation ([&]
    {
        juce::Random random (6);
        const auto& params = h.processor.getParameters();
        while (! done.load())
            params[random.nextInt (params.size())]->setValueNotifyingHost (random.nextFloat());
    });

    for (int i = 0; ! done.load(); ++i)
    {
        if (i % 2 == 0)
            presets.loadPresetFromFile (userPreset);
        else
            presets.loadDefaultPreset();
    }
    hostThread.join();
    automation.join();
    EXPECT_TRUE (finiteOutput.load());
}

TEST (ProcessorStress, ParameterChangeDuringAPreparationReachesTheUnits)
{
    // A change that arrives while prepareToPlay prepares the units again is held
    // until the units are ready, not dropped. Here it comes from a host listener
    // that reacts to the new latency the preparation reports.
    struct ChangeOnLatency : juce::AudioProcessorListener
    {
        ProcessorHarness& h;
        bool called = false;
        explicit ChangeOnLatency (ProcessorHarness& harness) : h (harness) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged && ! called)
            {
                called = true;
                h.set ("pitch", 7.0f);
            }
        }
    };

    ProcessorHarness h;
    h.prepare (48000.0, 512);
    const int latencyAt48k = h.processor.getLatencySamples();
    ChangeOnLatency listener (h);
    h.processor.addListener (&listener);
    h.processor.prepareToPlay (96000.0, 512);
    h.processor.removeListener (&listener);

    ASSERT_NE (h.processor.getLatencySamples(), latencyAt48k);
    ASSERT_TRUE (listener.called);
    const auto pitch = (double) h.processor.apvts.getRawParameterValue ("pitch")->load();
    EXPECT_NEAR (pitch, 7.0, 1.0e-4);
    EXPECT_EQ (h.processor.pitchRatio.load(), std::pow (2.0, pitch / 12.0));
}

TEST (ProcessorStress, PresetSavedOnTheMessageThreadWhileTheHostSavesState)
{
    // Saving the plug-in state replaces the tree's "MIDI_MAPPINGS" child; a user
    // preset saved on the message thread at the same time copies the tree. The copy
    // must see the tree before or after the replacement, never half-way (no
    // mappings at all), and ThreadSanitizer must find no race.
    TemporaryHome home;
    ProcessorHarness h;
    h.prepare (48000.0, 256);
    const auto state = stateWithMapping (h.processor, 7, "eqMix");
    h.processor.setStateInformation (state.getData(), (int) state.getSize());
    PresetManager presets (h.processor);

    std::atomic<bool> stop { false };
    std::thread hostState ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock block;
            h.processor.getStateInformation (block);
        }
    });

    const auto file = home.folder().getChildFile ("Race.zorv");
    for (int i = 0; i < 300; ++i)
    {
        presets.savePresetToFile (file);
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        int params = 0, mappings = 0;
        for (auto* child : xml->getChildIterator())
        {
            params += child->hasTagName ("PARAM") ? 1 : 0;
            mappings += child->hasTagName ("MIDI_MAPPINGS") && child->getNumChildElements() == 1 ? 1 : 0;
        }
        ASSERT_EQ (params, 31) << "save " << i;
        ASSERT_EQ (mappings, 1) << "save " << i;
    }
    stop = true;
    hostState.join();
}
