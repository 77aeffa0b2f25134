# Four faults in JUCE 7.0.5's VST3 plug-in wrapper that our users would meet, mended in a copy of the
# wrapper's sources that the VST3 target compiles instead of the installed ones:
# - the reader of the private-data trailer that the wrapper appends to every saved state trusts the
#   trailer's size field, so one damaged byte in a project makes it read far outside the block and
#   take the host down; a size that does not fit the block now means "no trailer";
# - the audio callback copies each bus's channel mapping (a std::vector inside) for every block, two
#   allocations and two frees per block on the audio thread; it now reads the mapping in place;
# - after a program change the wrapper asks the host to re-read every parameter value from the edit
#   controller, but on Linux, where the plug-in's message thread is not the host's, the controller's
#   copies of the values learn of the program's edits only later, through the audio callback: a host
#   that re-reads at once shows the previous program's values for good. The controller's copies are
#   now brought up to date before the host is asked;
# - a host that hands an input bus more channels than the layout it agreed (Ardour 7.3 gives the
#   plug-in on a mono track two) gets silence for the whole block; the agreed channels are now taken
#   and the rest ignored, while fewer channels than agreed still mean no usable input.
# Each mend replaces an exact piece of the framework's text. A JUCE whose text differs (a later
# release that has mended it, or changed it) is compiled as it is, with a message saying so.

function(_veska_replace_once text_var old new what)
    string(FIND "${${text_var}}" "${old}" position)
    if(position EQUAL -1)
        set(_veska_patch_missed TRUE PARENT_SCOPE)
        message(STATUS "JUCE patch not applied (text not found): ${what}")
        return()
    endif()
    string(REPLACE "${old}" "${new}" replaced "${${text_var}}")
    set(${text_var} "${replaced}" PARENT_SCOPE)
endfunction()

function(veska_patch_juce_vst3_wrapper)
    if(NOT TARGET juce_audio_plugin_client_VST3)
        return()
    endif()
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(common "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(patched "${CMAKE_BINARY_DIR}/juce-patched")
    set(_veska_patch_missed FALSE)

    file(READ "${client}/VST3/juce_VST3_Wrapper.cpp" wrapper)
    _veska_replace_once(wrapper
        "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
        "                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);\n\n                // VESKA: a size field that does not fit the block is damage, not a trailer.\n                if (size < jucePrivDataIdentifierSize + 2 * sizeof (uint64)\n                    || privateDataSize > size - jucePrivDataIdentifierSize - 2 * sizeof (uint64))\n                {\n                    pluginInstance->setStateInformation (data, static_cast<int> (size));\n                    return;\n                }\n\n                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);"
        "VST3 state trailer size check")
    _veska_replace_once(wrapper
        "        flags &= ~pluginShouldBeMarkedDirtyFlag;\n\n        if (auto* handler = componentHandler)"
        "        flags &= ~pluginShouldBeMarkedDirtyFlag;\n\n        // VESKA: a host told that the values changed reads them from here: bring them up to date.\n        if ((flags & Vst::kParamValuesChanged) != 0 && audioProcessor != nullptr)\n            for (auto vstParamId : audioProcessor->getParamIDs())\n                if (vstParamId != audioProcessor->getProgramParamID())\n                    if (auto* param = audioProcessor->getParamForVSTParamID (vstParamId))\n                        EditController::setParamNormalized (vstParamId, (double) param->getValue());\n\n        if (auto* handler = componentHandler)"
        "VST3 controller values brought up to date before a restart")
    _veska_replace_once(wrapper
        "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
        "#include \"../../juce_audio_processors/format_types/juce_VST3Common.h\""
        "VST3 wrapper reads the patched channel mapper")

    file(READ "${common}" mapper)
    _veska_replace_once(mapper
        "            const auto mapping = map[busIndex];\n\n            if (! mapping.isClientActive())"
        "            const auto& mapping = map[busIndex]; // VESKA: read in place, no copy per block\n\n            if (! mapping.isClientActive())"
        "VST3 channel mapping copied per block")
    _veska_replace_once(mapper
        "/*\n    The main purpose of this class is to remap"
        "// VESKA: a host may hand an input bus more channels than the layout agreed for it (Ardour 7\n// gives a mono track's plug-in two): the mapping reads only the channels it agreed, so only fewer\n// channels than agreed, or a missing one, make the input unusable.\ntemplate <typename FloatType, typename Iterator>\nstatic bool validateInputLayouts (Iterator first, Iterator last, const std::vector<DynamicChannelMapping>& map)\n{\n    if ((size_t) std::distance (first, last) > map.size())\n        return false;\n\n    auto mapIterator = map.begin();\n\n    for (auto it = first; it != last; ++it, ++mapIterator)\n    {\n        auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, *it);\n        const auto agreed = (int) mapIterator->size();\n        const auto anyChannelIsNull = it->numChannels < agreed\n                                      || std::any_of (busPtr, busPtr + agreed, [] (auto* ptr) { return ptr == nullptr; });\n\n        if (mapIterator->isHostActive() && anyChannelIsNull)\n            return false;\n    }\n\n    return std::none_of (mapIterator, map.end(), [] (const auto& item) { return item.isHostActive(); });\n}\n\n/*\n    The main purpose of this class is to remap"
        "VST3 input bus with more channels than agreed")
    _veska_replace_once(mapper
        "        if (! validateLayouts<FloatType> (data.inputs, data.inputs + vstInputs, inputMap))"
        "        if (! validateInputLayouts<FloatType> (data.inputs, data.inputs + vstInputs, inputMap))"
        "VST3 inputs checked by the tolerant check")

    if(_veska_patch_missed)
        message(STATUS "JUCE ${JUCE_VERSION}: the VST3 wrapper is compiled unpatched")
        return()
    endif()

    file(COPY "${client}/utility" DESTINATION "${patched}/juce_audio_plugin_client")
    file(COPY "${client}/juce_audio_plugin_client_VST3.cpp" DESTINATION "${patched}/juce_audio_plugin_client")
    file(WRITE "${patched}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp.new" "${wrapper}")
    file(WRITE "${patched}/juce_audio_processors/format_types/juce_VST3Common.h.new" "${mapper}")
    # Written only when the text changes, so a reconfigure does not rebuild the wrapper.
    file(COPY_FILE "${patched}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp.new"
        "${patched}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp" ONLY_IF_DIFFERENT)
    file(COPY_FILE "${patched}/juce_audio_processors/format_types/juce_VST3Common.h.new"
        "${patched}/juce_audio_processors/format_types/juce_VST3Common.h" ONLY_IF_DIFFERENT)

    get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_VST3\\.cpp$"
        "${patched}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
    set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${sources}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${client}/VST3/juce_VST3_Wrapper.cpp" "${common}")
    message(STATUS "JUCE ${JUCE_VERSION}: the VST3 wrapper is compiled with the state-trailer, "
        "channel-mapping, program-change and input-channel mends")
endfunction()
