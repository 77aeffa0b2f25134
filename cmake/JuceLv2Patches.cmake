# Faults in JUCE 7.0.5's LV2 plug-in wrapper that our users meet, mended in a copy of the wrapper
# that the LV2 target compiles instead of the installed one:
# - run() resized its buffer to each run's length, keeping the content, which reallocates whenever a
#   run is longer than the one before (hosts cut cycles at loop points and automation: runs of 64 and
#   128 in turn allocated in every other run). The buffer keeps the maximum block length the host
#   announced at instantiation; a shorter run uses its start, a longer one goes through in pieces;
# - the flag that keeps a value the host set from being sent back to it was a plain bool written in
#   run() on the audio thread and read by whichever thread notified a parameter change: an edit in
#   the plug-in's window or a state restore (which tells the host every value) raced with it, and
#   was lost while the flag was up. The flag now names the thread applying the host's value;
# - the wrapper sends parameter values (patch:Set, atom:Float, on its output atom port) only when a
#   value changes, drops the ones that do not fit the host's buffer (Ardour's first run offers 8
#   bytes), and ignores patch:Get, so a host learned no value before the first change. Every value
#   is now sent in the first run and in answer to a patch:Get, and one that does not fit waits for a
#   later run;
# - the UI asked the host for a new window size only when the editor's size changed, not when its
#   transform did: a zoom redrew the face at the new scale inside the old window. It now asks
#   whenever the editor's extent in the window changes.
# Each mend replaces an exact piece of the framework's text (_veska_replace_once, from
# JucePatches.cmake). A JUCE whose text differs is compiled as it is, with a message saying so.

function(veska_patch_juce_lv2_wrapper)
    if(NOT TARGET juce_audio_plugin_client_LV2)
        return()
    endif()
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
    set(patched "${CMAKE_BINARY_DIR}/juce-patched/juce_audio_plugin_client")
    set(_veska_patch_missed FALSE)

    file(READ "${client}/LV2/juce_LV2_Client.cpp" wrapper)

    # The host's own values are not echoed back, from the thread that applies them only.
    _veska_replace_once(wrapper [=[
            if (scaledValue != param->getValue())
            {
                ScopedValueSetter<bool> scope (ignoreCallbacks, true);
                param->setValueNotifyingHost (scaledValue);
            }
]=] [=[
            if (scaledValue != param->getValue())
            {
                // VESKA: only this thread's echo of the host's value is held back; a notification
                // from another thread meanwhile (a state restore) still reaches the host.
                hostValueThread.store (Thread::getCurrentThreadId());
                param->setValueNotifyingHost (scaledValue);
                hostValueThread.store (nullptr);
            }
]=] "LV2 host-value flag set")
    _veska_replace_once(wrapper
        "        if (! ignoreCallbacks)\n"
        "        if (hostValueThread.load() != Thread::getCurrentThreadId())\n"
        "LV2 host-value flag read")
    _veska_replace_once(wrapper
        "    bool ignoreCallbacks = false;\n"
        "    std::atomic<Thread::ThreadID> hostValueThread { nullptr };\n"
        "LV2 host-value flag declared")

    # Every value, or the one asked for, goes out with the next run's output.
    _veska_replace_once(wrapper [=[
    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]=] [=[
    // VESKA: a host learns the values only from what is sent to it; property 0 means every
    // parameter.
    void announceValues (LV2_URID property = 0) noexcept
    {
        for (size_t index = 0; index < indexToUridMap.size(); ++index)
            if (property == 0 || property == indexToUridMap[index])
                announceValue (index);
    }

    void announceValue (size_t index) noexcept { stateCache.setBits (index, newClientValue); }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
]=] "LV2 values announced")
    _veska_replace_once(wrapper [=[
        processor->setPlayHead (&playHead);
        prepare (sampleRate, (int) maxBlockSize);
    }
]=] [=[
        processor->setPlayHead (&playHead);
        prepare (sampleRate, (int) maxBlockSize);
        parameters.announceValues(); // VESKA: the first run tells the host every value
    }
]=] "LV2 values announced in the first run")
    _veska_replace_once(wrapper
        "            patchSetHelper.processPatchSet (event, Callback { *this });\n"
        "            patchSetHelper.processPatchSet (event, Callback { *this });\n            answerPatchGet (event); // VESKA\n"
        "LV2 patch:Get answered")
    _veska_replace_once(wrapper
        "    X (LV2_PATCH__Set)\n"
        "    X (LV2_PATCH__Get)\n    X (LV2_PATCH__Set)\n"
        "LV2 patch:Get mapped")

    # A value that does not fit the host's buffer is kept for a later run.
    _veska_replace_once(wrapper [=[
            if (options.parameterValue)
            {
                lv2_atom_forge_frame_time (forge, 0);
]=] [=[
            if (options.parameterValue)
            {
                // VESKA: a value that does not fit the host's buffer (Ardour's first run, which
                // measures the latency, offers 8 bytes) goes out in a later run, not lost.
                constexpr uint32_t patchSetBytes = 72; // event header, object, property, float
                if (forge->size - forge->offset < patchSetBytes)
                {
                    parameters.announceValue ((size_t) param.getParameterIndex());
                    return;
                }

                lv2_atom_forge_frame_time (forge, 0);
]=] "LV2 values kept when the host's buffer is full")

    # Runs of any length through a buffer of the announced length.
    _veska_replace_once(wrapper [=[
    void run (uint32_t numSteps)
    {
        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());

        midi.clear();
        playHead.invalidate();
        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);
]=] [=[
    void run (uint32_t numSteps)
    {
        midi.clear();
        playHead.invalidate();
]=] "LV2 buffer resized in run()")
    _veska_replace_once(wrapper [=[
        processor->setNonRealtime (ports.isFreeWheeling());

        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());

        jassert (countNaNs (audio) == 0);

        {
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                {
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (audio, midi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
        }

        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
        {
            const auto src = audio.getReadPointer (i);
            const auto dst = ports.getBufferForAudioOutput (i);

            if (dst != nullptr)
                std::copy (src, src + numSteps, dst);
        }
]=] [=[
        processor->setNonRealtime (ports.isFreeWheeling());

        // VESKA: the buffer keeps the length announced at instantiation; a longer run goes
        // through in pieces of that length.
        processedMidi.clear();
        const auto pieceLength = (uint32_t) audio.getNumSamples();

        for (uint32_t start = 0; start < numSteps; start += pieceLength)
            processPiece ((int) start, (int) jmin (pieceLength, numSteps - start));
]=] "LV2 run processed in one block")
    _veska_replace_once(wrapper
        "        for (const auto meta : midi)\n"
        "        for (const auto meta : processedMidi)\n"
        "LV2 MIDI output of the pieces")
    _veska_replace_once(wrapper [=[
    void deactivate() {}
]=] [=[
    // VESKA: samples [start, start + length) of the run, length at most the announced block.
    void processPiece (int start, int length)
    {
        AudioBuffer<float> piece (audio.getArrayOfWritePointers(), audio.getNumChannels(), length);
        pieceMidi.clear();
        pieceMidi.addEvents (midi, start, length, -start);

        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            if (const auto* src = ports.getBufferForAudioInput (i))
                piece.copyFrom (i, 0, src + start, length);
            else
                piece.clear (i, 0, length);

        jassert (countNaNs (piece) == 0);

        {
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                piece.clear();
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (piece, pieceMidi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (piece, pieceMidi);
                }
                else
                {
                    processor->processBlockBypassed (piece, pieceMidi);
                }
            }
        }

        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
            if (auto* dst = ports.getBufferForAudioOutput (i))
                std::copy (piece.getReadPointer (i), piece.getReadPointer (i) + length, dst + start);

        processedMidi.addEvents (pieceMidi, 0, -1, start);
    }

    // VESKA: a patch:Get for this plug-in asks for the property it names, or for all of them.
    void answerPatchGet (const LV2_Atom_Event* event) noexcept
    {
        if (event->body.type != patchSetHelper.mLV2_ATOM__Object)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_PATCH__Get)
            return;

        const LV2_Atom* subject = nullptr;
        const LV2_Atom* property = nullptr;
        lv2_atom_object_get (object,
                             patchSetHelper.mLV2_PATCH__subject, &subject,
                             patchSetHelper.mLV2_PATCH__property, &property,
                             0);

        if (! patchSetHelper.isPlugin (subject))
            return;

        if (property == nullptr)
            parameters.announceValues();
        else if (property->type == patchSetHelper.mLV2_ATOM__URID)
            parameters.announceValues (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
    }

    void deactivate() {}
]=] "LV2 pieces and patch:Get")
    _veska_replace_once(wrapper [=[
        midi.ensureSize (8192);
        audio.setSize (numChannels, maxBlockSize);
]=] [=[
        midi.ensureSize (8192);
        pieceMidi.ensureSize (8192);
        processedMidi.ensureSize (8192);
        audio.setSize (numChannels, jmax (1, maxBlockSize)); // VESKA: a piece holds one sample at least
]=] "LV2 buffers sized at instantiation")
    _veska_replace_once(wrapper
        "    MidiBuffer midi;\n    AudioBuffer<float> audio;\n"
        "    MidiBuffer midi, pieceMidi, processedMidi;\n    AudioBuffer<float> audio;\n"
        "LV2 MIDI buffers of the pieces")

    # The host is asked for a new size whenever the editor's extent changes, by a transform too.
    _veska_replace_once(wrapper [=[
    void componentMovedOrResized (Component&, bool, bool wasResized) override
    {
        if (! hostRequestedResize && wasResized)
            requestResize();
    }
]=] [=[
    void componentMovedOrResized (Component&, bool, bool wasResized) override
    {
        // VESKA: a new transform (a zoom) changes the editor's extent without resizing it.
        if (! hostRequestedResize && (wasResized || getSizeToContainChild().getWidth() != getWidth()
                                      || getSizeToContainChild().getHeight() != getHeight()))
            requestResize();
    }
]=] "LV2 UI resize on a new transform")

    if(_veska_patch_missed)
        message(STATUS "JUCE ${JUCE_VERSION}: the LV2 wrapper is compiled unpatched")
        return()
    endif()

    file(COPY "${client}/juce_audio_plugin_client_LV2.cpp" DESTINATION "${patched}")
    file(WRITE "${patched}/LV2/juce_LV2_Client.cpp.new" "${wrapper}")
    # Written only when the text changes, so a reconfigure does not rebuild the wrapper.
    file(COPY_FILE "${patched}/LV2/juce_LV2_Client.cpp.new" "${patched}/LV2/juce_LV2_Client.cpp"
        ONLY_IF_DIFFERENT)

    get_target_property(sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE ".*/juce_audio_plugin_client_LV2\\.cpp$"
        "${patched}/juce_audio_plugin_client_LV2.cpp")
    set_target_properties(juce_audio_plugin_client_LV2 PROPERTIES INTERFACE_SOURCES "${sources}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${client}/LV2/juce_LV2_Client.cpp")
    message(STATUS "JUCE ${JUCE_VERSION}: the LV2 wrapper is compiled with the run-length, "
        "host-value thread, value announcement and UI resize mends")
endfunction()
