// The audio thread's contract from the first block after a preparation on: no
// allocation, no lock but the synthesiser's own, no file, stream or system call,
// with every insert on, notes, the pitch wheel, mapped controllers and knobs moved
// by the host on the audio thread, as a host's automation does.
//
// The counting allocator checks allocations in every build. Built with the
// realtime sanitizer's runtime (ZORVEL_RTSAN_RUNTIME), each callback also runs in
// the sanitizer's real-time context and every call it intercepts there fails the
// test, save the permitted locks below.

#include "plugin/Parameters.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorHarness.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include <unistd.h>

#if ZORVEL_RTSAN
extern "C" void __rtsan_realtime_enter();
extern "C" void __rtsan_realtime_exit();
extern "C" void __sanitizer_set_report_path (const char* path);

// Reports go on past the first (the test collects and judges them); RTSAN_OPTIONS
// in the environment adds to these or overrides them.
extern "C" const char* __rtsan_default_options()
{
    return "halt_on_error=0:external_symbolizer_path=" ZORVEL_LLVM_SYMBOLIZER;
}
#endif

namespace
{
// A host's automation on its audio thread: the value, then the listeners, as the
// framework's VST3 and LV2 wrappers do it before they call processBlock.
void automate (juce::RangedAudioParameter& parameter, float plainValue)
{
    const auto normalised = parameter.convertTo0to1 (plainValue);
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}

// Every knob, each between two values that change what it drives: the waveform's
// name, the number of voices (legato), the reverb's engine, the colour's type and
// every unit's redesign.
struct KnobMove
{
    const juce::String* id;
    float a, b;
};

const KnobMove knobMoves[] {
    { &legatoID, 1.0f, 0.0f },
    { &waveShapeID, 0.1f, 0.9f },
    { &spaceTypeID, 1.0f, 2.0f },
    { &colorTypeID, 1.0f, 2.0f },
    { &waveShapeID, 0.3f, 0.6f },
    { &spaceTailID, 4.0f, 0.3f },
    { &eqLopassFreqID, 3000.0f, 300.0f },
    { &eqBellFreqID, 400.0f, 6000.0f },
    { &eqHighpassFreqID, 100.0f, 8000.0f },
    { &eqGainID, 6.0f, -6.0f },
    { &colorDriveID, 0.8f, 0.2f },
    { &colorToneID, 0.1f, 0.9f },
    { &colorGainID, -3.0f, 3.0f },
    { &compressThresholdID, -30.0f, -5.0f },
    { &compressAttackID, 2.0f, 60.0f },
    { &compressReleaseID, 30.0f, 800.0f },
    { &compressGainID, 4.0f, -4.0f },
    { &spaceWidthID, 0.0f, 1.0f },
    { &spaceGainID, -6.0f, 2.0f },
    { &spaceMixID, 0.4f, 0.9f },
    { &pitchID, -7.0f, 12.0f },
    { &formantID, 5.0f, -5.0f },
    { &gateThresholdID, -40.0f, -60.0f },
    { &micPosID, 0.9f, 0.1f },
    { &characterID, 0.7f, 0.2f },
    { &glideSpeedID, 120.0f, 0.0f },
    { &pitchBendID, 12.0f, 2.0f },
    { &unisonID, 3.0f, 0.0f },
    { &eqMixID, 0.6f, 1.0f },
    { &colorMixID, 0.7f, 1.0f },
    { &compressMixID, 0.5f, 1.0f },
};

// Every insert on, a shift, and a controller mapped to a knob.
void setUpEveryInsert (ProcessorHarness& h)
{
    for (auto [id, value] : { std::pair { &eqMixID, 1.0f }, { &colorMixID, 1.0f }, { &compressMixID, 1.0f },
                              { &spaceMixID, 0.8f }, { &pitchID, 5.0f }, { &formantID, -3.0f }, { &gateThresholdID, -50.0f } })
        h.set (*id, value);

    ProcessorHarness::learnController (h.processor.midiLearnManager, 7, eqGainID);
}

// The MIDI of block b: chords that overflow the 8 voices (a steal), releases, the
// pitch wheel, the sustain pedal and the mapped controller, across the block.
void fillMidi (juce::MidiBuffer& midi, int b, int numSamples)
{
    midi.clear();
    const int last = juce::jmax (0, numSamples - 1);
    if (b % 4 == 0)
        for (int k = 0; k < 5; ++k)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48 + (b * 7 + k * 5) % 36, (juce::uint8) 100), (k * last) / 5);
    if (b % 4 == 2)
        midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (b * 7 - 14) % 36), last / 2);
    if (b % 16 == 15)
        midi.addEvent (juce::MidiMessage::allNotesOff (1), last);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, (b * 1500) % 16384), last / 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, (b * 13) % 128), last / 4);
    if (b % 8 == 1)
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, b % 16 == 1 ? 127 : 0), 0);
}

// Block lengths as hosts send them: mostly the prepared maximum, sometimes empty,
// short or odd, and now and then more than prepared (processed in pieces).
int blockLength (int b, int maximum)
{
    switch (b % 10)
    {
        case 3: return 0;
        case 5: return maximum / 3 + 1;
        case 7: return 2 * maximum + 17;
        case 8: return 1;
        default: return maximum;
    }
}

#if ZORVEL_RTSAN
// One report of the sanitizer: the intercepted function and its callers.
struct Report
{
    juce::String function;
    juce::StringArray callers; // the function of each frame from #1 on, inlined frames included
    juce::String key;          // the stack's addresses: equal for equal stacks
};

// A frame reads "#n 0xADDRESS in FUNCTION LOCATION", the location being a source
// position ("/path/file.cpp:12:3") or a module ("(/path/binary+0x1234)").
juce::String frameFunction (const juce::String& frame)
{
    auto function = frame.fromFirstOccurrenceOf (" in ", false, false);
    for (auto* location : { " (/", " /" })
        if (function.contains (location))
            function = function.upToLastOccurrenceOf (location, false, false);
    return function;
}

std::vector<Report> parseReports (const juce::String& text)
{
    std::vector<Report> reports;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("Intercepted call to real-time unsafe function"))
        {
            reports.push_back ({ trimmed.fromFirstOccurrenceOf ("`", false, false).upToFirstOccurrenceOf ("`", false, false), {}, {} });
        }
        else if (! reports.empty() && trimmed.startsWith ("#"))
        {
            auto& report = reports.back();
            report.key << trimmed.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false) << ' ';
            if (! trimmed.startsWith ("#0 "))
                report.callers.add (frameFunction (trimmed));
        }
    }
    return reports;
}

bool isLockWrapper (const juce::String& function)
{
    for (auto* name : { "juce::CriticalSection::", "juce::GenericScopedLock<", "juce::GenericScopedUnlock<" })
        if (function.contains (name))
            return true;
    return false;
}

// The locks the audio thread may take: the synthesiser's own (around each block and
// each change of its voices; the only other taker is a parameter change on another
// thread), and, in a host's automation only, those of the framework's parameter
// notification (its listener lists'), taken before any of the plug-in's code runs.
// A lock is judged where it is taken: its release may be a tail call, whose caller's
// frame is gone from the stack, and releasing a lock never waits.
bool isPermitted (const Report& report, bool hostAutomation)
{
    if (report.function == "pthread_mutex_unlock")
        return true;
    if (report.function != "pthread_mutex_lock")
        return false;
    for (const auto& caller : report.callers)
    {
        if (isLockWrapper (caller))
            continue;
        if (caller.contains ("juce::Synthesiser::") || caller.contains ("Synth::"))
            return true;
        return hostAutomation
               && (caller.contains ("juce::AudioProcessorParameter::sendValueChangedMessageToListeners")
                   || caller.contains ("ParameterAdapter::LockedListeners::call"));
    }
    return false;
}

// Collects the sanitizer's reports of one test in a file of its own, and tells
// which callback made each: the sanitizer writes a report before the intercepted
// call returns, so the file's length before and after a callback brackets its own.
class SanitizerReports
{
public:
    explicit SanitizerReports (const juce::File& folder)
        : file (folder.getChildFile ("rtsan." + juce::String ((int) getpid()))) // the sanitizer adds ".<pid>"
    {
        __sanitizer_set_report_path (folder.getChildFile ("rtsan").getFullPathName().toRawUTF8());
    }

    ~SanitizerReports() { __sanitizer_set_report_path ("stderr"); }

    /** Bytes written so far. */
    juce::int64 length() const { return file.getSize(); }

    /** Stops collecting; everything written. */
    juce::MemoryBlock finish() const
    {
        __sanitizer_set_report_path ("stderr"); // closes the file
        juce::MemoryBlock written;
        file.loadFileAsData (written);
        return written;
    }

private:
    juce::File file;
};

SanitizerReports* sanitizer = nullptr; // while a test collects
#endif

// One callback of the audio thread: the host's knob moves, or processBlock.
struct Callback
{
    bool knobMoves;
    int block;
    std::size_t allocations = 0;
    juce::int64 reportsBegin = 0, reportsEnd = 0;
};

// Runs body as real-time code: counts its allocations and, with the sanitizer, runs
// it in the sanitizer's real-time context.
template <typename Body>
void runRealtime (Callback& callback, Body&& body)
{
#if ZORVEL_RTSAN
    callback.reportsBegin = sanitizer->length();
#endif
    {
        AllocationCounter counter;
#if ZORVEL_RTSAN
        __rtsan_realtime_enter();
#endif
        body();
#if ZORVEL_RTSAN
        __rtsan_realtime_exit();
#endif
        callback.allocations = counter.count();
    }
#if ZORVEL_RTSAN
    callback.reportsEnd = sanitizer->length();
#endif
}

// Runs `blocks` host callbacks on a thread of their own, as a host's audio thread
// does: in each, two knob moves, then processBlock.
std::vector<Callback> play (ProcessorHarness& h, int maximumBlock, int blocks, int firstMove)
{
    std::vector<Callback> callbacks;
    callbacks.reserve ((size_t) (2 * blocks));
    const auto voice = ProcessorHarness::vowel (140.0, 4 * maximumBlock, h.sampleRate);
    juce::AudioBuffer<float> io (2, 2 * maximumBlock + 17);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    std::thread audio ([&]
    {
        for (int b = 0; b < blocks; ++b)
        {
            const int n = blockLength (b, maximumBlock);
            io.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    io.setSample (c, i, voice[(size_t) ((b * maximumBlock + i) % (int) voice.size())]);
            fillMidi (midi, b, n);

            runRealtime (callbacks.emplace_back (Callback { true, b }), [&]
            {
                for (int m = 0; m < 2; ++m)
                {
                    const int index = firstMove + 2 * b + m;
                    const auto& move = knobMoves[(size_t) index % std::size (knobMoves)];
                    const bool second = (index / (int) std::size (knobMoves)) % 2 == 1;
                    automate (*h.processor.apvts.getParameter (*move.id), second ? move.b : move.a);
                }
            });
            runRealtime (callbacks.emplace_back (Callback { false, b }), [&] { h.processor.processBlock (io, midi); });
        }
    });
    audio.join();
    return callbacks;
}

struct Session
{
    double sampleRate;
    int maximumBlock, inputs, outputs;
};

const Session sessions[] {
    { 44100.0, 256, 2, 2 },
    { 96000.0, 512, 1, 2 },
};

class RealtimeSafety : public ::testing::TestWithParam<Session>
{
protected:
    TemporaryHome home;
};
} // namespace

TEST_P (RealtimeSafety, EveryCallbackFromTheFirstBlockAfterEachPreparation)
{
    const auto session = GetParam();
    const int blocks = 60; // past the 40 logged ones
#if ZORVEL_RTSAN
    SanitizerReports reports (home.folder());
    sanitizer = &reports;
#endif

    std::vector<std::vector<Callback>> preparations;
    {
        ProcessorHarness h (session.inputs, session.outputs);
        setUpEveryInsert (h);
        h.prepare (session.sampleRate, session.maximumBlock);
        preparations.push_back (play (h, session.maximumBlock, blocks, 0));
        // Again without a release, at another rate: the log and the designs start over.
        h.prepare (session.sampleRate == 44100.0 ? 48000.0 : 44100.0, session.maximumBlock);
        preparations.push_back (play (h, session.maximumBlock, blocks, 1));
    }

#if ZORVEL_RTSAN
    sanitizer = nullptr;
    const auto written = reports.finish();
#endif

    for (size_t p = 0; p < preparations.size(); ++p)
    {
        SCOPED_TRACE ("preparation " + std::to_string (p + 1));
        for (const bool knobMoves : { false, true })
        {
            const auto* name = knobMoves ? "knob moves" : "processBlock";
            std::size_t allocationsIn40 = 0;
#if ZORVEL_RTSAN
            // Calls counted once per distinct stack unless RTSAN_OPTIONS has suppress_equal_stacks=0.
            int callsIn40 = 0, permittedIn40 = 0;
            std::map<juce::String, Report> refused, refusedIn40;
#endif
            for (const auto& callback : preparations[p])
            {
                if (callback.knobMoves != knobMoves)
                    continue;
                if (allocationCountingAvailable())
                {
                    EXPECT_EQ (callback.allocations, 0u) << name << " of block " << callback.block;
                }
                if (callback.block < 40)
                    allocationsIn40 += callback.allocations;
#if ZORVEL_RTSAN
                const auto own = juce::String::fromUTF8 (static_cast<const char*> (written.getData()) + callback.reportsBegin,
                                                         (int) (callback.reportsEnd - callback.reportsBegin));
                for (const auto& report : parseReports (own))
                {
                    if (isPermitted (report, knobMoves))
                    {
                        permittedIn40 += callback.block < 40 ? 1 : 0;
                        continue;
                    }
                    refused.emplace (report.key, report);
                    if (callback.block < 40)
                    {
                        ++callsIn40;
                        refusedIn40.emplace (report.key, report);
                    }
                }
#endif
            }
            std::cout << "preparation " << p + 1 << ", " << name << " in the first 40 blocks: " << allocationsIn40 << " allocations";
#if ZORVEL_RTSAN
            std::cout << "; realtime sanitizer: " << callsIn40 << " calls from " << refusedIn40.size()
                      << " distinct stacks, and " << permittedIn40 << " permitted lock calls";
            for (const auto& [key, report] : refused)
                ADD_FAILURE() << name << ": `" << report.function << "` in the real-time context, called from\n  "
                              << report.callers.joinIntoString ("\n  ", 0, 14);
#endif
            std::cout << "\n";
        }
    }
}

#if ZORVEL_RTSAN
// The stage proves nothing if the sanitizer sees nothing, or reports frames the
// judgement cannot read: an allocation in the real-time context is reported,
// with its caller's name.
TEST (RealtimeSanitizer, ReportsAnAllocationInTheRealtimeContextWithItsCallers)
{
    TemporaryHome home;
    SanitizerReports reports (home.folder());
    void* volatile block = nullptr;
    __rtsan_realtime_enter();
    block = std::malloc (64);
    __rtsan_realtime_exit();
    std::free (block);

    const auto written = reports.finish();
    const auto found = parseReports (juce::String::fromUTF8 (static_cast<const char*> (written.getData()), (int) written.getSize()));
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].function, "malloc");
    EXPECT_TRUE (found[0].callers.joinIntoString ("\n").contains ("ReportsAnAllocationInTheRealtimeContextWithItsCallers"))
        << found[0].callers.joinIntoString ("\n");
    EXPECT_FALSE (isPermitted (found[0], true));
}
#endif

INSTANTIATE_TEST_SUITE_P (Sessions, RealtimeSafety, ::testing::ValuesIn (sessions),
                          [] (const ::testing::TestParamInfo<Session>& param)
                          {
                              return std::to_string ((int) param.param.sampleRate) + "Hz_" + std::to_string (param.param.maximumBlock)
                                     + "_in" + std::to_string (param.param.inputs);
                          });
