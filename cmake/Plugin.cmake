# The plug-in: one shared-code target (VeskaVocoder) compiled once and linked by every format,
# the tests and the tools.

find_package(PkgConfig REQUIRED)
# Debian's JUCE leaves out its bundled codecs and image libraries and expects the system ones.
pkg_check_modules(VESKA_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    zlib flac vorbis vorbisenc vorbisfile ogg libpng libjpeg)

# veska-render reads audio files through libsndfile, and so does its fuzz target.
pkg_check_modules(VESKA_SNDFILE REQUIRED IMPORTED_TARGET sndfile)

set(VESKA_FORMATS VST3 LV2 Standalone)
if(APPLE)
    list(APPEND VESKA_FORMATS AU)
endif()

set(VESKA_LV2_URI "https://veska.audio/plugins/vocoder")

juce_add_plugin(VeskaVocoder
    PRODUCT_NAME "VESKA Vocoder"
    COMPANY_NAME "VESKA"
    COMPANY_WEBSITE "https://veska.audio"
    COMPANY_EMAIL "support@veska.audio"
    BUNDLE_ID "audio.veska.vocoder"
    PLUGIN_MANUFACTURER_CODE Vska
    PLUGIN_CODE Vvoc
    FORMATS ${VESKA_FORMATS}
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_CATEGORIES Fx Vocoder
    AU_MAIN_TYPE kAudioUnitType_MusicEffect
    AU_EXPORT_PREFIX VESKA_VocoderAU
    LV2URI "${VESKA_LV2_URI}")

set(VESKA_PLUGIN_SOURCES
    source/Parameters.cpp
    source/Presets.cpp
    source/OutputStage.cpp
    source/PluginProcessor.cpp
    source/EditHistory.cpp
    source/SavedState.cpp
    source/UserPresets.cpp)
include(cmake/JucePatches.cmake)
veska_patch_juce_vst3_wrapper()
include(cmake/JuceLv2Patches.cmake)
veska_patch_juce_lv2_wrapper()

target_sources(VeskaVocoder PRIVATE ${VESKA_PLUGIN_SOURCES})
veska_warnings_on_sources(${VESKA_PLUGIN_SOURCES})
# The output stage's and the input copy's loops have a version per instruction-set level (AVX's with
# 256-bit vectors, passed inside the file only); none fuses multiply-adds, so every level rounds as the
# baseline does.
set_property(SOURCE source/OutputStage.cpp source/PluginProcessor.cpp APPEND PROPERTY COMPILE_OPTIONS
                                                                                  -Wno-psabi -ffp-contract=off)
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/source/PluginEditor.cpp")
    target_sources(VeskaVocoder PRIVATE source/PluginEditor.cpp source/PresetBox.cpp source/ParameterMenu.cpp
                                        source/SlotKeys.cpp)
    veska_warnings_on_sources(source/PluginEditor.cpp source/PresetBox.cpp source/ParameterMenu.cpp
                              source/SlotKeys.cpp)
endif()
# The Standalone's window, audio path and routing live in the shared code, so the tests reach them;
# the application object that opens the window is the Standalone's alone.
set(VESKA_STANDALONE_SOURCES
    source/standalone/InputRouting.cpp
    source/standalone/StandaloneHost.cpp
    source/standalone/StandaloneWindow.cpp)
target_sources(VeskaVocoder PRIVATE ${VESKA_STANDALONE_SOURCES})
veska_warnings_on_sources(${VESKA_STANDALONE_SOURCES})
target_sources(VeskaVocoder_Standalone PRIVATE source/standalone/StandaloneApp.cpp)
veska_warnings_on_sources(source/standalone/StandaloneApp.cpp)
# The controls' links to the parameters, used by the kit's controls and the editor.
target_sources(VeskaVocoder PRIVATE source/ParameterLink.cpp)
veska_warnings_on_sources(source/ParameterLink.cpp)
# The editor's cached face and the window-system question behind its idle timer.
target_sources(VeskaVocoder PRIVATE source/FaceCache.cpp source/WindowVisibility.cpp)
veska_warnings_on_sources(source/FaceCache.cpp source/WindowVisibility.cpp)

target_include_directories(VeskaVocoder PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")
# JUCE's headers are not ours to keep warning-free.
target_include_directories(VeskaVocoder SYSTEM PUBLIC "${JUCE_MODULES_DIR}")

target_compile_definitions(VeskaVocoder
    PUBLIC
        # Debian's JUCE derives the LV2 URI from the product name, which holds a space.
        JucePlugin_LV2URI="${VESKA_LV2_URI}"
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_MODAL_LOOPS_PERMITTED=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        # The Standalone offers JACK beside ALSA. JUCE loads libjack with dlopen when the audio
        # settings look for JACK devices, so nothing links against it and a machine without JACK
        # still runs every binary.
        JUCE_JACK=1
        # Our own Standalone application: the keyboard under the face and the side-chain inputs.
        JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
        # The host tests and tools load the built plug-ins through the same JUCE compile.
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1)

target_link_libraries(VeskaVocoder
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        voc_engine
        PkgConfig::VESKA_SYSTEM_LIBS
        juce::juce_recommended_config_flags)

if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/VeskaArt.cmake")
    include(cmake/VeskaArt.cmake)
endif()

# A console program or test binary that links the shared code and sees it exactly as the
# plug-in does (same definitions and include paths).
function(veska_add_juce_executable name)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE VeskaVocoder)
    target_compile_definitions(${name} PRIVATE
        $<TARGET_PROPERTY:VeskaVocoder,COMPILE_DEFINITIONS>)
    target_include_directories(${name} PRIVATE
        $<TARGET_PROPERTY:VeskaVocoder,INCLUDE_DIRECTORIES>)
    target_include_directories(${name} SYSTEM PRIVATE "${JUCE_MODULES_DIR}")
    veska_warnings_on_target(${name})
endfunction()

# JUCE's generated LV2 description gets a final clean-up pass when the fixer script is present.
if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lv2-fix-ttl")
    add_custom_command(TARGET VeskaVocoder_LV2 POST_BUILD
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/scripts/lv2-fix-ttl" "$<TARGET_FILE_DIR:VeskaVocoder_LV2>"
        VERBATIM)
endif()
