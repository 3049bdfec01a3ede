-- Headless Ardour session for the host checks (run by ardour7-lua).
--
-- Environment:
--   ZH_FORMAT   VST3 or LV2
--   ZH_PLUGIN   the plug-in's name (VST3) or URI (LV2)
--   ZH_DIR      session folder; ZH_NAME its name
--   ZH_MODE     "create": new session, MIDI track with the feeder and the
--               plug-in, non-default parameter values, export, save;
--               "reload": open the saved session, export again, list values
--   ZH_VOICE    raw little-endian float32 voice samples at 48 kHz
--   ZH_EVENTS   "SAMPLE STATUS DATA1 DATA2" lines
--   ZH_SET      "KEY=VALUE;..." values to set, in Ardour's own units (VST3:
--               title, normalised 0..1; LV2: property ID, the parameter's range)
--   ZH_EXPORT   folder for the exported WAV; ZH_SECONDS its length
--   ZH_FEEDER   the feeder DSP script's name (stereo or mono voice)
--
-- Prints lines the runner parses:
--   param<TAB>INDEX<TAB>KEY<TAB>LABEL<TAB>VALUE   every plug-in parameter the host shows
--   latency PLUGIN ROUTE       the plug-in's and the track's latency in samples
--   read-ahead N               how far ahead of the transport the feeder played
--   exported PATH
-- and "error: ..." (exit through an assertion) on anything unexpected.

local function env (name)
    local v = os.getenv (name)
    assert (v and v ~= "", "error: " .. name .. " is not set")
    return v
end

local format = env ("ZH_FORMAT")
local plugin_name = env ("ZH_PLUGIN")
local dir, name, mode = env ("ZH_DIR"), env ("ZH_NAME"), env ("ZH_MODE")
local feeder_name = env ("ZH_FEEDER")
local rate = 48000

local function fail (message)
    print ("error: " .. message)
    os.exit (1)
end

AudioEngine:set_backend ("None (Dummy)", "", "")

local session
if mode == "create" then
    session = create_session (dir, name, rate)
else
    session = load_session (dir, name)
end
if not session then fail ("cannot " .. mode .. " the session " .. dir) end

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

local track, feeder, plugin
if mode == "create" then
    local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                           ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                           false, ARDOUR.PluginInfo (), nil, nil, 1, "Talkbox",
                                           ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
    track = tracks:front ()
    if not track or track:isnil () then fail ("cannot make a MIDI track") end

    plugin = ARDOUR.LuaAPI.new_plugin (session, plugin_name,
                                       format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2, "")
    if plugin:isnil () then fail ("Ardour cannot load the " .. format .. " plug-in " .. plugin_name) end
    feeder = ARDOUR.LuaAPI.new_luaproc (session, feeder_name)
    if feeder:isnil () then fail ("cannot load the feeder DSP script") end
    if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot add the plug-in to the track") end
    if track:add_processor_by_index (feeder, 0, nil, true) ~= 0 then fail ("cannot add the feeder to the track") end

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
else
    track = session:route_by_name ("Talkbox"):to_track ()
    if not track or track:isnil () then fail ("the reloaded session has no Talkbox track") end
    plugin = find_plugin (track)
    if not plugin then fail ("the reloaded session's track has no " .. format .. " plug-in") end
    local i = 0
    while true do
        local proc = track:nth_plugin (i)
        if proc:isnil () then break end
        if proc:display_name () == feeder_name then feeder = proc end
        i = i + 1
    end
    if not feeder then fail ("the reloaded session's track has no feeder") end
end

feeder:activate ()
plugin:activate ()
ARDOUR.LuaAPI.usleep (100000)
if not feeder:active () or not plugin:active () then fail ("Ardour left the feeder or the plug-in inactive") end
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
-- Ardour's own, taken from the route (the session's copy: see below).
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
bytes, values = nil, nil
collectgarbage ()

-- Export the session range through the master bus, faster than real time.
local seconds = tonumber (env ("ZH_SECONDS"))
local length = math.floor (seconds * rate)
local export = session:simple_export ()
export:set_folder (env ("ZH_EXPORT"))
export:set_name (name .. "-" .. mode)
export:set_range (0, length)
if not export:set_preset ("5e0f7b1a-2c3d-4e5f-8a9b-0c1d2e3f4a5b") then fail ("Ardour does not know the float WAV export preset") end
if not export:check_outputs () then fail ("export has no outputs") end
if not export:run_export () then fail ("export failed") end
print ("exported " .. env ("ZH_EXPORT"))
print ("read-ahead " .. read_ahead)


-- What the host sees of the plug-in, after it has run (an LV2 plug-in reports
-- its parameter values to the host while it runs).
-- (The route comes from the session: Track objects handed out by
-- new_midi_track crash Ardour 7.3's Lua binding of signal_latency.)
local route = session:route_by_name ("Talkbox")
print ("latency " .. plugin:signal_latency () .. " " .. route:signal_latency ())
for i, c in ipairs (plugin_controls (plugin)) do
    print (string.format ("param\t%d\t%s\t%s\t%.9g", i - 1, c.key, c.label, c.ac:get_value ()))
end

if mode == "create" then
    if session:save_state ("", false, false, false, false, false) ~= 0 then fail ("cannot save the session") end
    print ("saved " .. dir)
end
close_session ()
