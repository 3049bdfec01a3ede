ardour {
    ["type"]    = "dsp",
    name        = "Zorvel Host Test Feeder",
    category    = "Utility",
    license     = "MIT",
    author      = "ZQ Audio",
    description = [[Host test source: plays a voice and MIDI events held in its shared memory at the transport position plus a read-ahead. Layout of the shared memory (floats): [0] voice length in samples, [1] number of events, [2] read-ahead in samples, then the voice samples, then four floats per event (sample, status, data 1, data 2) in time order.]]
}

-- Sits before the plug-in under test on a MIDI track: two audio outputs (the
-- voice on both, as a stereo voice track would give it) and one MIDI output
-- (the notes); the track's own MIDI input is dropped. The runner also installs
-- a copy with one audio output (a mono voice track) under the name
-- "Zorvel Host Test Feeder (mono)".
--
-- Ardour lines a track up with its latency by reading the track's regions
-- ahead of the transport by the latency after the disk reader, so that the
-- sound of transport position T leaves the track at T. A source that plays at
-- the transport position itself is live input to Ardour, and the plug-in's
-- latency then stays in the output. The feeder stands in for the disk reader:
-- it plays at the transport position plus the read-ahead in its header, which
-- the session script sets to the latency Ardour gives the track.

function dsp_ioconfig ()
    return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 2 } }
end

local next_event = 1
local last_pos = -1

function dsp_init (rate)
    -- An empty header until the session script fills the memory (it is not
    -- zeroed when allocated).
    local mem = self:shmem ()
    mem:allocate (3)
    mem:clear ()
end

function dsp_run (_, outs, n_samples)
    local out = outs[1]:array ()
    local out2 = outs[2] and outs[2]:array () or {}
    -- The session script replaces the memory while the transport stands, so
    -- it is read only while it rolls.
    if not Session:transport_rolling () then
        for i = 1, n_samples do out[i] = 0; out2[i] = 0 end
        return
    end
    local mem = self:shmem ()
    local header = mem:to_float (0):array ()
    local voice_len = math.floor (header[1])
    local n_events = math.floor (header[2])
    local pos = Session:transport_sample () + math.floor (header[3])
    if voice_len <= 0 then
        for i = 1, n_samples do out[i] = 0; out2[i] = 0 end
        return
    end

    local voice = mem:to_float (3):array ()
    for i = 1, n_samples do
        local s = pos + i - 1
        if s >= 0 and s < voice_len then
            out[i] = voice[s + 1]
        else
            out[i] = 0
        end
        out2[i] = out[i]
    end

    -- Events in [pos, pos + n_samples); a jump of the transport starts the search again.
    if pos ~= last_pos then
        next_event = 1
    end
    local ev = mem:to_float (3 + voice_len):array ()
    local cnt = 1
    while next_event <= n_events do
        local base = (next_event - 1) * 4
        local t = math.floor (ev[base + 1])
        if t >= pos + n_samples then break end
        if t >= pos then
            local status = math.floor (ev[base + 2])
            midiout[cnt] = { time = t - pos + 1, data = { status, math.floor (ev[base + 3]), math.floor (ev[base + 4]) } }
            cnt = cnt + 1
        end
        next_event = next_event + 1
    end
    last_pos = pos + n_samples
end
