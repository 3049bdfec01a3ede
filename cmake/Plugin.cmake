# The plug-in target. Its shared-code static library (ZorvelTalkbox) holds the
# JUCE modules and all of dsp/, plugin/ and gui/; the format wrappers, tests,
# tools and benchmarks link it, so JUCE compiles exactly once per build tree.

set(ZORVEL_LV2_URI "https://zqaudio.example.org/plugins/zorvel-daviru-talkbox-revuduvi")

if(ZORVEL_BUILD_PLUGINS)
    set(ZORVEL_FORMATS VST3 LV2 Standalone)
    if(APPLE)
        list(APPEND ZORVEL_FORMATS AU)
    endif()
else()
    set(ZORVEL_FORMATS Standalone)
endif()

juce_add_plugin(ZorvelTalkbox
    PRODUCT_NAME "Zorvel Daviru Talkbox Revuduvi"
    COMPANY_NAME "ZQ Audio"
    COMPANY_WEBSITE "https://zqaudio.example.org"
    BUNDLE_ID "org.example.zqaudio.zorvel"
    PLUGIN_MANUFACTURER_CODE Zqau
    PLUGIN_CODE Zrvl
    FORMATS ${ZORVEL_FORMATS}
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Instrument Synth Fx
    AU_MAIN_TYPE kAudioUnitType_MusicDevice
    AU_EXPORT_PREFIX ZorvelDaviruTalkboxRevuduviAU
    LV2URI "${ZORVEL_LV2_URI}")

file(GLOB ZORVEL_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/dsp/*.cpp
    ${CMAKE_SOURCE_DIR}/dsp/fv3/*.cpp
    ${CMAKE_SOURCE_DIR}/plugin/*.cpp
    ${CMAKE_SOURCE_DIR}/gui/*.cpp)
# Lets one build tree leave out sources that are still being written elsewhere.
set(ZORVEL_SOURCE_EXCLUDE "" CACHE STRING "Regular expression of source paths to leave out of the build")
if(ZORVEL_SOURCE_EXCLUDE)
    list(FILTER ZORVEL_SOURCES EXCLUDE REGEX "${ZORVEL_SOURCE_EXCLUDE}")
endif()
target_sources(ZorvelTalkbox PRIVATE ${ZORVEL_SOURCES})

target_include_directories(ZorvelTalkbox PUBLIC ${CMAKE_SOURCE_DIR})

target_compile_definitions(ZorvelTalkbox
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_FLAC=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        JucePlugin_LV2URI="${ZORVEL_LV2_URI}")

target_link_libraries(ZorvelTalkbox
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        PkgConfig::RUBBERBAND
        juce::juce_recommended_config_flags
        juce::juce_recommended_lto_flags
        juce::juce_recommended_warning_flags)

# Everything that links the shared code (tests, tools, benchmarks) needs the same
# JUCE include paths and module definitions to include its headers.
add_library(zorvel_shared INTERFACE)
target_link_libraries(zorvel_shared INTERFACE ZorvelTalkbox)
target_include_directories(zorvel_shared INTERFACE
    $<TARGET_PROPERTY:ZorvelTalkbox,INCLUDE_DIRECTORIES>)
target_compile_definitions(zorvel_shared INTERFACE
    $<TARGET_PROPERTY:ZorvelTalkbox,COMPILE_DEFINITIONS>)

# The bundle's resources (faceplate images, factory presets, the manual) sit
# beside the program so the resources-folder rule finds them in every format.
# The copy is a step of its own that runs again whenever a resource file changes,
# not only when the program is linked again.
set(ZORVEL_RESOURCES_DIR ${CMAKE_SOURCE_DIR}/resources)
file(GLOB_RECURSE ZORVEL_RESOURCE_FILES CONFIGURE_DEPENDS ${ZORVEL_RESOURCES_DIR}/*)
# A target named `name` that copies the resources into `destination`; programs that
# share one destination share one such target, so that no two copies run at once.
function(zorvel_resources_target name destination)
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${name}.stamp")
    add_custom_command(OUTPUT "${stamp}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${destination}"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${ZORVEL_RESOURCES_DIR}" "${destination}"
        COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
        DEPENDS ${ZORVEL_RESOURCE_FILES}
        COMMENT "Copying the resources into ${destination}"
        VERBATIM)
    add_custom_target(${name} DEPENDS "${stamp}")
endfunction()

function(zorvel_copy_resources target destination)
    zorvel_resources_target(${target}_Resources "${destination}")
    add_dependencies(${target} ${target}_Resources)
endfunction()

set(ZORVEL_ARTEFACTS ${CMAKE_BINARY_DIR}/ZorvelTalkbox_artefacts/${CMAKE_BUILD_TYPE})
if(TARGET ZorvelTalkbox_VST3)
    zorvel_copy_resources(ZorvelTalkbox_VST3
        "${ZORVEL_ARTEFACTS}/VST3/Zorvel Daviru Talkbox Revuduvi.vst3/Contents/Resources")
endif()
if(TARGET ZorvelTalkbox_LV2)
    zorvel_copy_resources(ZorvelTalkbox_LV2
        "${ZORVEL_ARTEFACTS}/LV2/Zorvel Daviru Talkbox Revuduvi.lv2/Resources")
endif()
if(TARGET ZorvelTalkbox_Standalone)
    zorvel_copy_resources(ZorvelTalkbox_Standalone "${ZORVEL_ARTEFACTS}/Standalone/Resources")
endif()
