#pragma once

// The editor's preset box: the factory programs, the user's own presets under them, and the commands
// that save, rename and delete those. The file work is userpresets'; this is what shows it. Message
// thread only.

#include "PluginProcessor.h"
#include "UserPresets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** A small panel on the face for a name to type, a question or a notice: never a window of its own,
    which a host may put behind its own. Return confirms, Escape cancels. */
class PresetDialog : public juce::Component
{
public:
    /** With an empty nameText there is no text field; with an empty cancelText no Cancel key. */
    PresetDialog(const juce::String& message, const juce::String& nameText, bool askForName,
                 const juce::String& confirmText, const juce::String& cancelText,
                 std::function<void(const juce::String&)> onConfirm);

    void paint(juce::Graphics& g) override;
    void resized() override;

    /** The OK key: hands over the typed name (empty without a field) and closes. */
    void confirm();
    /** Closes without doing anything. */
    void cancel();

    juce::Label messageLabel;
    juce::TextEditor nameField;
    juce::TextButton confirmButton;
    juce::TextButton cancelButton;
    /** Set by the owner: removes this dialog (it is deleted then). */
    std::function<void()> onClose;

private:
    bool hasField = false;
    std::function<void(const juce::String&)> onConfirmed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetDialog)
};

/** The preset box. Item IDs: 1..11 the factory programs, kFirstUserId on the user presets in the
    folder's order; the commands join the list only while it is open, so the items are the presets. */
class PresetBox : public juce::ComboBox
{
public:
    static constexpr int kFirstUserId = 1001;
    enum Command
    {
        saveAsCommand = 3001,
        saveCommand,
        renameCommand,
        deleteCommand,
        undoCommand,
        redoCommand
    };

    explicit PresetBox(VocoderProcessor& p, juce::File folder = userpresets::defaultFolder());
    ~PresetBox() override;

    /** Shows the preset in force: the user preset last loaded or saved here while no program or
        state has been loaded since, else the current program. Loads nothing. */
    void showPresetInForce();

    /** The box's selection as the user made it: a program or user preset is loaded.
        Only the selection the box got from the list or a test; showing never calls it. */
    void choose();

    /** One tick of the editor's timer: the folder looked at now and then, the modified mark. */
    void tick();

    /** The list with the commands, as it opens. */
    void showPopup() override;
    /** Save As, Save, Rename and Delete, then Undo and Redo, each run once the list has closed. */
    [[nodiscard]] juce::PopupMenu commandMenu();
    void runCommand(int command);

    /** Reads the folder again now, and rebuilds the list when it changed. */
    void refreshFromFolder();

    /** The values differ from those of the preset in force (the mark after its name). */
    [[nodiscard]] bool showsModified() const { return modified; }
    [[nodiscard]] bool userPresetInForce() const;
    [[nodiscard]] const std::vector<userpresets::Entry>& userEntries() const { return entries; }
    [[nodiscard]] PresetDialog* dialog() const { return openDialog.get(); }
    [[nodiscard]] userpresets::Folder& folder() { return store; }

    void paintOverChildren(juce::Graphics& g) override;

private:
    void rebuildItems();
    void loadUserPreset(const userpresets::Entry& entry);
    void saveAs(const juce::String& typedName);
    void saveUnder(const juce::String& name, bool replace);
    void renameTo(const juce::String& typedName);
    void deleteInForce();
    [[nodiscard]] std::optional<userpresets::Entry> entryInForce() const;
    void openDialogWith(std::unique_ptr<PresetDialog> newDialog);
    void notice(const juce::String& line);
    void updateModifiedMark();
    [[nodiscard]] bool differsFromPresetInForce();

    /** One of the sound parameters a program sets, found once: the modified mark looks at all of
        them every tick, and finding them by name was most of its cost. */
    struct SoundParameter
    {
        juce::RangedAudioParameter* parameter = nullptr;
        const std::atomic<float>* raw = nullptr;
        size_t index = 0; // in paramid::all, and so in a user preset's values
    };
    [[nodiscard]] static std::array<SoundParameter, 17> findSoundParameters(VocoderProcessor& p);

    VocoderProcessor& processor;
    const std::array<SoundParameter, 17> sound; // in the order of plainValuesOf
    userpresets::Folder store;
    std::vector<userpresets::Entry> entries;
    std::unique_ptr<PresetDialog> openDialog;
    juce::int64 folderStamp = -1;
    juce::int64 lastScanMs = 0;
    int ticksToFolderCheck = 0;
    bool modified = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBox)
};
