#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

/**
 * The whole of a small input (a state, a MIDI file) from a regular file, a pipe or a device, reading
 * at most maxBytes: more is refused, whatever the file claims or the stream keeps sending. Waiting
 * for a pipe that delivers nothing ends on Ctrl-C, SIGTERM or SIGHUP. Throws UsageError (its message
 * starting with the description) or RenderFailure when interrupted.
 */
[[nodiscard]] juce::MemoryBlock readBoundedInput(const juce::File& file, std::int64_t maxBytes,
                                                 const juce::String& description);

/**
 * A new file written where nobody sees it and put under its final name only by name(). It is an
 * unnamed file in the target's folder (O_TMPFILE), so nothing is left behind whatever ends the
 * process; where the file system cannot make one, a hidden file beside the target stands in and is
 * removed on every way out but SIGKILL. Every write, the flush to the disk and the close are checked.
 */
class StagedFile
{
public:
    /** Throws RenderFailure when the folder cannot take a file. */
    StagedFile(const juce::File& target, const juce::String& shownTargetName);
    ~StagedFile();

    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    /** A seekable stream over the file (for a WAV writer, which goes back to finish its header).
        Whoever owns it may delete it; the file stays open until it is named or destroyed. */
    [[nodiscard]] std::unique_ptr<juce::OutputStream> createStream();

    /** Writes data at the current end; failures are kept and reported by finish(). */
    void append(const void* data, size_t numBytes);

    /** Throws RenderFailure when a write has failed so far. */
    void throwIfWriteFailed() const;

    /** Checks every write and flushes the file to the disk. Throws RenderFailure. */
    void finish();

    /** Links the finished file under its name. Without replace an existing file (one made while this
        one was written) is kept and naming fails; with replace it is swapped for this one in one step.
        Throws RenderFailure; the target is then as it was. */
    void name(bool replace);

private:
    class Stream;
    [[nodiscard]] juce::String failure(const juce::String& what, int error) const;
    void writeAt(const void* data, size_t numBytes, std::int64_t position);

    juce::File target;
    juce::String shownName;
    juce::File namedStandIn; // only when the folder cannot hold an unnamed file
    int fd = -1;
    std::int64_t end = 0;
    int writeError = 0; // the first failed write's errno
    bool committed = false;
};
