// veska_jack_loop: the JACK side of the jalv check.
//
//   veska_jack_loop signals DIR                 writes DIR/voice.wav and DIR/carrier.wav
//   veska_jack_loop play SERVER CLIENT DIR      plays them into CLIENT's inputs, records its
//                                               outputs into DIR/recorded.wav
//   veska_jack_loop compare RECORDED REFERENCE  aligns the two and reports their difference
//
// The recording runs with the server freewheeling: every cycle waits for every client, with no
// deadline, so a loaded machine makes the run slower but cannot drop or repeat a cycle (an xrun).
//
// Exit codes: 0 fine, 1 failed.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <jack/jack.h>

#include "../support/TestSignals.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSignalSamples = 72000; // 1.5 s
constexpr int kTailSamples = 24000;   // the plug-in's release rings on after the voice
constexpr int kMaxLag = 8192;         // the loop through two clients is a few periods at most
// Silence the plug-in runs on before the voice, so that its ramps after a preset or port change have
// run out: a count of samples, not a time, so it is the same however fast the graph runs.
constexpr int kSettleSamples = 72000;

/** A vowel-like voice on A3 in syllables, and a sawtooth chord as the carrier. */
void writeSignals(const juce::File& folder)
{
    juce::AudioBuffer<float> voice(2, kSignalSamples), carrier(2, kSignalSamples);
    for (int i = 0; i < kSignalSamples; ++i)
    {
        const double t = i / kRate;
        const double v = testsignals::sungVoice(t);
        const double c = testsignals::sawTriad(t);
        for (int ch = 0; ch < 2; ++ch)
        {
            voice.setSample(ch, i, float(v));
            carrier.setSample(ch, i, float(0.2 * c * (ch == 0 ? 1.0 : 0.9)));
        }
    }
    juce::WavAudioFormat wav;
    for (const auto& [name, audio] :
         { std::pair{ "voice.wav", &voice }, std::pair{ "carrier.wav", &carrier } })
    {
        auto file = folder.getChildFile(name);
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(file.createOutputStream().release(), kRate, 2, 32, {}, 0));
        if (writer == nullptr || !writer->writeFromAudioSampleBuffer(*audio, 0, kSignalSamples))
            throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    }
}

juce::AudioBuffer<float> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        throw std::runtime_error("cannot read " + file.getFullPathName().toStdString());
    juce::AudioBuffer<float> audio(int(reader->numChannels), int(reader->lengthInSamples));
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

//==============================================================================
/** Once armed, and once kSettleSamples of silence have gone through a graph with every connection
    made, plays voice and carrier and records as many samples back. */
class Loop
{
public:
    Loop(const juce::AudioBuffer<float>& voiceIn, const juce::AudioBuffer<float>& carrierIn)
        : voice(voiceIn)
        , carrier(carrierIn)
        , recorded(2, voiceIn.getNumSamples() + kTailSamples + kMaxLag)
    {
        recorded.clear();
    }

    int process(jack_nframes_t frames)
    {
        float* out[4];
        const float* in[2];
        for (int p = 0; p < 4; ++p)
            out[p] = static_cast<float*>(jack_port_get_buffer(outputs[p], frames));
        for (int p = 0; p < 2; ++p)
            in[p] = static_cast<const float*>(jack_port_get_buffer(inputs[p], frames));

        // A connection made by jack_connect() reaches the graph at the start of a later cycle; a
        // cycle that still ran without it would lose the start of the voice.
        bool running = started.load();
        if (!running && armed.load() && allConnected())
        {
            if (silenceBeforeStart <= 0)
            {
                started = true;
                running = true;
            }
            silenceBeforeStart -= int(frames);
        }
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const int n = position;
            const bool playing = running && n < voice.getNumSamples();
            out[0][i] = playing ? voice.getSample(0, n) : 0.0f;
            out[1][i] = playing ? voice.getSample(1, n) : 0.0f;
            out[2][i] = playing ? carrier.getSample(0, n) : 0.0f;
            out[3][i] = playing ? carrier.getSample(1, n) : 0.0f;
            if (running && n < recorded.getNumSamples())
            {
                recorded.setSample(0, n, in[0][i]);
                recorded.setSample(1, n, in[1][i]);
                ++position;
            }
        }
        if (running && position >= recorded.getNumSamples())
            finished = true;
        return 0;
    }

    bool allConnected() const
    {
        for (auto* port : outputs)
            if (jack_port_connected(port) == 0)
                return false;
        for (auto* port : inputs)
            if (jack_port_connected(port) == 0)
                return false;
        return true;
    }

    jack_port_t* outputs[4]{};
    jack_port_t* inputs[2]{};
    std::atomic<bool> armed{ false }, started{ false }, finished{ false }, freewheeling{ false };
    std::atomic<int> xrunsWhileRunning{ 0 };
    const juce::AudioBuffer<float>& voice;
    const juce::AudioBuffer<float>& carrier;
    juce::AudioBuffer<float> recorded;
    int position = 0;                        // audio thread only
    int silenceBeforeStart = kSettleSamples; // audio thread only
};

int onProcess(jack_nframes_t frames, void* loop)
{
    return static_cast<Loop*>(loop)->process(frames);
}

int onXrun(void* arg)
{
    auto* loop = static_cast<Loop*>(arg);
    if (loop->started && !loop->finished)
        ++loop->xrunsWhileRunning;
    return 0;
}

void onFreewheel(int starting, void* arg)
{
    static_cast<Loop*>(arg)->freewheeling = starting != 0;
}

bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int play(const juce::String& server, const juce::String& target, const juce::File& folder)
{
    const auto voice = readWav(folder.getChildFile("voice.wav"));
    const auto carrier = readWav(folder.getChildFile("carrier.wav"));
    Loop loop(voice, carrier);

    jack_status_t status{};
    jack_client_t* client = jack_client_open("veska-loop", jack_options_t(JackServerName | JackNoStartServer),
                                             &status, server.toRawUTF8());
    if (client == nullptr)
    {
        std::cerr << "cannot reach the JACK server " << server << "\n";
        return 1;
    }
    const char* outNames[] = { "voice_l", "voice_r", "carrier_l", "carrier_r" };
    for (int p = 0; p < 4; ++p)
        loop.outputs[p] =
            jack_port_register(client, outNames[p], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    loop.inputs[0] = jack_port_register(client, "back_l", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    loop.inputs[1] = jack_port_register(client, "back_r", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, onProcess, &loop);
    jack_set_xrun_callback(client, onXrun, &loop);
    jack_set_freewheel_callback(client, onFreewheel, &loop);
    int result = 1;
    if (jack_get_sample_rate(client) != jack_nframes_t(kRate) || jack_activate(client) != 0)
        std::cerr << "the JACK server must run at 48 kHz\n";
    else
    {
        // jalv's ports appear once it has loaded the plug-in.
        const auto portName = [&](const char* symbol) { return (target + ":" + symbol).toStdString(); };
        if (!waitFor([&] { return jack_port_by_name(client, portName("audio_out_2").c_str()) != nullptr; },
                     60.0))
            std::cerr << target << " did not show its ports\n";
        else
        {
            const char* pluginInputs[] = { "audio_in_1", "audio_in_2", "audio_in_3", "audio_in_4" };
            bool connected = true;
            for (int p = 0; p < 4; ++p)
                connected = connected
                            && jack_connect(client, jack_port_name(loop.outputs[p]),
                                            portName(pluginInputs[p]).c_str())
                                   == 0;
            connected =
                connected
                && jack_connect(client, portName("audio_out_1").c_str(), jack_port_name(loop.inputs[0])) == 0;
            connected =
                connected
                && jack_connect(client, portName("audio_out_2").c_str(), jack_port_name(loop.inputs[1])) == 0;
            // The bounds below only end a stuck run; a loaded machine takes longer, never fails.
            const double seconds = 120.0 + double(loop.recorded.getNumSamples()) / kRate;
            if (!connected)
                std::cerr << "cannot connect to " << target << "\n";
            else if (jack_set_freewheel(client, 1) != 0
                     || !waitFor([&] { return loop.freewheeling.load(); }, 60.0))
                std::cerr << "the server did not start freewheeling\n";
            else
            {
                loop.armed = true;
                if (!waitFor([&] { return loop.finished.load(); }, seconds))
                    std::cerr << "the recording did not finish within " << seconds << " s\n";
                else if (loop.xrunsWhileRunning > 0)
                    std::cerr << "the server reported an xrun while freewheeling\n";
                else
                    result = 0;
            }
            jack_set_freewheel(client, 0);
        }
        jack_deactivate(client);
    }
    jack_client_close(client);
    if (result != 0)
        return result;

    auto file = folder.getChildFile("recorded.wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file.createOutputStream().release(), kRate, 2, 32, {}, 0));
    return writer != nullptr
                   && writer->writeFromAudioSampleBuffer(loop.recorded, 0, loop.recorded.getNumSamples())
               ? 0
               : 1;
}

//==============================================================================
struct Alignment
{
    int lag = 0;
    float maxDifference = 1e9f;
};

/** The recording starts with the loop's latency; the lag that fits the reference best is it. */
Alignment align(const juce::AudioBuffer<float>& recorded, const juce::AudioBuffer<float>& reference)
{
    Alignment best;
    const int length = reference.getNumSamples();
    for (int lag = 0; lag <= kMaxLag && lag + length <= recorded.getNumSamples(); ++lag)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < 2 && worst < best.maxDifference; ++ch)
            for (int i = 0; i < length && worst < best.maxDifference; ++i)
                worst =
                    std::max(worst, std::abs(recorded.getSample(ch, lag + i) - reference.getSample(ch, i)));
        if (worst < best.maxDifference)
            best = { lag, worst };
    }
    return best;
}

int compare(const juce::File& recordedFile, const juce::File& referenceFile, float tolerance)
{
    const auto recorded = readWav(recordedFile);
    const auto reference = readWav(referenceFile);
    if (recorded.getNumChannels() != 2 || reference.getNumChannels() != 2)
        throw std::runtime_error("both files must be stereo");
    const float peak = std::max(reference.getMagnitude(0, 0, reference.getNumSamples()),
                                reference.getMagnitude(1, 0, reference.getNumSamples()));
    const auto alignment = align(recorded, reference);
    std::cout << "jalv output aligned at a lag of " << alignment.lag << " samples: largest difference "
              << alignment.maxDifference << " against a reference peak of " << peak << " (tolerance "
              << tolerance << ")\n";
    if (peak < 0.01f)
    {
        std::cerr << "the reference is nearly silent: nothing would be compared\n";
        return 1;
    }
    return alignment.maxDifference <= tolerance ? 0 : 1;
}
} // namespace

int main(int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode = argc > 1 ? argv[1] : "";
    try
    {
        if (mode == "signals" && argc == 3)
        {
            writeSignals(juce::File(argv[2]));
            return 0;
        }
        if (mode == "play" && argc == 5)
            return play(argv[2], argv[3], juce::File(argv[4]));
        if (mode == "compare" && argc == 5)
            return compare(juce::File(argv[2]), juce::File(argv[3]), juce::String(argv[4]).getFloatValue());
    }
    catch (const std::exception& error)
    {
        std::cerr << "veska_jack_loop: " << error.what() << "\n";
        return 1;
    }
    std::cerr << "usage: veska_jack_loop signals DIR | play SERVER CLIENT DIR | compare RECORDED REFERENCE "
                 "TOLERANCE\n";
    return 1;
}
