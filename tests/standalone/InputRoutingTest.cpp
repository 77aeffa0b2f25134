// Which device channels reach which bus in the Standalone, and that our processor takes every layout
// the routing asks for.

#include "standalone/InputRouting.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

TEST(InputRouting, TheVoiceOnInputsOneAndTwoTheSideChainOnThreeAndFour)
{
    struct Case
    {
        int inputs;
        int outputs;
        standalone::Routing expected; // main inputs, side-chain inputs, outputs
    };
    const Case cases[] = {
        { 0, 2, { 0, 0, 2 } },
        { 1, 2, { 1, 0, 2 } },
        { 2, 2, { 2, 0, 2 } },
        // A third input alone is no stereo carrier.
        { 3, 2, { 2, 0, 2 } },
        { 4, 2, { 2, 2, 2 } },
        { 8, 2, { 2, 2, 2 } },
        { 4, 1, { 2, 2, 1 } },
        { 4, 0, { 2, 2, 2 } },
        { 2, 6, { 2, 0, 2 } },
    };
    VocoderProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " inputs, " << c.outputs << " outputs");
        const auto routing = standalone::routeChannels(c.inputs, c.outputs);
        EXPECT_EQ(routing.mainInputs, c.expected.mainInputs);
        EXPECT_EQ(routing.sidechainInputs, c.expected.sidechainInputs);
        EXPECT_EQ(routing.outputs, c.expected.outputs);

        const auto layout = standalone::layoutFor(routing);
        EXPECT_EQ(layout.getNumChannels(true, 0), c.expected.mainInputs);
        EXPECT_EQ(layout.getNumChannels(true, 1), c.expected.sidechainInputs);
        EXPECT_EQ(layout.getNumChannels(false, 0), c.expected.outputs);
        EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));
    }
}
