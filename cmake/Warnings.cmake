# Warnings apply to our own sources only: JUCE's module sources compile inside the plug-in's
# shared-code target, so the flags go on source files and tool targets, never on JUCE.
set(VESKA_WARNING_FLAGS -Wall -Wextra -Wshadow -Werror)

function(veska_warnings_on_sources)
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${VESKA_WARNING_FLAGS}")
endfunction()

function(veska_warnings_on_target target)
    target_compile_options(${target} PRIVATE ${VESKA_WARNING_FLAGS})
endfunction()
