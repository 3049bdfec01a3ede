ardour {
    ["type"]    = "dsp",
    name        = "Zorvel Host Test Recorder",
    category    = "Utility",
    license     = "MIT",
    author      = "ZQ Audio",
    description = [[Host test sink: passes its two inputs through and, while the transport rolls, copies them into its shared memory at the transport position. Layout of the shared memory (floats): [0] capacity in samples per channel, [1] lowest position written (-1 before the first), [2] end of the highest span written, [3] number of cycles that wrote, then channel 1, then channel 2, each of the capacity.]]
}

-- Sits first on the master bus, so it hears the mix as an export of the master
-- would, and lets the session script write the take to a file after the
-- transport has stopped. Ardour's own export (run_export) is not used: on its
-- headless dummy backend it corrupts Ardour's heap now and then, with or
-- without any plug-in in the session.
--
-- A sample is stored at the transport position of the cycle that carries it:
-- with the feeder playing ahead by the track's latency, a host that lines the
-- track up puts the sound of position T there.

local header = 4

function dsp_ioconfig ()
    return { { audio_in = 2, audio_out = 2 } }
end

function dsp_init (rate)
    -- A zero capacity until the session script sizes the memory (it is not
    -- zeroed when allocated).
    local mem = self:shmem ()
    mem:allocate (header)
    mem:clear ()
end

function dsp_run (ins, outs, n_samples)
    for c = 1, #outs do
        if ins[c] ~= outs[c] then
            ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
        end
    end
    -- The session script resizes the memory while the transport stands.
    if not Session:transport_rolling () then return end

    local mem = self:shmem ()
    local h = mem:to_float (0):array ()
    local capacity = math.floor (h[1])
    local pos = Session:transport_sample ()
    local first = math.max (0, -pos)
    local last = math.min (n_samples, capacity - pos)
    if capacity <= 0 or last <= first then return end

    for c = 1, 2 do
        ARDOUR.DSP.copy_vector (mem:to_float (header + (c - 1) * capacity + pos + first),
                                ins[c]:offset (first), last - first)
    end
    if h[2] < 0 or pos + first < h[2] then h[2] = pos + first end
    if pos + last > h[3] then h[3] = pos + last end
    h[4] = h[4] + 1
end
