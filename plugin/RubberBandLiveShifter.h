#pragma once

// The pitch and formant shifter the processor drives: fixed 512-sample blocks in
// and out, and one start delay for the object's life. It has the interface of the
// live shifter that Rubber Band 4 ships, but is the project's own, built on the
// library's real-time stretcher, and is used with every library version: Rubber
// Band 4's own live shifter has a delay that depends on the pitch it was set to
// (between 44 and 108 ms at 48 kHz over two octaves either way) and preserves the
// formants only in its formant-preserving mode, which a fixed latency and the
// formant knob cannot live with. It lives in this project's namespace so that it
// never collides with the library's class of the same name.

#include <cstddef>
#include <memory>

namespace zorvel
{

/** Real-time pitch and formant shifter with a fixed block of 512 samples per
    channel: every shift() consumes and returns exactly one block, and once the
    first blocks are through, the output trails the input by getStartDelay()
    samples, whatever the pitch and formant scales do over time.

    Built on RubberBandStretcher (R3 engine, short window, real-time mode) used as
    a time stretcher only, between two resamplers (ShiftPipeline), whose sample
    counts tell after every block where the content now entering will come out.
    The output queue is read a variable distance behind its write end: when that
    place moves (the stretcher's delay depends on the ratio), the distance follows,
    with a 5 ms crossfade where the output at the new ratio begins, so the queue
    pads or drops what the difference asks and never runs dry.

    What the counts cannot tell is where a click's energy comes out relative to
    the stretcher's frames: its transient handling moves it by up to 4 ms, by an
    amount that depends on the ratio and the sample rate and jumps at some ratios.
    The first shifter made for a rate in a process measures that at 16 pitches,
    and between neighbours that differ by more than a millisecond at more, on up
    to four threads (about 0.3-0.5 s at 48 kHz, 0.6-1 s at 96 kHz), and
    interpolates between them.

    Thread rules: construct, destroy and reset off the audio thread; the setters
    and shift() belong to one thread (the audio thread). shift() neither allocates
    nor locks. */
class RubberBandLiveShifter
{
public:
    /** Option flags, OR-ed into Options. */
    enum Option
    {
        OptionWindowShort       = 0x00000000,
        OptionWindowMedium      = 0x00100000,
        OptionFormantShifted    = 0x00000000,
        OptionFormantPreserved  = 0x01000000,
        OptionChannelsApart     = 0x00000000,
        OptionChannelsTogether  = 0x10000000
    };

    /** A bitwise OR of Option values. */
    typedef int Options;

    /** Named option sets. */
    enum PresetOption
    {
        DefaultOptions = 0x00000000
    };

    /** Creates a shifter for a sample rate in hertz (clamped to 8000..192000,
        the range the engine supports) and a number of channels (at least 1). */
    RubberBandLiveShifter (size_t sampleRate, size_t channels, Options options = DefaultOptions);

    /** Releases the engine and the queue. */
    ~RubberBandLiveShifter();

    /** Clears all internal state; the next shift() starts again from silence. */
    void reset();

    /** Frequency ratio of the pitch shift (2.0 = one octave up); clamped to
        0.25..4, non-positive or non-finite values are ignored. Takes effect at
        the next shift(). */
    void setPitchScale (double scale);

    /** Frequency ratio of the formant envelope relative to the pitch-shifted
        signal (1.0: the envelope moves with the pitch); 0.0 selects the automatic
        value of the formant option. Non-finite or negative values are ignored. */
    void setFormantScale (double scale);

    /** The last pitch scale set. */
    double getPitchScale() const;

    /** The last formant scale set. */
    double getFormantScale() const;

    /** OptionFormantShifted or OptionFormantPreserved; other bits are ignored. */
    void setFormantOption (Options options);

    /** Samples by which the output trails the input; fixed for the object's life. */
    size_t getStartDelay() const;

    /** Channels given to the constructor. */
    size_t getChannelCount() const;

    /** Samples per channel consumed and returned by every shift(): 512. */
    size_t getBlockSize() const;

    /** Shifts one block: reads getBlockSize() samples from each of
        getChannelCount() input channels and writes as many to each output channel. */
    void shift (const float* const* input, float* const* output);

    /** Blocks in which the queue lacked samples and silence was written (0 in normal use). */
    size_t getUnderrunCount() const;

    /** Blocks in which the read distance could not reach its target because the
        queue did not hold enough samples yet (0 in normal use). */
    size_t getShortfallCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    RubberBandLiveShifter (const RubberBandLiveShifter&) = delete;
    RubberBandLiveShifter& operator= (const RubberBandLiveShifter&) = delete;
};

} // namespace zorvel
