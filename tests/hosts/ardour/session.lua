-- Headless Ardour session for the host checks (run by ardour7-lua).
--
-- Environment:
--   ZH_FORMAT   VST3 or LV2
--   ZH_PLUGIN   the plug-in's name (VST3) or URI (LV2)
--   ZH_DIR      session folder; ZH_NAME its name
--   ZH_MODE     "create": new session, MIDI track with the feeder and the
--               plug-in, the recorder on the master bus, non-default parameter
--               values, a take, save;
--               "reload": open the saved session, a take again, list values
--   ZH_VOICE    raw little-endian float32 voice samples at 48 kHz
--   ZH_EVENTS   "SAMPLE STATUS DATA1 DATA2" lines
--   ZH_SET      "KEY=VALUE;..." values to set, in Ardour's own units (VST3:
--               title, normalised 0..1; LV2: property ID, the parameter's range)
--   ZH_OUT      the WAV to write the master bus's take to (two channels,
--               32-bit float); ZH_SECONDS its length from the session start
--   ZH_FEEDER   the feeder DSP script's name (stereo or mono voice)
--
-- The take is played in real time on the dummy backend (at its "10x Speed",
-- faster than the clock) and captured by a recorder DSP script on the master
-- bus. Ardour's export (run_export) is not used: on the headless dummy backend
-- Ardour 7.3 corrupts its own heap in about one export in four, plug-in or not.
--
-- Prints lines the runner parses:
--   param<TAB>INDEX<TAB>KEY<TAB>LABEL<TAB>VALUE   every plug-in parameter the host shows
--   latency PLUGIN ROUTE       the plug-in's and the track's latency in samples
--   read-ahead N               how far ahead of the transport the feeder played
--   recorded N frames from M cycles to PATH
-- and "error: ..." on anything unexpected (exit status 1).

local function env (name)
    local v = os.getenv (name)
    assert (v and v ~= "", "error: " .. name .. " is not set")
    return v
end

local format = env ("ZH_FORMAT")
local plugin_name = env ("ZH_PLUGIN")
local dir, name, mode = env ("ZH_DIR"), env ("ZH_NAME"), env ("ZH_MODE")
local feeder_name = env ("ZH_FEEDER")
local recorder_name = "Zorvel Host Test Recorder"
local rate = 48000

local function fail (message)
    print ("error: " .. message)
    os.exit (1)
end

-- The plug-in's host-visible parameters: the automation controls Ardour made
-- for it, without the LV2 designation ports Ardour keeps to itself ("hidden").
-- key: the VST3 parameter's title, or the LV2 property's ID (the end of its URI).
local function plugin_controls (proc)
    local a = proc:to_insert ():to_automatable ()
    local controls = {}
    local uri_prefix = "property-" .. plugin_name .. ":"
    for _, param in ipairs (a:all_automatable_params ():table ()) do
        local ac = a:automation_control (param, false)
        if ac and not ac:isnil () and ac:name () ~= "hidden" then
            local key = ac:name ()
            if key:sub (1, #uri_prefix) == uri_prefix then
                key = key:sub (#uri_prefix + 1)
            end
            controls[#controls + 1] = { key = key, label = ac:desc ().label, ac = ac }
        end
    end
    return controls
end

local function find_plugin (route)
    local i = 0
    while true do
        local proc = route:nth_plugin (i)
        if proc:isnil () then return nil end
        if proc:display_name ():find ("Zorvel Daviru Talkbox Revuduvi", 1, true) and proc:to_insert ():plugin (0):get_info ().type ~= ARDOUR.PluginType.Lua then
            return proc
        end
        i = i + 1
    end
end

local function find_named (route, display_name)
    local i = 0
    while true do
        local proc = route:nth_plugin (i)
        if proc:isnil () then return nil end
        if proc:display_name () == display_name then return proc end
        i = i + 1
    end
end

-- Polls until ready() holds, for at most the given wall-clock seconds.
local function wait_for (seconds, ready)
    local deadline = os.time () + seconds
    while not ready () do
        if os.time () > deadline then return false end
        ARDOUR.LuaAPI.usleep (10000)
    end
    return true
end

local function write_wav (path, channels, frames)
    local f = io.open (path, "wb")
    if not f then fail ("cannot write " .. path) end
    local data_bytes = frames * 2 * 4
    f:write ("RIFF", string.pack ("<I4", 36 + data_bytes), "WAVEfmt ",
             string.pack ("<I4I2I2I4I4I2I2", 16, 3, 2, rate, rate * 8, 8, 32), "data", string.pack ("<I4", data_bytes))
    local left, right = channels[1], channels[2]
    local chunk = {}
    for i = 1, frames do
        chunk[#chunk + 1] = string.pack ("<ff", left[i], right[i])
        if #chunk == 4096 then
            f:write (table.concat (chunk))
            chunk = {}
        end
    end
    f:write (table.concat (chunk))
    f:close ()
end

-- Everything that holds Ardour's objects lives in here, so that no Lua reference
-- to a route, track or processor is left for the garbage collector to release
-- after close_session () (Ardour then reads freed memory).
local function run (session)
    local track, feeder, plugin
    if mode == "create" then
        local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                               ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                               false, ARDOUR.PluginInfo (), nil, nil, 1, "Talkbox",
                                               ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        track = tracks:front ()
        tracks = nil
        if not track or track:isnil () then fail ("cannot make a MIDI track") end

        plugin = ARDOUR.LuaAPI.new_plugin (session, plugin_name,
                                           format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2, "")
        if plugin:isnil () then fail ("Ardour cannot load the " .. format .. " plug-in " .. plugin_name) end
        feeder = ARDOUR.LuaAPI.new_luaproc (session, feeder_name)
        if feeder:isnil () then fail ("cannot load the feeder DSP script") end
        if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot add the plug-in to the track") end
        if track:add_processor_by_index (feeder, 0, nil, true) ~= 0 then fail ("cannot add the feeder to the track") end

        local recorder = ARDOUR.LuaAPI.new_luaproc (session, recorder_name)
        if recorder:isnil () then fail ("cannot load the recorder DSP script") end
        if session:master_out ():add_processor_by_index (recorder, 0, nil, true) ~= 0 then fail ("cannot add the recorder to the master bus") end
        recorder = nil

        -- Values to store in the session.
        local set = os.getenv ("ZH_SET") or ""
        local controls = plugin_controls (plugin)
        for item in set:gmatch ("[^;]+") do
            local key, value = item:match ("^(.-)=(.*)$")
            local found = false
            for _, c in ipairs (controls) do
                if c.key == key then
                    c.ac:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
                    found = true
                end
            end
            if not found then fail ("no parameter named " .. key) end
        end
        controls = nil
    else
        local route = session:route_by_name ("Talkbox")
        if route:isnil () then fail ("the reloaded session has no Talkbox track") end
        track = route:to_track ()
        route = nil
        if not track or track:isnil () then fail ("the reloaded session has no Talkbox track") end
        plugin = find_plugin (track)
        if not plugin then fail ("the reloaded session's track has no " .. format .. " plug-in") end
        feeder = find_named (track, feeder_name)
        if not feeder then fail ("the reloaded session's track has no feeder") end
    end
    local recorder = find_named (session:master_out (), recorder_name)
    if not recorder then fail ("the master bus has no recorder") end

    feeder:activate ()
    plugin:activate ()
    recorder:activate ()
    ARDOUR.LuaAPI.usleep (100000)
    if not feeder:active () or not plugin:active () or not recorder:active () then
        fail ("Ardour left the feeder, the plug-in or the recorder inactive")
    end

    -- The voice and the notes go into the feeder's shared memory (not saved with
    -- the session, so both modes load them).
    local voice_file = io.open (env ("ZH_VOICE"), "rb")
    if not voice_file then fail ("cannot read " .. env ("ZH_VOICE")) end
    local bytes = voice_file:read ("a")
    voice_file:close ()
    local voice_len = #bytes // 4
    local events = {}
    for line in io.lines (env ("ZH_EVENTS")) do
        local t, s, d1, d2 = line:match ("^(%d+) (%d+) (%d+) (%d+)")
        if t then events[#events + 1] = { tonumber (t), tonumber (s), tonumber (d1), tonumber (d2) } end
    end
    -- The feeder plays ahead of the transport by the track's latency, as Ardour's
    -- disk reader reads a track's regions (see the feeder's notes). The figure is
    -- Ardour's own, taken from the route (the session's copy: Track objects
    -- handed out by new_midi_track crash Ardour 7.3's Lua binding of
    -- signal_latency).
    local read_ahead = session:route_by_name ("Talkbox"):signal_latency ()
    local shmem = feeder:to_insert ():plugin (0):to_luaproc ():shmem ()
    local total = 3 + voice_len + 4 * #events
    shmem:allocate (total)
    local values = {}
    values[1] = voice_len
    values[2] = #events
    values[3] = read_ahead
    for i = 0, voice_len - 1 do
        values[4 + i] = string.unpack ("<f", bytes, 4 * i + 1)
    end
    for i, e in ipairs (events) do
        for k = 1, 4 do values[3 + voice_len + (i - 1) * 4 + k] = e[k] end
    end
    shmem:to_float (0):set_table (values, total)
    shmem, bytes, values = nil, nil, nil
    collectgarbage ()

    -- The take: from the session's start, the voice and its tail through the
    -- master bus, into the recorder's memory (layout in the recorder's notes).
    local length = math.floor (tonumber (env ("ZH_SECONDS")) * rate)
    local take = recorder:to_insert ():plugin (0):to_luaproc ():shmem ()
    take:allocate (4 + 2 * length)
    take:clear ()
    take:to_float (0):set_table ({ length, -1, 0, 0 }, 4)
    session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    if not wait_for (10, function () return not session:transport_rolling () and session:transport_sample () == 0 end) then
        fail ("the transport did not go to the session's start")
    end
    ARDOUR.LuaAPI.usleep (100000)
    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    local header = take:to_float (0):array ()
    if not wait_for (30 + length // rate, function () return header[3] >= length end) then
        fail ("the take stopped at " .. header[3] .. " of " .. length .. " samples")
    end
    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    if not wait_for (10, function () return not session:transport_rolling () end) then
        fail ("the transport did not stop")
    end
    ARDOUR.LuaAPI.usleep (100000)
    if header[2] ~= 0 then fail ("the take starts at " .. header[2] .. ", not at the session's start") end
    local channels = { take:to_float (4):get_table (length), take:to_float (4 + length):get_table (length) }
    local cycles = header[4]
    header, take = nil, nil
    write_wav (env ("ZH_OUT"), channels, length)
    channels = nil
    print (string.format ("recorded %d frames from %d cycles to %s", length, cycles, env ("ZH_OUT")))
    print ("read-ahead " .. read_ahead)

    -- What the host sees of the plug-in, after it has run (an LV2 plug-in reports
    -- its parameter values to the host while it runs).
    local route = session:route_by_name ("Talkbox")
    print ("latency " .. plugin:signal_latency () .. " " .. route:signal_latency ())
    route = nil
    for i, c in ipairs (plugin_controls (plugin)) do
        print (string.format ("param\t%d\t%s\t%s\t%.9g", i - 1, c.key, c.label, c.ac:get_value ()))
    end
    track, feeder, plugin, recorder = nil, nil, nil, nil

    if mode == "create" then
        if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("cannot save the session") end
        print ("saved " .. dir)
    end
end

-- The dummy backend runs its cycles ten times faster than the clock; the
-- backend's handle is let go before a session exists.
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () or backend:set_driver ("10x Speed") ~= 0 then fail ("cannot start the dummy backend at 10x speed") end
backend = nil
collectgarbage ()

local session
if mode == "create" then
    session = create_session (dir, name, rate)
else
    session = load_session (dir, name)
end
if not session then fail ("cannot " .. mode .. " the session " .. dir) end
run (session)
session = nil
collectgarbage ()
collectgarbage ()
close_session ()
