// A window on a display that reports no refresh rate flushes its repaints as on a common screen, not
// at JUCE's 100 Hz stand-in; a display that reports one keeps it.

#include "EditorFixture.h"

#include "WindowVisibility.h"

#include <cmath>
#include <limits>

// The fault: under Xvfb (a mode of no dot clock, read as 0 / 0) the window's repaint timer woke the
// process 100 times a second with nothing to paint.
TEST(UnknownRefreshRate, ADisplayOfNoRateTakesTheGivenOneAndOthersKeepTheirs)
{
    auto& displays = const_cast<juce::Displays&>(juce::Desktop::getInstance().getDisplays());
    const auto saved = displays.displays;
    ASSERT_FALSE(saved.isEmpty());
    struct Case
    {
        const char* name;
        std::optional<double> reported;
        double expected;
    };
    const Case cases[] = {
        { "none reported", std::nullopt, 60.0 },
        { "0 / 0", std::numeric_limits<double>::quiet_NaN(), 60.0 },
        { "zero", 0.0, 60.0 },
        { "75 Hz", 75.0, 75.0 },
        { "a 30 Hz screen", 30.0, 30.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (auto& display : displays.displays)
            display.verticalFrequencyHz = c.reported;
        EXPECT_EQ(ui::giveUnknownRefreshRates(60.0), c.expected != c.reported.value_or(-1.0));
        for (const auto& display : displays.displays)
        {
            ASSERT_TRUE(display.verticalFrequencyHz.has_value());
            EXPECT_EQ(*display.verticalFrequencyHz, c.expected);
        }
    }
    displays.displays = saved;
}
