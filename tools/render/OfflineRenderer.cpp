/*
 * Renders a voice recording and a MIDI file through the plug-in without a host and writes the
 * result as a WAV file. run() drives the steps: loadVoice() settles sampleRate and the voice's
 * channel count, which configure() and the block loop depend on, so it comes first. Each step
 * returns an error text, and the first one that is not empty ends the run. The loaders and
 * configure() append to midi and scheduled without clearing them, so one object serves one run.
 * The scheduled changes point at parameters of the processor that run() owns, so they are valid
 * only while it lives.
 */
#include "OfflineRenderer.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PresetManager.h"
#include "plugin/SafeXml.h"

#include <juce_audio_formats/juce_audio_formats.h>

OfflineRenderer::OfflineRenderer (RenderOptions o) : options (std::move (o)) {}

// Fills voice with at most two channels at the render rate. Returns an empty string on success.
juce::String OfflineRenderer::loadVoice()
{
    if (! options.voice.existsAsFile())
        return "voice file not found: " + options.voice.getFullPathName();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.voice));
    if (reader == nullptr)
        return "cannot read voice file (not a WAV or AIFF file): " + options.voice.getFullPathName();
    if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples > (juce::int64) 1 << 31)
        return "voice file has no usable audio: " + options.voice.getFullPathName();

    // A file with more than two channels keeps its first two.
    const int channels = juce::jmin ((int) reader->numChannels, 2);
    juce::AudioBuffer<float> file (channels, (int) reader->lengthInSamples);
    if (! reader->read (&file, 0, file.getNumSamples(), 0, true, channels > 1))
        return "cannot read the samples of voice file: " + options.voice.getFullPathName();

    // A rate asked for in the options wins; otherwise the render runs at the file's own rate.
    sampleRate = options.sampleRate.value_or (reader->sampleRate);
    // Equal rates skip the interpolator, so the samples reach the plug-in unchanged.
    if (std::abs (sampleRate - reader->sampleRate) < 1.0e-6)
    {
        voice = std::move (file);
        return {};
    }

    // The voice is resampled to the render rate rather than refused: a host
    // would run its own converter in the same place.
    const double ratio = reader->sampleRate / sampleRate;
    // The ratio counts input samples per output sample. 1001 samples at 96000 Hz rendered at 48000
    // Hz give a ratio of 2 and, rounded up, 501 samples, so the last fraction is kept.
    const int outLength = (int) std::ceil (file.getNumSamples() / ratio);
    voice.setSize (channels, outLength);
    voice.clear();
    for (int c = 0; c < channels; ++c)
    {
        // The interpolator remembers its most recent input samples, so each channel gets a fresh
        // one; sharing it would carry the end of one channel into the start of the next.
        juce::LagrangeInterpolator interpolator;
        // Passing the input length with a wrap of 0 makes the interpolator take silence once the
        // input runs out, instead of reading beyond the buffer.
        interpolator.process (ratio, file.getReadPointer (c), voice.getWritePointer (c), outLength,
                              file.getNumSamples(), 0);
    }
    return {};
}

juce::String OfflineRenderer::loadMidi()
{
    juce::FileInputStream in (options.midi);
    if (! in.openedOk())
        return "MIDI file not found or unreadable: " + options.midi.getFullPathName();

    juce::MidiFile file;
    if (! file.readFrom (in, true))
        return "cannot read MIDI file (not a standard MIDI file): " + options.midi.getFullPathName();
    // From here on time stamps are seconds, with the file's tempo changes worked in; run()
    // multiplies them by sampleRate.
    file.convertTimestampTicksToSeconds();

    for (int t = 0; t < file.getNumTracks(); ++t)
        midi.addSequence (*file.getTrack (t), 0.0);
    // All tracks now share one list. The event loop in run() stops at the first message beyond its
    // block, so it relies on time order.
    midi.sort();
    return {};
}

// Sets one parameter at once. On an error the processor is left as it was.
juce::String OfflineRenderer::applyParameter (juce::AudioProcessor& processor, const juce::String& id,
                                              const juce::String& text)
{
    juce::RangedAudioParameter* param = nullptr;
    float normalised = 0.0f;
    if (auto error = resolveParameter (processor, id, text, param, normalised); error.isNotEmpty())
        return error;
    param->setValueNotifyingHost (normalised);
    return {};
}

// Finds the parameter and turns the text into its 0..1 value without changing the processor, so
// automation can be checked before its time comes. Use param and normalisedValue only when the
// returned text is empty.
juce::String OfflineRenderer::resolveParameter (juce::AudioProcessor& processor, const juce::String& id,
                                                const juce::String& text, juce::RangedAudioParameter*& param,
                                                float& normalisedValue)
{
    param = nullptr;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->getParameterID() == id)
            param = ranged;
    if (param == nullptr)
        return "unknown parameter ID '" + id + "'";

    const auto& range = param->getNormalisableRange();
    double value = 0.0;

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param);
    const auto* raw = text.toRawUTF8();
    char* end = nullptr;
    const double number = std::strtod (raw, &end);
    // The whole text must be a finite number, so "5 dB" and "inf" fail here. Numbers are tried
    // before choice names: for a choice parameter "2" means the index 2, even if a choice is named
    // "2".
    if (text.isNotEmpty() && end != raw && *end == '\0' && std::isfinite (number))
        value = number;
    else if (choice != nullptr && choice->choices.contains (text))
        value = choice->choices.indexOf (text);
    else
        return "value for '" + id + "' is not a number" + (choice != nullptr ? " or a choice (" + choice->choices.joinIntoString (", ") + ")" : juce::String()) + ": '" + text + "'";

    // The range's bounds are floats, so the typed number is judged as the float it
    // becomes: "0.1" is then spaceTail's own minimum (0.1f lies above the double 0.1),
    // and "0.09" or "5.01" still fall outside. Numbers beyond any float are outside
    // every range and are refused before the conversion.
    const bool fitsAFloat = std::abs (value) <= (double) std::numeric_limits<float>::max();
    const auto asFloat = fitsAFloat ? (float) value : 0.0f;
    if (! fitsAFloat || asFloat < range.start || asFloat > range.end)
        return "value for '" + id + "' out of range " + juce::String (range.start) + ".." + juce::String (range.end) + ": " + text;

    // The conversion also snaps to the parameter's legal steps, so an in-range number between two
    // steps is accepted and moved to one of them.
    normalisedValue = param->convertTo0to1 (asFloat);
    return {};
}

// Settings are applied from general to specific: saved state, then preset, then single parameters,
// each overriding the one before. The voice must be loaded already, since its channel count
// selects the input bus.
juce::String OfflineRenderer::configure (juce::AudioProcessor& processor)
{
    auto layout = processor.getBusesLayout();
    const auto setFor = [] (int channels) { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    layout.getChannelSet (true, 0) = setFor (voice.getNumChannels());
    layout.getChannelSet (false, 0) = setFor (options.outputChannels);
    if (! processor.setBusesLayout (layout))
        return juce::String ("the plug-in refused the bus layout");

    // A default-constructed File means the option was not given.
    if (options.stateIn != juce::File())
    {
        juce::MemoryBlock state;
        if (! options.stateIn.existsAsFile() || ! options.stateIn.loadFileAsData (state))
            return "state file not found or unreadable: " + options.stateIn.getFullPathName();
        // A host would quietly ignore a blob that is not this plug-in's state; here
        // that would render with the wrong settings and report success.
        const auto xml = parseStateEnvelope (state.getData(), (int) juce::jmin (state.getSize(), (size_t) std::numeric_limits<int>::max()));
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
            return "not a saved state of this plug-in: " + options.stateIn.getFullPathName();
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    if (options.preset != juce::File())
    {
        if (! options.preset.existsAsFile())
            return "preset file not found: " + options.preset.getFullPathName();
        if (! options.preset.hasFileExtension (".zorv"))
            return "preset file must end in .zorv: " + options.preset.getFullPathName();
        // Parsed here only to report a bad file as an error; the preset manager is given the file,
        // not this XML.
        auto xml = parseUtf8XmlFile (options.preset);
        if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMETERS"))
            return "not a preset file (XML with root PARAMETERS): " + options.preset.getFullPathName();
        if (auto* zorvel = dynamic_cast<ZQZorvelAudioProcessor*> (&processor))
            PresetManager (*zorvel).loadPresetFromFile (options.preset);
    }

    for (const auto& [id, text] : options.parameterSettings)
        if (auto error = applyParameter (processor, id, text); error.isNotEmpty())
            return error;

    // Resolved before rendering starts, so a mistyped ID or value ends the run before any audio is
    // processed.
    for (const auto& a : options.automations)
    {
        ScheduledChange change;
        change.seconds = a.seconds;
        if (auto error = resolveParameter (processor, a.id, a.value, change.param, change.normalisedValue); error.isNotEmpty())
            return "--automate: " + error;
        scheduled.push_back (change);
    }
    // The sort is stable: of two changes to one parameter at the same time, the one given later is
    // applied last and wins.
    std::stable_sort (scheduled.begin(), scheduled.end(), [] (const auto& x, const auto& y) { return x.seconds < y.seconds; });
    return {};
}

// The callback gets the stream's owning pointer by reference, so it may take the stream over, as
// the WAV writer does, or leave it to be closed here.
juce::String OfflineRenderer::writeFileAtomically (const juce::File& target,
                                                   const std::function<bool (std::unique_ptr<juce::FileOutputStream>&)>& write)
{
    // Written beside the target and moved over it, so a failed render never
    // leaves a partly written file under the asked name.
    juce::TemporaryFile temp (target);
    {
        // The inner scope closes a stream still held here before the file is moved. On an early
        // return the TemporaryFile removes its file and an existing target stays as it was.
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr || ! write (stream))
            return "cannot write " + target.getFullPathName();
    }
    if (! temp.overwriteTargetFileWithTemporary())
        return "cannot write " + target.getFullPathName();
    return {};
}

juce::String OfflineRenderer::run()
{
    if (auto e = loadVoice(); e.isNotEmpty())
        return e;
    if (auto e = loadMidi(); e.isNotEmpty())
        return e;
    // Checked before rendering, so a long render does not fail only when it is time to write.
    if (! options.out.getParentDirectory().isDirectory())
        return "output folder does not exist: " + options.out.getParentDirectory().getFullPathName();

    auto processor = std::make_unique<ZQZorvelAudioProcessor>();
    if (auto e = configure (*processor); e.isNotEmpty())
        return e;

    const int block = options.blockSize;
    processor->setRateAndBufferSizeDetails (sampleRate, block);
    processor->prepareToPlay (sampleRate, block);
    // Read after prepareToPlay(), because a plug-in may set its latency there.
    latency = processor->getLatencySamples();

    // A negative tail selects the plug-in's own tail length; 0 means no tail.
    const double tail = options.tailSeconds >= 0.0 ? options.tailSeconds : processor->getTailLengthSeconds();
    const double lastEvent = midi.getNumEvents() > 0 ? midi.getEndTime() : 0.0;
    // The longer of voice and MIDI, plus tail and latency. At 48000 Hz, 96000 voice samples, a
    // last event at 2.5 s, a 1 s tail and 64 samples of latency give 120000 + 48000 + 64 = 168064.
    // The latency keeps the delayed ending from being cut; the output is not shifted back by it.
    const auto total = (juce::int64) std::ceil (juce::jmax ((double) voice.getNumSamples(), lastEvent * sampleRate)
                                                + tail * sampleRate + latency);

    const int inChannels = processor->getTotalNumInputChannels();
    const int outChannels = processor->getTotalNumOutputChannels();
    // processBlock() reads its input from and writes its output to the same buffer, so it needs
    // the larger of the two channel counts.
    juce::AudioBuffer<float> io (juce::jmax (inChannels, outChannels), block);
    juce::AudioBuffer<float> result (outChannels, (int) total);
    juce::MidiBuffer midiBlock;
    int nextEvent = 0;
    size_t nextChange = 0;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        // The last block may be shorter: a total of 1000 with blocks of 512 gives 512 and 488. The
        // resize below keeps the allocated memory.
        const int n = (int) juce::jmin ((juce::int64) block, total - pos);
        io.setSize (io.getNumChannels(), n, false, false, true);
        // Clears the previous block's output, which would otherwise be heard as input once the
        // voice has ended.
        io.clear();
        for (int c = 0; c < inChannels; ++c)
        {
            // A voice with fewer channels than the input bus repeats its last channel.
            const int src = juce::jmin (c, voice.getNumChannels() - 1);
            const auto available = juce::jlimit ((juce::int64) 0, (juce::int64) n, voice.getNumSamples() - pos);
            if (available > 0)
                io.copyFrom (c, 0, voice, src, (int) pos, (int) available);
        }

        midiBlock.clear();
        while (nextEvent < midi.getNumEvents())
        {
            const auto& msg = midi.getEventPointer (nextEvent)->message;
            // An event at 0.02 s and 48000 Hz is sample 960; in the block starting at 512 it gets
            // offset 448.
            const auto samplePos = (juce::int64) std::llround (msg.getTimeStamp() * sampleRate);
            if (samplePos >= pos + n)
                break;
            // Meta events such as tempo marks describe the file and are not sent to the plug-in,
            // but the index still moves past them.
            if (! msg.isMetaEvent())
                midiBlock.addEvent (msg, (int) juce::jmax ((juce::int64) 0, samplePos - pos));
            ++nextEvent;
        }

        // Automation lands before the block that contains its time, as a host
        // applies its automation between blocks.
        while (nextChange < scheduled.size() && (juce::int64) std::floor (scheduled[nextChange].seconds * sampleRate) < pos + n)
        {
            // With blocks of 512 at 48000 Hz, a change at 0.5 s (sample 24000) takes effect from
            // sample 23552, the start of its block.
            scheduled[nextChange].param->setValueNotifyingHost (scheduled[nextChange].normalisedValue);
            ++nextChange;
        }

        processor->processBlock (io, midiBlock);
        for (int c = 0; c < outChannels; ++c)
            result.copyFrom (c, (int) pos, io, c, 0, n);
    }
    const double seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // Above 1 is faster than real time: 10 s of audio rendered in 2 s gives 5.
    realTimeFactor = seconds > 0.0 ? ((double) total / sampleRate) / seconds : 0.0;
    outputPeak = result.getMagnitude (0, result.getNumSamples());
    processor->releaseResources();

    if (auto e = writeFileAtomically (options.out, [&] (std::unique_ptr<juce::FileOutputStream>& stream)
                                      {
                                          juce::WavAudioFormat wav;
                                          std::unique_ptr<juce::AudioFormatWriter> writer (
                                              wav.createWriterFor (stream.get(), sampleRate, (unsigned int) outChannels, 32, {}, 0));
                                          // Without a writer the stream still belongs to the
                                          // caller, so it is released only after this check.
                                          if (writer == nullptr)
                                              return false;
                                          stream.release(); // the writer owns and closes it
                                          const bool ok = writer->writeFromAudioSampleBuffer (result, 0, result.getNumSamples());
                                          // Destroying the writer completes and closes the file,
                                          // which must happen before it is moved over the target.
                                          writer.reset();
                                          return ok;
                                      });
        e.isNotEmpty())
        return e;

    // Saved after the render, so the state includes the values automation left behind. The WAV
    // file is already in place if this step fails.
    if (options.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor->getStateInformation (state);
        if (auto e = writeFileAtomically (options.stateOut, [&] (std::unique_ptr<juce::FileOutputStream>& s) { return s->write (state.getData(), state.getSize()); });
            e.isNotEmpty())
            return e;
    }
    return {};
}
