/*
 * Exercises how the processor saves its state to a binary blob and restores it. Blobs come from a
 * live processor or are built by hand, go in through setStateInformation, and the outcome is read
 * back from the parameters, from the MIDI mappings or as a newly saved blob. Since saving an
 * unchanged processor twice gives identical bytes, whole blobs can be compared to prove that
 * nothing moved. The last test goes one step further and looks at the values held by the voice,
 * the filters and the effects.
 */
#include "dsp/SynthVoice.h"
#include "dsp/SynthWaveform.h"
#include "plugin/PluginProcessor.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock saveState (ZQZorvelAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Cuts the XML out of a blob: 4 magic bytes and 4 length bytes lie before it and one zero byte
// after it, hence the offset of 8 and the 9 taken off the size. A 109-byte blob gives 100 bytes of
// text. The block must hold at least 9 bytes.
juce::String xmlText (const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

// Builds a blob by hand. The length field is a separate argument, not taken from the text, so that
// a test can make the two disagree.
juce::MemoryBlock wrap (const juce::String& text, int lengthField)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (lengthField);
    // getNumBytesAsUTF8 leaves out the terminator, so the closing zero byte is written on its own
    // afterwards.
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// Reads a value in the parameter's own units, such as Hz or dB, not in the 0 to 1 form. The id
// must exist, since the pointer is used without a check.
float plain (ZQZorvelAudioProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }

void setPlain (ZQZorvelAudioProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter (id);
    // setValueNotifyingHost takes the 0 to 1 form, so the plain value goes through the parameter's
    // own range first.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Sets learn state 2 with a given controller, as the timer does after a catch.
void learn (ZQZorvelAudioProcessor& p, int cc, int channel, const juce::String& paramID)
{
    auto& m = p.midiLearnManager;
    // Learning has to be on before the controller event is processed, and the timer callback has
    // to follow the event, because only then is the state 2 that the mapping step starts from.
    m.startLearning();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, 1), 0);
    m.processMidi (midi);
    m.runTimerCallbackNow();
    // A fatal assertion in a helper leaves only the helper. If the state is not 2, no mapping is
    // made, yet the calling test runs on.
    ASSERT_EQ (m.learnState, 2);
    m.mapLearnedController (paramID);
}
} // namespace

TEST (PluginState, BlobLayoutIsMagicLengthSingleLineXmlAndZero)
{
    ZQZorvelAudioProcessor p;
    const auto block = saveState (p);
    // Fatal on purpose: with fewer than 9 bytes the unsigned subtraction below would wrap round to
    // a huge number and the byte reads would leave the block.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length is stored with its low byte first, whatever the machine, and counts the XML
    // alone, without the 8 bytes before it and the zero after it.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const auto text = xmlText (block);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS"));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_TRUE (text.endsWith ("<MIDI_MAPPINGS/></PARAMETERS>"));

    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // The mappings element comes last even when it is empty, so the other 31 children take up the
    // indices 0 to 30.
    EXPECT_EQ (xml->getNumChildElements(), 32);
    EXPECT_EQ (xml->getChildElement (31)->getTagName(), "MIDI_MAPPINGS");

    EXPECT_EQ (saveState (p), block) << "saving twice gives identical bytes";
}

TEST (PluginState, RoundTripOfEveryParameterAndMapping)
{
    ZQZorvelAudioProcessor a;
    // The fixed seed gives the same values in each run, so a failure can be repeated.
    juce::Random random (7);
    for (auto* param : a.getParameters())
        param->setValueNotifyingHost (random.nextFloat());
    // The three mappings differ in controller, channel and target, and take in both ends of the
    // channel range, 1 and 16. Their order matters too, as the checks below go by index.
    learn (a, 7, 1, "eqMix");
    learn (a, 10, 2, "colorMix");
    learn (a, 120, 16, "pitch");

    const auto block = saveState (a);
    ZQZorvelAudioProcessor b;
    b.setStateInformation (block.getData(), (int) block.getSize());

    // Compares the 0 to 1 values, which covers each parameter whatever its range.
    for (int i = 0; i < a.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ (a.getParameters()[i]->getValue(), b.getParameters()[i]->getValue()) << i;

    const auto mappings = b.midiLearnManager.getMappings();
    ASSERT_EQ (mappings.size(), 3u);
    EXPECT_EQ (mappings[0].cc, 7);
    EXPECT_EQ (mappings[0].channel, 1);
    EXPECT_EQ (mappings[0].paramID, "eqMix");
    EXPECT_EQ (mappings[2].cc, 120);
    EXPECT_EQ (mappings[2].channel, 16);
    EXPECT_EQ (mappings[2].paramID, "pitch");
    // Saving the restored processor must give the original bytes. This also covers the second
    // mapping, which has no checks of its own above.
    EXPECT_EQ (saveState (b), block);
}

// The framework's tree restore gives a parameter without a "PARAM" element its
// default, as a state written by an older version would expect.
TEST (PluginState, MissingParamElementsTakeTheirDefaults)
{
    ZQZorvelAudioProcessor p;
    // Both values are moved off their defaults first; otherwise a restore that left eqGain alone
    // would look the same as one that reset it to 0.
    setPlain (p, "eqGain", 6.0f);
    setPlain (p, "pitch", 3.0f);
    const auto text = "<PARAMETERS><PARAM id=\"pitch\" value=\"-5\"/></PARAMETERS>";
    const auto block = wrap (text, (int) strlen (text));
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (plain (p, "pitch"), -5.0f);
    EXPECT_FLOAT_EQ (plain (p, "eqGain"), 0.0f);
    // Not set anywhere in this test, so 800 is simply the default coming through the restore.
    EXPECT_FLOAT_EQ (plain (p, "eqLopassFreq"), 800.0f);
    EXPECT_TRUE (p.midiLearnManager.getMappings().empty());
}

// A blob is taken whole or not at all. Many of the bad blobs carry eqGain -3 while the processor
// holds 6, so even a partly applied one shows up in the saved bytes. The learned mapping is there
// to show that mappings survive as well.
TEST (PluginState, BadBlobsChangeNothing)
{
    ZQZorvelAudioProcessor p;
    learn (p, 7, 1, "eqMix");
    setPlain (p, "eqGain", 6.0f);
    const auto before = saveState (p);

    const juce::String good = "<PARAMETERS><PARAM id=\"eqGain\" value=\"-3\"/></PARAMETERS>";
    std::vector<std::pair<const char*, juce::MemoryBlock>> bad;
    // Just the header, with no text and no closing zero, although its length field says 16. The
    // size is passed explicitly because the literal holds zero bytes.
    bad.push_back ({ "8 bytes", juce::MemoryBlock ("VC2!\x10\0\0\0", 8) });
    bad.push_back ({ "zero length", wrap (good, 0) });
    // With the top bit set the field reads as -2147483632 when taken as a signed number.
    bad.push_back ({ "negative length", wrap (good, (int) 0x80000010) });
    // Everything but the first byte is valid here, so only the check of the magic can turn this
    // blob down.
    bad.push_back ({ "other magic", [&] { auto b = wrap (good, good.length()); static_cast<char*> (b.getData())[0] = 'X'; return b; }() });
    bad.push_back ({ "not XML", wrap ("this is not xml", 15) });
    bad.push_back ({ "wrong root", wrap ("<PRESET><PARAM id=\"eqGain\" value=\"-3\"/></PRESET>", 48) });
    bad.push_back ({ "empty text", wrap ("", 5) });
    // The eqGain element before the instruction is well formed, so this shows that text is not
    // applied up to the point where it goes wrong.
    const juce::String instruction = "<PARAMETERS><PARAM id=\"eqGain\" value=\"-3\"/><?x?> y</PARAMETERS>";
    bad.push_back ({ "processing instruction inside the root", wrap (instruction, instruction.length()) });
    // Holds a bare ampersand and a character number without digits.
    const juce::String reference = "<PARAMETERS><PARAM id=\"eqGain\" value=\"-3\"/>&<S>&#x;</PARAMETERS>";
    bad.push_back ({ "reference the framework does not write", wrap (reference, reference.length()) });
    // Here the value would have to come from an entity declared in the document type.
    const juce::String doctype = "<!DOCTYPE P [<!ENTITY a \"-3\">]><PARAMETERS><PARAM id=\"eqGain\" value=\"&a;\"/></PARAMETERS>";
    bad.push_back ({ "document type", wrap (doctype, doctype.length()) });
    bad.push_back ({ "invalid UTF-8", []
                     {
                         // Raw bytes: a juce::String would re-encode them as valid UTF-8.
                         const std::string text = "<PARAMETERS><PARAM id=\"eqGain\" value=\"-3\"/><MAP x=\"\xff\xff\xff\xff\xff\x02\"/></PARAMETERS>";
                         juce::MemoryOutputStream out;
                         out.write ("VC2!", 4);
                         out.writeInt ((int) text.size());
                         out.write (text.data(), text.size());
                         out.writeByte (0);
                         return out.getMemoryBlock();
                     }() });

    // One processor goes through all the blobs and is not reset between them, so if one blob does
    // change it, the cases after it fail too. The first name reported is the one to look at.
    for (auto& [what, block] : bad)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_EQ (saveState (p), before) << what;
    }
    // A null pointer with a size above zero: the size alone must not lead to a read.
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (saveState (p), before);
}

// Covers what a restore tolerates. The root's case does not matter, a length beyond the end of the
// data is accepted, values that are not finite leave the parameter as it was, and values out of
// range are limited.
TEST (PluginState, LowerCaseRootLongLengthAndNonFiniteValues)
{
    ZQZorvelAudioProcessor p;
    // These three start away from their defaults, so that a kept value can be told from a reset
    // one.
    setPlain (p, "eqGain", 6.0f);
    setPlain (p, "colorMix", 0.25f);
    setPlain (p, "colorGain", 3.0f);
    const juce::String text = "<parameters><PARAM id=\"pitch\" value=\"7\"/><PARAM id=\"eqGain\" value=\"nan\"/>"
                              "<PARAM id=\"formant\" value=\"inf\"/><PARAM id=\"eqMix\" value=\"99\"/>"
                              // the framework's own number reading overflows on such an exponent, and
                              // of repeated attributes the first is the one that counts
                              "<PARAM id=\"colorMix\" value=\"0.5E5555555555555555\" value=\"0.75\"/>"
                              "<OTHER id=\"colorGain\" value=\"-1e99999999999\"/>"
                              "<PARAM id=\"eqBellFreq\" value=\"&#x32;0&#48;0\"/></parameters>";
    // The field claims a million bytes for a text of a few hundred, and the text is still read.
    const auto block = wrap (text, 1000000);
    p.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (plain (p, "pitch"), 7.0f);
    EXPECT_FLOAT_EQ (plain (p, "eqGain"), 6.0f);
    EXPECT_FLOAT_EQ (plain (p, "formant"), 0.0f);
    // 99 is finite but above the range, so it is limited to 1 and not dropped like the infinity
    // before it.
    EXPECT_FLOAT_EQ (plain (p, "eqMix"), 1.0f);
    // Had the second of the two value attributes counted, this would read 0.75.
    EXPECT_FLOAT_EQ (plain (p, "colorMix"), 0.25f) << "a value beyond a double keeps the old value";
    EXPECT_FLOAT_EQ (plain (p, "colorGain"), 3.0f) << "the framework reads any child with a parameter's id";
    // The two character numbers stand for the digits 2 and 0, so the text reads 2000.
    EXPECT_FLOAT_EQ (plain (p, "eqBellFreq"), 2000.0f) << "character numbers are read";
    for (auto* param : p.getParameters())
        EXPECT_TRUE (std::isfinite (param->getValue()));
}

// Restoring keeps the mappings just as they were read, usable or not, and whether one may drive a
// parameter is settled only when a controller arrives. A mapping to an unknown parameter therefore
// outlives a load and a save.
TEST (PluginState, UnusableRestoredMappingsStayButDriveNothing)
{
    ZQZorvelAudioProcessor p;
    const juce::String text = "<PARAMETERS><MIDI_MAPPINGS>"
                              "<MAP cc=\"7\" ch=\"0\" param=\"eqMix\"/><MAP cc=\"128\" ch=\"1\" param=\"eqMix\"/>"
                              "<MAP cc=\"5\" ch=\"1\" param=\"noSuchParam\"/><OTHER param=\"eqGain\"/>"
                              "<MAP cc=\"9\" ch=\"3\" param=\"eqMix\"/><MAP cc=\"9\" ch=\"3\" param=\"colorMix\"/>"
                              "<MAP cc=\"-2147483648\" ch=\"99999999999\" param=\"eqMix\"/>"
                              "</MIDI_MAPPINGS></PARAMETERS>";
    const auto block = wrap (text, text.length());
    p.setStateInformation (block.getData(), (int) block.getSize());

    const auto mappings = p.midiLearnManager.getMappings();
    // All seven children count, including the one with another tag name. Dropping any would shift
    // the indices used below.
    ASSERT_EQ (mappings.size(), 7u);
    // The fourth entry has neither cc nor ch, and both then read as -1.
    EXPECT_EQ (mappings[3].cc, -1);
    EXPECT_EQ (mappings[3].channel, -1);
    // The smallest int still fits and is kept as it is, while 99999999999 does not fit and reads
    // as -1.
    EXPECT_EQ (mappings[6].cc, std::numeric_limits<int>::min());
    EXPECT_EQ (mappings[6].channel, -1);

    juce::MidiBuffer midi;
    // The first three events come close to an unusable mapping: channel 1 against channel 0, a
    // parameter that does not exist, and controller 127 against 128. Only channel 3 with
    // controller 9 has usable mappings, and it has two.
    for (auto [ch, cc] : { std::pair { 1, 7 }, { 1, 5 }, { 1, 127 }, { 3, 9 } })
        midi.addEvent (juce::MidiMessage::controllerEvent (ch, cc, 127), 0);
    p.midiLearnManager.processMidi (midi);
    p.midiLearnManager.runTimerCallbackNow();
    // Still 0 although four mappings name eqMix: three are unusable and the fourth gives way to
    // the later one for colorMix.
    EXPECT_FLOAT_EQ (plain (p, "eqMix"), 0.0f);
    EXPECT_FLOAT_EQ (plain (p, "colorMix"), 1.0f) << "the later of two mappings for one controller wins";

    const auto saved = xmlText (saveState (p));
    EXPECT_TRUE (saved.contains ("<MAP cc=\"5\" ch=\"1\" param=\"noSuchParam\"/>"));
}

// While the processor is not prepared (before its first preparation, or after a release) no
// parameter change reaches the units, so the restore itself must hand the restored values on.
TEST (PluginState, RestoredValuesReachTheUnitsWhilePreparedOrNot)
{
    // Declared ahead of the processors, so it is still there when they are destroyed.
    TemporaryHome home;
    const std::pair<const char*, float> restored[] = {
        { "waveShape", 0.1f },     { "pitchBend", 12.0f },        { "legato", 1.0f },
        { "glideSpeed", 100.0f },  { "character", 0.7f },         { "micPos", 0.25f },
        { "pitch", 7.0f },         { "formant", -5.0f },          { "eqMix", 0.6f },
        { "eqGain", -4.5f },       { "eqLopassFreq", 1200.0f },   { "eqBellFreq", 2500.0f },
        { "eqHighpassFreq", 300.0f }, { "colorMix", 0.4f },       { "colorGain", 2.5f },
        { "colorType", 2.0f },     { "colorDrive", 0.8f },        { "colorTone", 0.3f },
        { "compressMix", 0.9f },   { "compressGain", -2.0f },     { "compressThreshold", -30.0f },
        { "compressAttack", 25.0f }, { "compressRelease", 400.0f }, { "spaceType", 2.0f },
        { "spaceTail", 3.3f },     { "spaceWidth", 0.2f },
    };
    ZQZorvelAudioProcessor source;
    for (const auto& [id, value] : restored)
        setPlain (source, id, value);
    // One blob from one source serves both passes, so they differ only in what the receiving
    // processor went through beforehand.
    const auto block = saveState (source);

    for (const bool released : { false, true })
    {
        SCOPED_TRACE (released ? "after a release" : "before the first preparation");
        ZQZorvelAudioProcessor p;
        if (released)
        {
            // prepareToPlay does not set the rate that getSampleRate returns; the host does that
            // with this call, so the test does the same first.
            p.setRateAndBufferSizeDetails (48000.0, 512);
            p.prepareToPlay (48000.0, 512);
            p.releaseResources();
        }
        p.setStateInformation (block.getData(), (int) block.getSize());

        const auto value = [&p] (const char* id) { return plain (p, id); };
        // The trip through the 0 to 1 form may round a little, hence the tolerance. From here on
        // the expected values are taken from the parameters and not from the table, which lets the
        // later checks be exact.
        for (const auto& [id, v] : restored)
            ASSERT_NEAR (value (id), v, 1.0e-4f) << id;

        // What units of each kind make of the restored values.
        SibilanceDetector sibilance;
        // For these two kinds of unit the expected numbers are not written out. A fresh unit gets
        // the same setting, and its result must match that of the processor's own unit.
        sibilance.setMicPos (value ("micPos"));
        VowelChangerFormantFilter<float> vowel;
        vowel.setCharacter (value ("character"));

        auto* voice = dynamic_cast<SynthVoice*> (p.synth.getVoice (0));
        ASSERT_NE (voice, nullptr);
        const auto eq = p.vocalEQ.params.read();
        const auto colour = p.colorSaturation.params.read();
        const auto compressor = p.vocalCompressor.params.read();
        // Taken by reference, unlike the three above, because its fields are atomics that are
        // loaded one by one.
        auto& space = p.spaceReverb.params;

        // Each row holds a name, the value found in the unit and the value expected. Integers,
        // flags and floats all fit a double exactly, so one table serves them all with plain
        // equality. A pitch of 7 semitones must give 2 to the power 7/12, about 1.498, and a
        // formant of -5 about 0.749. The glide length uses the processor's own rate, so it holds
        // in both passes.
        const std::pair<const char*, std::pair<double, double>> checks[] = {
            { "voices", { p.synth.getNumVoices(), 1 } },
            { "legato", { voice->isLegatoMode(), 1 } },
            { "waveform", { voice->getWaveIndex(), SynthWaveform::indexForName (SynthWaveform::nameForShape (value ("waveShape"))) } },
            { "bend range", { voice->getPitchBendRange(), value ("pitchBend") } },
            { "glide", { voice->getGlideSamples(), Synth::glideLengthInSamples (p.getSampleRate(), value ("glideSpeed")) } },
            { "talkbox wet gain", { p.talkbox.getWetGain(), 0.5f * 0.3f * 0.3f } },
            { "sibilance threshold", { p.sibilanceDetector.getThreshold(), sibilance.getThreshold() } },
            { "vowel weight 0", { p.vowelFilter.getVowelWeight (0), vowel.getVowelWeight (0) } },
            { "vowel weight 1", { p.vowelFilter.getVowelWeight (1), vowel.getVowelWeight (1) } },
            { "vowel weight 2", { p.vowelFilter.getVowelWeight (2), vowel.getVowelWeight (2) } },
            { "pitch ratio", { p.pitchRatio.load(), std::pow (2.0, value ("pitch") / 12.0) } },
            { "formant ratio", { p.formantRatio.load(), std::pow (2.0, value ("formant") / 12.0) } },
            { "EQ mix", { eq.mix, value ("eqMix") } },
            { "EQ gain", { eq.bellGainDb, value ("eqGain") } },
            { "EQ low-pass", { eq.lopassHz, value ("eqLopassFreq") } },
            { "EQ bell", { eq.bellHz, value ("eqBellFreq") } },
            { "EQ high-pass", { eq.highpassHz, value ("eqHighpassFreq") } },
            { "colour mix", { colour.mix, value ("colorMix") } },
            { "colour gain", { colour.gainDb, value ("colorGain") } },
            { "colour type", { colour.type, (int) value ("colorType") } },
            { "colour drive", { colour.drive, value ("colorDrive") } },
            { "colour tone", { colour.tone, value ("colorTone") } },
            { "compressor mix", { compressor.mix, value ("compressMix") } },
            { "compressor gain", { compressor.gainDb, value ("compressGain") } },
            { "compressor threshold", { compressor.thresholdDb, value ("compressThreshold") } },
            { "compressor attack", { compressor.attackMs, value ("compressAttack") } },
            { "compressor release", { compressor.releaseMs, value ("compressRelease") } },
            { "space type", { space.type.load(), (int) value ("spaceType") } },
            { "space tail", { space.tail.load(), value ("spaceTail") } },
            { "space width", { space.width.load(), value ("spaceWidth") } },
        };
        for (const auto& [what, pair] : checks)
            EXPECT_EQ (pair.first, pair.second) << what;
    }
}
