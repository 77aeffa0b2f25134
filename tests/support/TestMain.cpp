#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
/** JUCE's message and GUI machinery, started once for the whole run. */
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        testing_helpers::createWindowManagerAtoms();
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};
} // namespace

int main(int argc, char** argv)
{
    // Editors list, and tests write, user presets: never in the folder of whoever runs the suite.
    const auto dataHome = juce::File::getSpecialLocation(juce::File::tempDirectory)
                              .getChildFile("veska-test-data-" + juce::Uuid().toString());
    setenv("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    struct RemovedAtExit
    {
        juce::File folder;
        ~RemovedAtExit() { folder.deleteRecursively(); }
    } removed{ dataHome };

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment());
    return RUN_ALL_TESTS();
}
