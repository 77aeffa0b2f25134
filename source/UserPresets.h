#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <vector>

class VocoderProcessor;

/** The user's own presets: one file each, in a folder that the VST3, the LV2, the Standalone and
    veska-render share. Whatever lies in that folder is outside input: every file is checked as a saved
    state is before the XML parser sees it, and a file name is made from a name, never taken from one.
    File work runs on the message thread or a tool's own thread, never on the audio thread. */
namespace userpresets
{
inline constexpr const char* kFileExtension = ".veskapreset";
/** Characters in a name, after cleanName. */
inline constexpr int kMaxNameLength = 64;
/** Ours are about 1.5 KiB; anything much larger is not one. */
inline constexpr juce::int64 kMaxFileBytes = 64 * 1024;
/** Files read for one listing: a folder flooded with files is listed this far. */
inline constexpr int kMaxFiles = 1000;

/** "$XDG_DATA_HOME/VESKA Vocoder/Presets"; XDG_DATA_HOME unset, empty or relative means
    "~/.local/share", as the XDG base directory rules say. */
[[nodiscard]] juce::File defaultFolder();

/** A typed name as it is kept: control and format characters dropped, white space at either end
    trimmed. Empty when nothing is left or more than kMaxNameLength characters are. */
[[nodiscard]] juce::String cleanName(const juce::String& typed);

/** A name in the plain ASCII that a state's checks let through: every byte of its UTF-8 outside
    printable ASCII, and the characters XML would escape, as %XX. */
[[nodiscard]] juce::String encodeName(const juce::String& name);

/** The name from its encoded form, or an empty string when the text is not one that encodeName
    writes for a clean name. */
[[nodiscard]] juce::String decodeName(const juce::String& encoded);

/** One preset file in the folder. */
struct Entry
{
    /** The preset's name, from inside the file; for a file that cannot be loaded, its file name. */
    juce::String name;
    juce::File file;
    /** Why the file cannot be loaded ("is damaged", "is empty", ...), or empty when it can. */
    juce::String problem;

    [[nodiscard]] bool usable() const { return problem.isEmpty(); }
    /** The one line that says the file cannot be loaded. */
    [[nodiscard]] juce::String refusal() const;
};

/** A preset file as read and checked. */
struct Reading
{
    juce::String name;
    /** The parameter tree (root kStateType, PARAM children); valid only when there is no problem. */
    juce::ValueTree values;
    juce::String problem;
};

/** Reads one file: a regular file (no link, pipe or device) of at most kMaxFileBytes, strict
    UTF-8 and plain markup as savedstate checks it, root kStateType and a valid name. */
[[nodiscard]] Reading readFile(const juce::File& file);

/** The preset folder. Every call looks at the disk afresh, so another instance's changes are seen. */
class Folder
{
public:
    explicit Folder(juce::File location = defaultFolder());

    [[nodiscard]] const juce::File& location() const { return where; }

    /** Every preset file, usable or not, sorted by name (ignoring case, numbers in order). */
    [[nodiscard]] std::vector<Entry> list() const;

    /** The usable preset of this name, ignoring case. */
    [[nodiscard]] std::optional<Entry> find(const juce::String& name) const;

    /** Writes the parameter values of state (PARAM children of a parameter tree; anything else is
        left out) under the name. A preset of that name, ignoring case, is replaced only when asked.
        The file is written to a temporary name and renamed, so a failure leaves no part of it. */
    juce::Result save(const juce::String& name, const juce::ValueTree& state, bool replace);

    /** Gives a usable preset another name that no other preset has. */
    juce::Result rename(const Entry& entry, const juce::String& newName);

    /** Deletes a preset file of this folder. */
    juce::Result remove(const Entry& entry);

    /** Changes whenever a file is added to, removed from or renamed in the folder (the folder's own
        modification time); 0 while there is no folder. */
    [[nodiscard]] juce::int64 stamp() const;

private:
    [[nodiscard]] juce::File freeFileFor(const juce::String& name) const;
    juce::Result write(const juce::String& name, const juce::ValueTree& state, const juce::File& target,
                       bool replace);

    juce::File where;
};

/** Loads a checked reading's values into the processor as a state restore does, but keeps the
    program index (the host's program list has no entry for it) and the zoom; then marks the preset
    as the one in force. */
void load(VocoderProcessor& processor, const Reading& reading);

/** Marks a preset of this name as the one in force with the processor's current values (after
    loading or saving it), so that an edit from here on shows. */
void markInForce(VocoderProcessor& processor, const juce::String& name);

/** The plain values of the parameters now, in paramid::all order. */
[[nodiscard]] std::array<float, 20> currentValues(VocoderProcessor& processor);
} // namespace userpresets
