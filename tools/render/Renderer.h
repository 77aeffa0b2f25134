#pragma once

#include "CommandLine.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <iosfwd>
#include <stdexcept>

/** A failure while rendering or writing (disk full, interrupted): exit code 1. */
struct RenderFailure : std::runtime_error
{
    explicit RenderFailure(const juce::String& message)
        : std::runtime_error(message.toStdString())
    {
    }
};

/** Set by the signal handler; the render loop stops at the next block and removes its files. */
extern volatile std::sig_atomic_t renderInterrupted;

/** Runs a parsed job: checks every file first, applies the settings, renders, and only then moves
    the results under their final names. Summary lines go to out, notes and progress to err.
    Throws UsageError or RenderFailure. */
void runJob(const RenderJob& job, std::ostream& out, std::ostream& err);
