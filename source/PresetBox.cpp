/*
 * Shows the factory programs and the user's presets in one combo box, loads the one picked and
 * runs the save, rename, delete, undo and redo commands. The folder's entries become items whose
 * IDs carry their position, which choose() turns back into a program or an entry. Commands arrive
 * in runCommand() once the list has closed; those that need a name or a yes open a PresetDialog,
 * whose callback does the file work through store, then updates the list and the shown name. Which
 * preset is in force is the processor's state, read afresh here. tick() follows outside changes to
 * the folder and keeps the modified mark current.
 */
#include "PresetBox.h"

#include "UiKit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int kTicksPerFolderCheck = 15; // about twice a second on the editor's 33 ms timer
/** A folder changed this recently may change again within the same tick of its clock, unseen. */
constexpr juce::int64 kRecentChangeMs = 2000;
constexpr int kDialogWidth = 400;

using ui::later;
} // namespace

//==============================================================================
PresetDialog::PresetDialog(const juce::String& message, const juce::String& nameText, bool askForName,
                           const juce::String& confirmText, const juce::String& cancelText,
                           std::function<void(const juce::String&)> onConfirm)
    : hasField(askForName)
    , onConfirmed(std::move(onConfirm))
{
    messageLabel.setText(message, juce::dontSendNotification);
    messageLabel.setJustificationType(juce::Justification::centredLeft);
    messageLabel.setColour(juce::Label::textColourId, ui::colours::text);
    addAndMakeVisible(messageLabel);

    if (hasField)
    {
        nameField.setText(nameText, false);
        nameField.setInputRestrictions(userpresets::kMaxNameLength);
        // The proposed name is selected on focus, so typing replaces it while Return accepts it as
        // it stands.
        nameField.setSelectAllWhenFocused(true);
        // confirm() ends in the deletion of this dialog, and with it the field whose handler is
        // running, so it is handed to later() rather than called from here. The Escape key and
        // both buttons go the same way.
        nameField.onReturnKey = [this]
        { later(this, [](auto& c) { static_cast<PresetDialog&>(c).confirm(); }); };
        nameField.onEscapeKey = [this]
        { later(this, [](auto& c) { static_cast<PresetDialog&>(c).cancel(); }); };
        nameField.setTitle("Preset name");
        addAndMakeVisible(nameField);
    }
    confirmButton.setButtonText(confirmText);
    confirmButton.onClick = [this] { later(this, [](auto& c) { static_cast<PresetDialog&>(c).confirm(); }); };
    addAndMakeVisible(confirmButton);
    // Without a text the button is never made visible, and resized() goes by that visibility to
    // leave out its place.
    if (cancelText.isNotEmpty())
    {
        cancelButton.setButtonText(cancelText);
        cancelButton.onClick = [this]
        { later(this, [](auto& c) { static_cast<PresetDialog&>(c).cancel(); }); };
        addAndMakeVisible(cancelButton);
    }
    // Stays last: setting the size calls resized() at once, which needs to know which children are
    // visible. The field accounts for the 32 extra pixels, its 28 and a gap of 4.
    setSize(kDialogWidth, hasField ? 124 : 92);
}

void PresetDialog::paint(juce::Graphics& g)
{
    ui::paintDialogPanel(g, getLocalBounds().toFloat());
}

void PresetDialog::resized()
{
    // With a field, 124 less the margins of 12 leaves 100: message 28, gap 4, field 28 and buttons
    // 28, so 12 stay free above the buttons. Without one, 92 leaves 68, and 28 + 28 gives the same
    // 12.
    auto r = getLocalBounds().reduced(16, 12);
    messageLabel.setBounds(r.removeFromTop(28));
    if (hasField)
    {
        r.removeFromTop(4);
        nameField.setBounds(r.removeFromTop(28));
    }
    // The buttons are laid out from the right: confirm takes x 288 to 384 of the 400, and cancel,
    // after a gap of 8, takes 184 to 280.
    auto keys = r.removeFromBottom(28);
    confirmButton.setBounds(keys.removeFromRight(96));
    keys.removeFromRight(8);
    if (cancelButton.isVisible())
        cancelButton.setBounds(keys.removeFromRight(96));
}

void PresetDialog::confirm()
{
    // Closing deletes this dialog: what the callback needs is taken first.
    const auto callback = onConfirmed;
    const auto text = hasField ? nameField.getText() : juce::String();
    // Closing comes before the callback because the callback may open another dialog, as saveAs()
    // does to ask about replacing. Closing afterwards would delete that new dialog instead of this
    // one.
    if (onClose)
        onClose();
    if (callback)
        callback(text);
}

void PresetDialog::cancel()
{
    if (onClose)
        onClose();
}

//==============================================================================
PresetBox::PresetBox(VocoderProcessor& p, juce::File folder)
    : processor(p)
    , sound(findSoundParameters(p))
    , store(std::move(folder))
{
    setTextWhenNothingSelected("Presets");
    entries = store.list();
    folderStamp = store.stamp();
    lastScanMs = juce::Time::currentTimeMillis();
    // Needs entries filled, as it builds the user items from them and then selects the preset in
    // force.
    rebuildItems();
    updateModifiedMark();
}

PresetBox::~PresetBox() = default;

bool PresetBox::userPresetInForce() const
{
    return processor.userPresetIsInForce();
}

void PresetBox::rebuildItems()
{
    // Silent, like the selections made below: a rebuild must not look like a choice by the user,
    // or it would load a preset.
    clear(juce::dontSendNotification);
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        addItem(processor.getProgramName(i), i + 1);
    if (!entries.empty())
    {
        addSeparator();
        addSectionHeading("User presets");
    }
    // Unreadable entries get an item too, so that an ID minus kFirstUserId stays an index into
    // entries: the third entry is 1003 whatever the state of the two before it. Picking an
    // unreadable one leads to the refusal in loadUserPreset().
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& entry = entries[i];
        addItem(entry.usable() ? entry.name : entry.name + "  (unreadable)", kFirstUserId + (int) i);
    }
    showPresetInForce();
}

void PresetBox::showPresetInForce()
{
    // A user preset is looked up by name rather than by a remembered index, since a rebuild may
    // have moved it in the list.
    if (userPresetInForce())
    {
        const auto& name = processor.userPreset.name;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].usable() && entries[i].name == name)
            {
                setSelectedId(kFirstUserId + (int) i, juce::dontSendNotification);
                return;
            }
        // Deleted or renamed elsewhere: still the sound in force, and Save writes it again.
        setText(name, juce::dontSendNotification);
        return;
    }
    // Program indices start at 0 and item IDs at 1, because a combo box keeps 0 for "nothing
    // selected". Program 3 is item 4.
    setSelectedId(processor.getCurrentProgram() + 1, juce::dontSendNotification);
}

void PresetBox::choose()
{
    // An ID of 0, as when the box shows a name that is not in the list, fits neither range below,
    // and nothing is loaded.
    const int id = getSelectedId();
    // A load is one step of the editor's history, however many values it sets.
    if (id >= 1 && id <= processor.getNumPrograms())
        processor.history.recordAsOneStep("Load " + processor.getProgramName(id - 1),
                                          [this, id] { processor.setCurrentProgram(id - 1); });
    else if (id >= kFirstUserId && id < kFirstUserId + (int) entries.size())
    {
        const auto entry = entries[(size_t) (id - kFirstUserId)];
        // The lambda refers to the local entry, so it has to run before this method returns.
        processor.history.recordAsOneStep("Load " + entry.name, [this, &entry] { loadUserPreset(entry); });
    }
    updateModifiedMark();
}

void PresetBox::loadUserPreset(const userpresets::Entry& entry)
{
    // Read again: the file may have changed since the list was made.
    const auto reading = userpresets::readFile(entry.file);
    if (reading.problem.isNotEmpty())
    {
        // The box already shows the item that was picked, so it is set back to the preset whose
        // sound is still in force.
        showPresetInForce();
        // The entry is built anew to word the refusal from the problem just found, not from the
        // one noted when the folder was listed.
        notice(userpresets::Entry{ entry.name, entry.file, reading.problem }.refusal()
               + "; nothing was loaded");
        return;
    }
    userpresets::load(processor, reading);
    showPresetInForce();
}

//==============================================================================
namespace
{
/** A command of the list: it runs once the list has closed, and the list hands the box no result,
    so the box keeps showing the preset in force instead of selecting an item it does not have. */
class CommandCallback final : public juce::PopupMenu::CustomCallback
{
public:
    CommandCallback(PresetBox& boxIn, int commandIn)
        : box(&boxIn)
        , command(commandIn)
    {
    }

    bool menuItemTriggered() override
    {
        juce::MessageManager::callAsync(
            [safe = box, id = command]
            {
                // The box may be deleted between the click and this message. The safe pointer is
                // null then, and the command is dropped.
                if (safe != nullptr)
                    safe->runCommand(id);
            });
        return false;
    }

private:
    juce::Component::SafePointer<PresetBox> box;
    int command;
};
} // namespace

juce::PopupMenu PresetBox::commandMenu()
{
    const bool inForce = userPresetInForce();
    juce::PopupMenu menu;
    // Each item carries its own callback, which the item owns by reference count; the command goes
    // through that instead of through the box's selection.
    const auto add = [this, &menu](int command, const juce::String& text, bool enabled)
    {
        juce::PopupMenu::Item item(text);
        item.itemID = command;
        item.isEnabled = enabled;
        item.customCallback = new CommandCallback(*this, command);
        menu.addItem(std::move(item));
    };
    add(saveAsCommand, "Save As...", true);
    // Save overwrites the preset in force, and Rename and Delete act on it, so without one the
    // three are greyed out. Save As works from a factory program too.
    add(saveCommand, inForce ? "Save \"" + processor.userPreset.name + "\"" : juce::String("Save"), inForce);
    add(renameCommand, "Rename...", inForce);
    add(deleteCommand, "Delete", inForce);
    menu.addSeparator();
    const auto& history = processor.history;
    add(undoCommand, history.canUndo() ? "Undo " + history.undoName() : juce::String("Undo"),
        history.canUndo());
    add(redoCommand, history.canRedo() ? "Redo " + history.redoName() : juce::String("Redo"),
        history.canRedo());
    return menu;
}

void PresetBox::showPopup()
{
    // The commands join the items only for as long as the list is built, so that the box's items
    // stay the presets.
    auto& root = *getRootMenu();
    // A copy of the menu without the commands, put back once the list has been built from the
    // extended one. Without it, each opening would add the commands again.
    const auto presets = root;
    root.addSeparator();
    const auto commands = commandMenu();
    for (juce::PopupMenu::MenuItemIterator it(commands); it.next();)
        root.addItem(it.getItem());
    juce::ComboBox::showPopup();
    root = presets;
}

void PresetBox::runCommand(int command)
{
    // Asked again rather than taken from the menu: the command runs in a later message, and the
    // preset in force may have changed since the list was built.
    const bool inForce = userPresetInForce();
    const auto name = inForce ? processor.userPreset.name : juce::String();
    switch (command)
    {
        case saveAsCommand:
            // Opening a dialog returns at once. The saving happens in the callback, long after
            // this method has ended, and so the callback updates the box itself.
            openDialogWith(std::make_unique<PresetDialog>(
                "Save the settings as a preset named:", name, true, "Save", "Cancel",
                [this](const juce::String& typed) { saveAs(typed); }));
            break;
        case saveCommand:
            if (inForce)
                saveUnder(name, true);
            break;
        case renameCommand:
            if (inForce)
                openDialogWith(std::make_unique<PresetDialog>(
                    "Rename \"" + name + "\" to:", name, true, "Rename", "Cancel",
                    [this](const juce::String& typed) { renameTo(typed); }));
            break;
        case deleteCommand:
            if (inForce)
                openDialogWith(std::make_unique<PresetDialog>(
                    "Delete the preset \"" + name + "\"?", juce::String(), false, "Delete", "Cancel",
                    [this](const juce::String&) { deleteInForce(); }));
            break;
        case undoCommand:
            processor.history.undo();
            break;
        case redoCommand:
            processor.history.redo();
            break;
        default:
            break;
    }
    // Undo and redo may have changed the sound or the preset in force, so both the name and the
    // mark are brought up to date.
    showPresetInForce();
    updateModifiedMark();
}

void PresetBox::saveAs(const juce::String& typedName)
{
    const auto name = userpresets::cleanName(typedName);
    if (name.isEmpty())
    {
        notice("A preset name needs 1 to " + juce::String(userpresets::kMaxNameLength) + " characters");
        return;
    }
    // When the name is taken, nothing is written until a second dialog is confirmed; cancelling it
    // leaves the existing preset alone.
    if (const auto existing = store.find(name))
        openDialogWith(std::make_unique<PresetDialog>(
            "Replace the preset \"" + existing->name + "\"?", juce::String(), false, "Replace", "Cancel",
            [this, name](const juce::String&) { saveUnder(name, true); }));
    else
        saveUnder(name, false);
}

void PresetBox::saveUnder(const juce::String& name, bool replace)
{
    const auto saved = store.save(name, processor.parameters.copyState(), replace);
    if (saved.failed())
    {
        notice(saved.getErrorMessage());
        return;
    }
    // Marked only after the save succeeded, and before the list is refreshed, so that a rebuild
    // already selects the new name.
    userpresets::markInForce(processor, userpresets::cleanName(name));
    refreshFromFolder();
    // Needed besides the refresh, which rebuilds nothing when the entries are the same, as after
    // saving over an existing preset.
    showPresetInForce();
    updateModifiedMark();
}

void PresetBox::renameTo(const juce::String& typedName)
{
    const auto entry = entryInForce();
    if (!entry)
        return;
    const auto renamed = store.rename(*entry, typedName);
    if (renamed.failed())
    {
        notice(renamed.getErrorMessage());
        return;
    }
    {
        // The lock covers just the change of the name and is released before the folder is read.
        // Values stay as they were, so the modified mark needs no update here.
        const juce::ScopedLock lock(processor.editorStateLock);
        processor.userPreset.name = userpresets::cleanName(typedName);
    }
    refreshFromFolder();
    showPresetInForce();
}

void PresetBox::deleteInForce()
{
    const auto entry = entryInForce();
    if (!entry)
        return;
    const auto removed = store.remove(*entry);
    if (removed.failed())
    {
        notice(removed.getErrorMessage());
        return;
    }
    // The sound stays; the box goes back to the program the host knows.
    {
        const juce::ScopedLock lock(processor.editorStateLock);
        processor.userPreset = {};
    }
    refreshFromFolder();
    showPresetInForce();
    // The unchanged sound is now compared with the host's program instead of the deleted preset,
    // so the mark may appear or vanish.
    updateModifiedMark();
}

std::optional<userpresets::Entry> PresetBox::entryInForce() const
{
    if (!userPresetInForce())
        return std::nullopt;
    return store.find(processor.userPreset.name);
}

void PresetBox::openDialogWith(std::unique_ptr<PresetDialog> newDialog)
{
    // The dialog becomes a sibling of the box, not a child, since a child would be clipped to the
    // box's own small bounds.
    auto* parent = getParentComponent();
    // Only one dialog exists at a time: assigning the new one deletes any that is still open,
    // without calling its callback.
    openDialog = std::move(newDialog);
    openDialog->onClose = [this] { openDialog.reset(); };
    if (parent == nullptr)
        return;
    openDialog->setTopLeftPosition((parent->getWidth() - openDialog->getWidth()) / 2, getBottom() + 12);
    parent->addAndMakeVisible(*openDialog);
    // Comes after the dialog has joined its parent, because a component that is not on screen
    // cannot take the keyboard focus.
    if (openDialog->nameField.isVisible())
        openDialog->nameField.grabKeyboardFocus();
}

void PresetBox::notice(const juce::String& line)
{
    openDialogWith(
        std::make_unique<PresetDialog>(line, juce::String(), false, "OK", juce::String(), nullptr));
}

//==============================================================================
void PresetBox::tick()
{
    // The counter starts at 0, so the first tick checks the folder at once; after that every
    // fifteenth does, about 495 ms apart.
    if (--ticksToFolderCheck <= 0)
    {
        ticksToFolderCheck = kTicksPerFolderCheck;
        const auto stamp = store.stamp();
        // The division brings the stamp to milliseconds. A folder changed 1500 ms ago is read
        // again even if its stamp looks the same, which costs a listing but no rebuild when the
        // entries match.
        const bool recent = juce::Time::currentTimeMillis() - stamp / 1000000 < kRecentChangeMs;
        if (stamp != folderStamp || recent)
            refreshFromFolder();
    }
    updateModifiedMark();
}

void PresetBox::refreshFromFolder()
{
    // An open list keeps the items it was opened with, so its choice means what it showed.
    if (isPopupActive())
        return;
    // Taken before the listing: a change that falls between the two leaves the older stamp here,
    // and the next check notices it. Returning above without touching the stamp likewise keeps a
    // change pending until the list has closed.
    folderStamp = store.stamp();
    auto fresh = store.list();
    // Lists of different length compare as unequal, so added and removed files count as well as
    // changed ones.
    const bool same = std::equal(fresh.begin(), fresh.end(), entries.begin(), entries.end(),
                                 [](const userpresets::Entry& a, const userpresets::Entry& b)
                                 { return a.name == b.name && a.file == b.file && a.problem == b.problem; });
    if (same)
        return;
    entries = std::move(fresh);
    rebuildItems();
}

std::array<PresetBox::SoundParameter, 17> PresetBox::findSoundParameters(VocoderProcessor& p)
{
    // Every program lists the same ids in the same order; the first one's order stands for all.
    std::array<SoundParameter, 17> found;
    const auto values = plainValuesOf(kPresets[0]);
    for (size_t k = 0; k < values.size(); ++k)
    {
        const char* id = values[k].id;
        const auto* at = std::find_if(paramid::all.begin(), paramid::all.end(),
                                      [id](const char* each) { return std::strcmp(each, id) == 0; });
        // Two orders meet here: the position k follows plainValuesOf(), while the stored index
        // follows paramid::all.
        found[k] = { p.parameters.getParameter(id), p.parameters.getRawParameterValue(id),
                     (size_t) (at - paramid::all.begin()) };
    }
    return found;
}

bool PresetBox::differsFromPresetInForce()
{
    const auto differs = [](const SoundParameter& sp, float plain)
    {
        if (sp.parameter == nullptr || sp.raw == nullptr)
            return false;
        // The value the parameter holds for it: clamped and on its steps.
        const float held = sp.parameter->convertFrom0to1(sp.parameter->convertTo0to1(plain));
        // The tolerance grows with the value so that float rounding does not count as an edit:
        // 0.04 for a held 400, but never below 0.0001, which serves values near zero.
        return std::abs(sp.raw->load() - held) > 1.0e-4f * std::max(1.0f, std::abs(held));
    };
    // One rule for both kinds: the mark tells of the seventeen sound parameters a program sets, so
    // that COMPARE, GAIN MATCH and the output level (listening aids) never mark a preset as edited.
    const int program = processor.getCurrentProgram();
    if (program < 0 || program >= kNumPrograms)
        return false;
    const bool user = userPresetInForce();
    const auto values = plainValuesOf(kPresets[(size_t) program]);
    for (size_t k = 0; k < values.size(); ++k)
    {
        // A user preset's values are read through the stored index, a program's by position.
        // Mixing them up would compare one parameter with another's value.
        const float inForce = user ? processor.userPreset.values[sound[k].index] : values[k].plain;
        if (differs(sound[k], inForce))
            return true;
    }
    return false;
}

void PresetBox::updateModifiedMark()
{
    const bool nowModified = differsFromPresetInForce();
    // This runs on every tick, so the box is repainted only when the mark appears or goes.
    if (nowModified == modified)
        return;
    modified = nowModified;
    repaint();
}

void PresetBox::paintOverChildren(juce::Graphics& g)
{
    if (!modified)
        return;
    const juce::Label* nameLabel = nullptr;
    // A failed cast sets nameLabel back to null, so after the loop it is either the first label
    // found or null.
    for (auto* child : getChildren())
        if ((nameLabel = dynamic_cast<juce::Label*>(child)) != nullptr)
            break;
    if (nameLabel == nullptr)
        return;

    // Right after the name as the label draws it, or at its right end when the name fills it.
    auto& lf = getLookAndFeel();
    const auto font = lf.getLabelFont(const_cast<juce::Label&>(*nameLabel));
    const auto area =
        lf.getLabelBorderSize(const_cast<juce::Label&>(*nameLabel)).subtractedFrom(nameLabel->getBounds());
    const juce::String mark(" *");
    const float markWidth = ui::textWidth(font, mark);
    // With a text area from 10 to 110 and a mark 8 wide, a name 40 wide puts the mark at 50, and
    // one 120 wide puts it at 102 instead of 130, outside the area.
    const float x =
        std::min((float) area.getX() + ui::textWidth(font, getText()), (float) area.getRight() - markWidth);
    g.setFont(font);
    g.setColour(ui::colours::voice);
    g.drawText(mark,
               juce::Rectangle<float>(x, (float) area.getY(), markWidth + 2.0f, (float) area.getHeight()),
               juce::Justification::centredLeft, false);
}
