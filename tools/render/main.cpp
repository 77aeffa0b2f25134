// veska-render: runs VESKA Vocoder's processor offline over audio files, block by block, as a host
// would. See --help, or the README's "veska-render" section.

#include "CommandLine.h"
#include "ParameterText.h"
#include "Renderer.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

namespace
{
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

extern "C" void onSignal(int)
{
    renderInterrupted = 1;
}

void installSignalHandlers()
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
}

void printError(const juce::String& message)
{
    std::cerr << "veska-render: " << message << std::endl;
}
} // namespace

int main(int argc, char* argv[])
{
    installSignalHandlers();
    // The processor's parameter tree relies on JUCE's message machinery being set up.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add(juce::String::fromUTF8(argv[i]));

    try
    {
        const auto job = parseCommandLine(arguments);
        if (job.showHelp || arguments.isEmpty())
        {
            std::cout << usageText();
            return arguments.isEmpty() ? kExitUsage : 0;
        }
        runJob(job, std::cout, std::cerr);
        return 0;
    }
    catch (const UsageError& error)
    {
        printError(error.what());
        return kExitUsage;
    }
    catch (const RenderFailure& error)
    {
        printError(error.what());
        return kExitFailure;
    }
    catch (const std::exception& error)
    {
        printError(juce::String("unexpected failure: ") + error.what());
        return kExitFailure;
    }
}
