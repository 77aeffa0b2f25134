// The Standalone's window without an audio device: the Options menu, the keyboard under the face at
// every zoom and kept in the settings, a click on a key, the muted-input notice, the reset, and the
// window's size held against a window manager.

#include "standalone/StandaloneWindow.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using testing_helpers::plainValue;
using testing_helpers::setPlain;

namespace
{
// JUCE hands the wrapper type to the next processor constructed, so it has to be set before
// make_unique. It is set back to undefined afterwards, or processors created later in the same run
// would count as Standalone ones too.
std::unique_ptr<juce::AudioProcessor> standaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<VocoderProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Each test gets its own settings and a window built on them. The settings are declared before the
// window, so they are destroyed after it, and the pointer the window was given stays valid for its
// whole life. A test can call open() again to see what a new window makes of the same settings.
class StandaloneWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves the window null and the test body unrun. TearDown still runs and
        // copes with the null window.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            GTEST_SKIP() << "needs a display (the test command runs under Xvfb)";
        open();
    }

    void TearDown() override
    {
        // The window goes first, so that messages still queued at that point are delivered while
        // the settings exist and before the next test starts.
        window = nullptr;
        testing_helpers::deliverPostedMessages();
    }

    void open()
    {
        // A plain assignment would build the new window while the old one still lived. Clearing
        // the pointer first means the old window has finished with the settings before the new one
        // reads them.
        window = nullptr;
        window = std::make_unique<standalone::StandaloneWindow>(standaloneProcessor(), &settings, false);
        window->setVisible(true);
    }

    // Looked up anew on each call, because open() replaces the window with its editor and
    // processor. A reference kept across open() would dangle.
    VocoderEditor& editor() { return *dynamic_cast<VocoderEditor*>(window->content->editor.get()); }
    VocoderProcessor& processor() { return *dynamic_cast<VocoderProcessor*>(window->processor.get()); }

    juce::PropertySet settings;
    std::unique_ptr<standalone::StandaloneWindow> window;
};
} // namespace

TEST_F(StandaloneWindowTest, TheOptionsMenuOffersTheKeyboardBesideSettingsAndStateFiles)
{
    struct Item
    {
        int id;
        juce::String text;
        bool ticked;
    };
    for (const bool shown : { false, true })
    {
        SCOPED_TRACE(shown);
        window->setKeyboardShown(shown);
        std::vector<Item> items;
        const auto menu = window->optionsMenu();
        // Separators are left out, so an item's index in the list follows the order of the
        // commands alone.
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator)
                items.push_back({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked });
        ASSERT_EQ(items.size(), 5u);
        const char* texts[] = { "Audio/MIDI Settings...", "Show keyboard", "Save current state...",
                                "Load a saved state...", "Reset to default state" };
        for (size_t i = 0; i < items.size(); ++i)
        {
            // Ids run from 1 to 5 in menu order. JUCE keeps 0 for a menu dismissed without a
            // choice.
            EXPECT_EQ(items[i].id, (int) i + 1);
            EXPECT_EQ(items[i].text, texts[i]);
            EXPECT_EQ(items[i].ticked, i == 1 && shown);
        }
    }
}

TEST_F(StandaloneWindowTest, TheKeyboardSitsUnderTheFaceAsWideAsItAtEveryZoom)
{
    // The input starts muted, so the 30 px notice is above the face.
    ASSERT_TRUE(window->content->isNoticeShown());
    struct Case
    {
        int zoom;
        bool keyboard;
        juce::Rectangle<int> keys; // in the content
        int contentWidth, contentHeight;
    };
    // Only the face scales, from 1112 x 560 at 100 %; the 30 px notice and the 90 px keyboard keep
    // their height. At 150 % the face is 1668 x 840, so the keys start at 840 + 30 = 870 and the
    // content ends at 960. At 75 % it is 834 x 420, giving 450 and 540.
    const Case cases[] = {
        { 100, false, {}, 1112, 590 },
        { 100, true, { 0, 590, 1112, 90 }, 1112, 680 },
        { 150, true, { 0, 870, 1668, 90 }, 1668, 960 },
        { 75, true, { 0, 450, 834, 90 }, 834, 540 },
        { 75, false, {}, 834, 450 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.zoom << " %, keyboard " << c.keyboard);
        // The command toggles, so it is sent only when the row wants the other state. From the
        // second row to the third the keyboard stays, and 0 is passed instead.
        window->handleMenuResult(
            c.keyboard != window->isKeyboardShown() ? standalone::StandaloneWindow::showKeyboard : 0);
        editor().setZoom(c.zoom);
        EXPECT_EQ(window->isKeyboardShown(), c.keyboard);
        if (c.keyboard)
        {
            EXPECT_EQ(window->content->keyboard.getBoundsInParent(), c.keys);
        }
        // The content having the right size is not enough: the window must also have closed around
        // it, its height being the content's plus the top and bottom border.
        EXPECT_TRUE(testing_helpers::waitUntil(
            [&]
            {
                return window->content->getWidth() == c.contentWidth
                       && window->content->getHeight() == c.contentHeight
                       && window->getContentComponentBorder().getTop() + c.contentHeight
                                  + window->getContentComponentBorder().getBottom()
                              == window->getHeight();
            },
            5000))
            << window->content->getWidth() << " x " << window->content->getHeight() << ", window "
            << window->getWidth() << " x " << window->getHeight();
    }
}

TEST_F(StandaloneWindowTest, TheZoomMenuCountsTheKeyboardAndTheTitleBar)
{
    window->setKeyboardShown(true);
    // The window around the content: a 26 px title bar and a 1 px border, measured on this build.
    const auto border = window->getContentComponentBorder();
    ASSERT_EQ(border.getLeftAndRight(), 2);
    ASSERT_EQ(border.getTopAndBottom(), 28);
    // 150 %: 1668 + 2 wide, 840 + 30 notice + 90 keyboard + 28 high.
    EXPECT_EQ(editor().windowSizeAtZoom(150), juce::Point<int>(1670, 988));
    // On a 1600 x 1000 screen that is too wide; 125 % (1392 x 848) fits.
    std::vector<int> enabled;
    // An item's id is its zoom in percent. Here width alone rules out 150 %: 1670 exceeds 1600,
    // while the height of 988 would still fit into 1000.
    const auto menu = editor().zoomMenu({ 0, 0, 1600, 1000 });
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().itemID != 0 && it.getItem().isEnabled)
            enabled.push_back(it.getItem().itemID);
    EXPECT_EQ(enabled, (std::vector<int>{ 75, 100, 125 }));
}

TEST_F(StandaloneWindowTest, TheKeyboardIsKeptInTheSettingsAndComesBackWithTheWindow)
{
    EXPECT_FALSE(window->isKeyboardShown());
    window->handleMenuResult(standalone::StandaloneWindow::showKeyboard);
    // The fallback is false, so a missing key fails the check as well.
    EXPECT_TRUE(settings.getBoolValue("keyboardShown", false));
    open();
    EXPECT_TRUE(window->isKeyboardShown());
    window->handleMenuResult(standalone::StandaloneWindow::showKeyboard);
    open();
    EXPECT_FALSE(window->isKeyboardShown());
}

TEST_F(StandaloneWindowTest, AClickOnAKeyPlaysItsNote)
{
    window->setKeyboardShown(true);
    auto& keys = window->content->keyboard;
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    // C3 (note 48) is the eighth of the 36 white keys; near the keys' bottom edge no black key lies.
    const float whiteKey = 1112.0f / 36.0f;
    // Half a key past seven whole ones is the middle of the eighth: 7.5 * 30.9 is about 232 px.
    // The point is then converted from the keyboard's coordinates to the window's, which the peer
    // expects.
    const auto inWindow = window->getLocalPoint(&keys, juce::Point<float>(7.5f * whiteKey, 80.0f));
    const auto now = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow,
                           juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, now);
    EXPECT_TRUE(testing_helpers::waitUntil([&] { return window->keyboardState.isNoteOn(1, 48); }, 5000));
    for (int note = 36; note <= 96; ++note)
        if (note != 48)
        {
            EXPECT_FALSE(window->keyboardState.isNoteOn(1, note)) << note;
        }
    // The same position with no button held is the release.
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inWindow, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, now + 50);
    EXPECT_TRUE(testing_helpers::waitUntil([&] { return !window->keyboardState.isNoteOn(1, 48); }, 5000));
}

TEST_F(StandaloneWindowTest, TheMutedInputNoticeComesAndGoesWithTheGuard)
{
    window->setInputMuted(false);
    EXPECT_FALSE(window->host.isInputMuted());
    EXPECT_FALSE(window->content->isNoticeShown());
    EXPECT_EQ(window->content->getHeight(), 560);
    EXPECT_EQ(window->content->editor->getY(), 0);
    // The fallback is true here, so false can only come from a stored value.
    EXPECT_FALSE(settings.getBoolValue("shouldMuteInput", true));

    window->setInputMuted(true);
    EXPECT_TRUE(window->host.isInputMuted());
    EXPECT_TRUE(window->content->isNoticeShown());
    EXPECT_EQ(window->content->getHeight(), 590);
    EXPECT_EQ(window->content->editor->getY(), 30);
}

TEST_F(StandaloneWindowTest, ResetGoesBackToTheFirstProgramAndStateIsKeptOnClose)
{
    // Program 0, "Auto Harmony Choir", mixes 80 %.
    setPlain(processor(), "mix", 35.0f);
    window->saveSettings();
    // The new window brings a new processor, so the 35 % has to come back through the settings.
    open();
    EXPECT_FLOAT_EQ(plainValue(processor(), "mix"), 35.0f);
    window->handleMenuResult(standalone::StandaloneWindow::resetState);
    EXPECT_FLOAT_EQ(plainValue(processor(), "mix"), 80.0f);
    // The stored state must go too, or the next window could bring back what was just reset.
    EXPECT_FALSE(settings.containsKey("filterState"));
}

TEST_F(StandaloneWindowTest, TheWindowSnapsBackWhenSomethingElseResizesIt)
{
    // JUCE 7.0.5 on X11 drops a fixed window's size limits, so a window manager may resize it.
    window->setKeyboardShown(true);
    ASSERT_EQ(window->content->getHeight(), 680);
    // Smaller than the content in both directions, so width and height both have to recover.
    window->setBounds(0, 0, 900, 500);
    EXPECT_TRUE(testing_helpers::waitUntil(
        [&] { return window->content->getWidth() == 1112 && window->content->getHeight() == 680; }, 5000))
        << window->content->getWidth() << " x " << window->content->getHeight();
    EXPECT_EQ(window->content->keyboard.getBoundsInParent(), juce::Rectangle<int>(0, 590, 1112, 90));
}
