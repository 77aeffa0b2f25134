# Five faults in JUCE 7.0.5's VST3 plug-in wrapper that our users would meet, mended in a copy of the
# wrapper's sources that the VST3 target compiles instead of the installed ones:
# - the reader of the private-data trailer that the wrapper appends to every saved state trusts the
#   trailer's size field, so one damaged byte in a project makes it read far outside the block and
#   take the host down; a size that does not fit the block now means "no trailer";
# - the audio callback copies each bus's channel mapping (a std::vector inside) for every block, two
#   allocations and two frees per block on the audio thread; it now reads the mapping in place;
# - a program change that the host makes through the controller's program parameter answers from
#   inside the host's call: with an editor open (the host's GUI thread is then the message thread) it
#   calls restartComponent there, which freezes Ardour, since Ardour holds a lock around the call that
#   its restartComponent takes too; with the editor closed it caches the program's values for the
#   audio callback to report as the plug-in's own edits, and they reach the host after edits the host
#   made later (a session restored as program, values, state comes back with the program's values).
#   Now the controller's copies follow the program on the host's thread, nothing is reported from
#   inside the call, and every restartComponent is posted to the message thread (also the one after
#   a component state), so the host re-reads the values after its call has returned;
# - a host that hands an input bus more channels than the layout it agreed (Ardour 7.3 gives the
#   plug-in on a mono track two) gets silence for the whole block; the agreed channels are now taken
#   and the rest ignored, while fewer channels than agreed still mean no usable input;
# - VST3 has no controller events: a host turns a MIDI controller into a change of the parameter
#   the plug-in's IMidiMapping names, and the wrapper makes a parameter (not automatable) for each
#   of 130 controllers on 16 channels, 2080 in all, which a host lists and each instance holds
#   (about 1.8 MB). The processor answers only all sound off (120) and all notes off (123), on any
#   channel, so those two get a parameter each and every other controller goes to one that adds no
#   event (a host told "not mapped" may stop asking for the rest).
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
        "static thread_local bool inParameterChangedCallback = false;"
        "static thread_local bool inParameterChangedCallback = false;\n\n// VESKA: set while a host's call into the controller changes the program.\nstatic thread_local bool inHostProgramChange = false;"
        "VST3 host program change flag")
    _veska_replace_once(wrapper
        "            if (programValue != owner.getCurrentProgram())\n                owner.setCurrentProgram (programValue);"
        "            if (programValue != owner.getCurrentProgram())\n            {\n                // VESKA: the program's values reach the host through the restart that follows,\n                // not as edits reported from inside the host's own call.\n                const ScopedValueSetter<bool> inProgramChange (inHostProgramChange, true);\n                owner.setCurrentProgram (programValue);\n            }"
        "VST3 host program change marked")
    _veska_replace_once(wrapper
        "        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())\n            beginEdit (vstParamId);"
        "        if (! inSetState && ! inHostProgramChange && MessageManager::getInstance()->isThisTheMessageThread())\n            beginEdit (vstParamId);"
        "VST3 no gesture inside a host program change")
    _veska_replace_once(wrapper
        "        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())\n            endEdit (vstParamId);"
        "        if (! inSetState && ! inHostProgramChange && MessageManager::getInstance()->isThisTheMessageThread())\n            endEdit (vstParamId);"
        "VST3 no gesture end inside a host program change")
    _veska_replace_once(wrapper
        "        if (inParameterChangedCallback || inSetState)\n            return;\n\n        if (MessageManager::getInstance()->isThisTheMessageThread())"
        "        if (inParameterChangedCallback || inSetState)\n            return;\n\n        // VESKA: inside a host's program change only the controller's copy moves, on the host's\n        // own thread; the host re-reads every value when the posted restart reaches it. Neither an\n        // edit reported from inside its call nor one cached for the audio callback, which would\n        // reach the host after edits it makes later and undo them.\n        if (inHostProgramChange)\n        {\n            EditController::setParamNormalized (vstParamId, newValue);\n            return;\n        }\n\n        if (MessageManager::getInstance()->isThisTheMessageThread())"
        "VST3 program values kept on the host's thread")
    _veska_replace_once(wrapper
        "        if (auto* handler = getComponentHandler())\n            handler->restartComponent (Vst::kParamValuesChanged);\n\n        return Vst::EditController::setComponentState (stream);"
        "        // VESKA: posted like every restart, since this runs inside the host's call.\n        componentRestarter.restart (Vst::kParamValuesChanged);\n\n        return Vst::EditController::setComponentState (stream);"
        "VST3 restart after a component state posted")
    _veska_replace_once(wrapper
        "    enum { numMIDIChannels = 16 };\n    Vst::ParamID parameterToMidiControllerOffset;\n    MidiController parameterToMidiController[(int) numMIDIChannels * (int) Vst::kCountCtrlNumber];\n    Vst::ParamID midiControllerToParameter[numMIDIChannels][Vst::kCountCtrlNumber];"
        "    // VESKA: the processor answers all sound off and all notes off alone, on any channel: one\n    // parameter each, after one that takes every other controller and makes nothing of it, instead\n    // of 16 channels x 130 controllers that cost every instance 2080 parameters and about 1.8 MB.\n    static constexpr Vst::CtrlNumber answeredControllers[] { Vst::kCtrlAllSoundsOff, Vst::kCtrlAllNotesOff };\n    Vst::ParamID parameterToMidiControllerOffset;\n    MidiController parameterToMidiController[1 + std::size (answeredControllers)];"
        "VST3 controller parameters for the answered controllers only")
    _veska_replace_once(wrapper
        "        for (int c = 0, p = 0; c < numMIDIChannels; ++c)\n        {\n            for (int i = 0; i < Vst::kCountCtrlNumber; ++i, ++p)\n            {\n                midiControllerToParameter[c][i] = static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset;\n                parameterToMidiController[p].channel = c;\n                parameterToMidiController[p].ctrlNumber = i;\n\n                parameters.addParameter (new Vst::Parameter (toString (\"MIDI CC \" + String (c) + \"|\" + String (i)),\n                                         static_cast<Vst::ParamID> (p) + parameterToMidiControllerOffset, nullptr, 0, 0,\n                                         0, Vst::kRootUnitId));\n            }\n        }"
        "        // VESKA: the first keeps channel and number at -1, so what reaches it adds no event.\n        parameters.addParameter (new Vst::Parameter (toString (String (\"MIDI CC ignored\")), parameterToMidiControllerOffset,\n                                                     nullptr, 0, 0, 0, Vst::kRootUnitId));\n\n        for (size_t i = 0; i < std::size (answeredControllers); ++i)\n        {\n            parameterToMidiController[i + 1].channel = 0;\n            parameterToMidiController[i + 1].ctrlNumber = answeredControllers[i];\n            parameters.addParameter (new Vst::Parameter (toString (\"MIDI CC \" + String (answeredControllers[i])),\n                                                         parameterToMidiControllerOffset + static_cast<Vst::ParamID> (i + 1),\n                                                         nullptr, 0, 0, 0, Vst::kRootUnitId));\n        }"
        "VST3 controller parameters made for the answered controllers only")
    _veska_replace_once(wrapper
        "        resultID = midiControllerToParameter[channel][midiControllerNumber];\n        return kResultTrue;"
        "        // VESKA: every channel's controller to one parameter, the unanswered ones to the first.\n        resultID = parameterToMidiControllerOffset;\n\n        for (size_t i = 0; i < std::size (answeredControllers); ++i)\n            if (answeredControllers[i] == midiControllerNumber)\n                resultID = parameterToMidiControllerOffset + static_cast<Vst::ParamID> (i + 1);\n\n        return kResultTrue;"
        "VST3 controller assignment for the answered controllers only")
    _veska_replace_once(wrapper
        "#include <juce_audio_processors/format_types/juce_VST3Common.h>"
        "#include \"../../juce_audio_processors/format_types/juce_VST3Common.h\""
        "VST3 wrapper reads the patched channel mapper")

    file(READ "${common}" mapper)
    _veska_replace_once(mapper
        "        flags.fetch_or (newFlags);\n\n        if (MessageManager::getInstance()->isThisTheMessageThread())\n            handleAsyncUpdate();\n        else\n            triggerAsyncUpdate();"
        "        flags.fetch_or (newFlags);\n\n        // VESKA: always posted. A host may call in holding a lock that its restartComponent takes\n        // (Ardour does around a preset load); on its GUI thread, which is the message thread once\n        // an editor is open, an answer from inside that call would wait on the lock for good.\n        triggerAsyncUpdate();"
        "VST3 component restarts posted")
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
        "channel-mapping, program-change, restart, input-channel and controller-parameter mends")
endfunction()
