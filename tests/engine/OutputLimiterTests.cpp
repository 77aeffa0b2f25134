// The output limiter with its DC servo, run four samples at a time where no sample reaches the knee, gives
// every sample exactly as the servo stepped one sample at a time does: the same bits, knee or not, whatever
// the call length and wherever in a call the knee is reached.

#include "EngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace enginetest;

namespace
{

constexpr double kFs = 48000.0;

/** The servo of one channel stepped by one sample, as its record describes it: y = softLimit(v - sum), then
    sum += w·Q·fast + (w/Q)(1 + w·Q)·y and fast += (w/Q)·y, in float, one operation at a time. */
float servoStep(voc::DcServo& s, float fastRate, float slowRate, float v)
{
    const float y = voc::softLimit(v - s.sum);
    const float slowStep = slowRate * s.fast;
    const float sumRate = fastRate * (1.0f + slowRate);
    s.sum = (s.sum + slowStep) + sumRate * y;
    s.fast = s.fast + fastRate * y;
    return y;
}

bool sameBits(float a, float b)
{
    uint32_t x = 0;
    uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

struct LimiterCase
{
    const char* name;
    /** Peak of the left and the right input; a ramp from 0.2 of it up to it over the run. */
    float leftPeak;
    float rightPeak;
    /** Offset under both channels, so that the servo has DC to take out. */
    float offset;
    /** Samples per call. */
    int span;
    /** Per-sample make-up gains (as while two banks crossfade) instead of one make-up. */
    bool perSampleGains;
    /** Index of a sample made not a number in the left input, or -1. */
    int nanAt;
};

void PrintTo(const LimiterCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputLimiter : public ::testing::TestWithParam<LimiterCase>
{
};

} // namespace

TEST_P(OutputLimiter, GivesTheBitsOfTheServoSteppedSampleBySample)
{
    const LimiterCase c = GetParam();
    constexpr int n = 4800;
    // Band sums: two tones of their own per channel, rising so that the knee is reached at every position
    // of a group of four; the voice for the sibilance path is a third tone.
    std::vector<float> sumLeft = sine(310.0, kFs, n, 1.0f);
    std::vector<float> sumRight = sine(170.0, kFs, n, 1.0f, 0.7);
    const std::vector<float> voice = sine(5200.0, kFs, n, 0.4f);
    std::vector<float> gains(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const float rise = 0.2f + 0.8f * static_cast<float>(i) / static_cast<float>(n);
        sumLeft[size_t(i)] = c.leftPeak * rise * sumLeft[size_t(i)] + c.offset;
        sumRight[size_t(i)] = c.rightPeak * rise * sumRight[size_t(i)] + c.offset;
        gains[size_t(i)] = 0.9f + 0.2f * static_cast<float>(i % 7) / 7.0f;
    }
    if (c.nanAt >= 0)
        sumLeft[size_t(c.nanAt)] = std::numeric_limits<float>::quiet_NaN();

    voc::Engine engine = voc::Engine{};
    engine.prepare(kFs);
    engine.sibilance = 0.6f;
    engine.makeup = 1.3f;
    ASSERT_GT(engine.dcServoFastRate, 0.0f);
    // The model: the sibilance sections stepped alone, the make-up, then the servo of each channel.
    voc::Biquad sibilance[2] = { engine.sibilanceHp[0], engine.sibilanceHp[1] };
    voc::DcServo servo[2] = {};
    std::vector<float> expectedLeft(static_cast<size_t>(n));
    std::vector<float> expectedRight(static_cast<size_t>(n));
    int kneeSamples = 0;
    for (size_t i = 0; i < size_t(n); ++i)
    {
        const float s = voc::processCascade(sibilance, voice[i]) * (1.4f * engine.sibilance);
        const float gain = c.perSampleGains ? gains[i] : engine.makeup;
        const float inLeft = (sumLeft[i] + s) * gain;
        const float inRight = (sumRight[i] + s) * gain;
        kneeSamples += std::fabs(inLeft - servo[0].sum) >= voc::kKneeStart ? 1 : 0;
        expectedLeft[i] = servoStep(servo[0], engine.dcServoFastRate, engine.dcServoSlowRate, inLeft);
        expectedRight[i] = servoStep(servo[1], engine.dcServoFastRate, engine.dcServoSlowRate, inRight);
    }

    std::vector<float> left(static_cast<size_t>(n));
    std::vector<float> right(static_cast<size_t>(n));
    for (int at = 0; at < n; at += c.span)
    {
        const int count = std::min(c.span, n - at);
        engine.writeOutput(sumLeft.data() + at, sumRight.data() + at, voice.data() + at, left.data() + at,
                           right.data() + at, count, c.perSampleGains ? gains.data() + at : nullptr);
    }

    if (c.leftPeak > 0.8f)
    {
        EXPECT_GT(kneeSamples, 100) << "the case is meant to reach the knee";
    }
    else if (c.nanAt < 0)
    {
        EXPECT_EQ(kneeSamples, 0) << "the case is meant to stay below the knee";
    }
    for (size_t i = 0; i < size_t(n); ++i)
    {
        ASSERT_TRUE(sameBits(left[i], expectedLeft[i]))
            << "left, sample " << i << ": " << left[i] << " for " << expectedLeft[i];
        ASSERT_TRUE(sameBits(right[i], expectedRight[i]))
            << "right, sample " << i << ": " << right[i] << " for " << expectedRight[i];
    }
    EXPECT_TRUE(sameBits(engine.dcServo[0].sum, servo[0].sum)
                && sameBits(engine.dcServo[0].fast, servo[0].fast));
    EXPECT_TRUE(sameBits(engine.dcServo[1].sum, servo[1].sum)
                && sameBits(engine.dcServo[1].fast, servo[1].fast));
}

// clang-format off
const LimiterCase kLimiterCases[] = {
    { "BelowTheKnee",            0.2f, 0.15f, 0.05f, 64, false, -1 },
    { "IntoTheKneeBothChannels", 1.6f, 1.5f, 0.0f,  64, false, -1 },
    { "KneeInOneChannelOnly",    1.8f, 0.3f, 0.2f,  64, false, -1 },
    { "OddCallLengths",          1.6f, 1.2f, 0.3f,  37, false, -1 },
    { "CallsOfThree",            1.4f, 1.4f, -0.2f, 3,  false, -1 },
    { "CallsOfOne",              1.4f, 0.9f, 0.0f,  1,  false, -1 },
    { "PerSampleMakeUp",         1.5f, 1.1f, 0.1f,  64, true,  -1 },
    { "PerSampleMakeUpOddCalls", 1.5f, 1.1f, 0.1f,  13, true,  -1 },
    { "NotANumberInAGroup",      0.5f, 0.5f, 0.0f,  64, false, 1234 },
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, OutputLimiter, ::testing::ValuesIn(kLimiterCases),
                         [](const ::testing::TestParamInfo<LimiterCase>& param)
                         { return std::string(param.param.name); });

// The limiter alone, in place on its input: the same bits as the stepped servo.
TEST(OutputLimiter, InPlaceGivesTheBitsOfTheServoSteppedSampleBySample)
{
    constexpr int n = 2000;
    std::vector<float> left = sine(97.0, kFs, n, 1.7f);
    std::vector<float> right = sine(440.0, kFs, n, 0.6f, 1.1);
    voc::Engine engine = voc::Engine{};
    engine.prepare(kFs);
    voc::DcServo servo[2] = {};
    std::vector<float> expectedLeft(left.size());
    std::vector<float> expectedRight(right.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        expectedLeft[i] = servoStep(servo[0], engine.dcServoFastRate, engine.dcServoSlowRate, left[i]);
        expectedRight[i] = servoStep(servo[1], engine.dcServoFastRate, engine.dcServoSlowRate, right[i]);
    }
    for (int at = 0; at < n; at += 50)
        engine.limitWithoutDc(left.data() + at, right.data() + at, 50);
    for (size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_TRUE(sameBits(left[i], expectedLeft[i])) << "left, sample " << i;
        ASSERT_TRUE(sameBits(right[i], expectedRight[i])) << "right, sample " << i;
    }
}
