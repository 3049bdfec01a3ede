-- Headless Ardour session that times how long closing it takes with several
-- instances of the plug-in (run by ardour7-lua).
--
-- Environment:
--   ZH_FORMAT   VST3 or LV2
--   ZH_PLUGIN   the plug-in's name (VST3) or URI (LV2)
--   ZH_DIR      session folder; ZH_NAME its name
--   ZH_COUNT    how many MIDI tracks, each with one instance
--
-- The transport rolls for a moment first, so that every instance has been
-- prepared and has processed blocks, as in a session that was played.
--
-- Prints lines the runner parses:
--   instances N                 instances made
--   closed N instances in MS ms the time close_session () took
-- and "error: ..." on anything unexpected (exit status 1).

local function env (name)
    local v = os.getenv (name)
    assert (v and v ~= "", "error: " .. name .. " is not set")
    return v
end

local format = env ("ZH_FORMAT")
local plugin_name = env ("ZH_PLUGIN")
local dir, name = env ("ZH_DIR"), env ("ZH_NAME")
local count = tonumber (env ("ZH_COUNT"))

local function fail (message)
    print ("error: " .. message)
    os.exit (1)
end

-- Everything that holds Ardour's objects lives in here, so that no Lua reference
-- to a route, track or processor is left for the garbage collector to release
-- after close_session () (Ardour then reads freed memory).
local function run (session)
    local made = 0
    for i = 1, count do
        local tracks = session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                               ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2),
                                               false, ARDOUR.PluginInfo (), nil, nil, 1, "Talkbox " .. i,
                                               ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
        local track = tracks:front ()
        tracks = nil
        if not track or track:isnil () then fail ("cannot make MIDI track " .. i) end
        local plugin = ARDOUR.LuaAPI.new_plugin (session, plugin_name,
                                                 format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2, "")
        if plugin:isnil () then fail ("Ardour cannot load the " .. format .. " plug-in " .. plugin_name) end
        if track:add_processor_by_index (plugin, 0, nil, true) ~= 0 then fail ("cannot add the plug-in to track " .. i) end
        plugin, track = nil, nil
        made = made + 1
    end
    print ("instances " .. made)

    session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    local rolled = 0
    while session:transport_sample () < 48000 and rolled < 200 do
        ARDOUR.LuaAPI.usleep (10000)
        rolled = rolled + 1
    end
    session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep (100000)
end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if backend:isnil () or backend:set_driver ("10x Speed") ~= 0 then fail ("cannot start the dummy backend at 10x speed") end
backend = nil
collectgarbage ()

local session = create_session (dir, name, 48000)
if not session then fail ("cannot create the session " .. dir) end
run (session)
session = nil
collectgarbage ()
collectgarbage ()

local start = ARDOUR.LuaAPI.monotonic_time ()
close_session ()
print (string.format ("closed %d instances in %.0f ms", count, (ARDOUR.LuaAPI.monotonic_time () - start) / 1000.0))
