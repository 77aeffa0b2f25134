#pragma once

// The plug-in window: a fixed-size rack unit with the controls of every parameter, the preset box,
// two level meters and the band display. Everything here runs on the message thread; the processor's
// live state is only read, one atomic at a time.

#include "PluginProcessor.h"
#include "UiKit.h"

#include <array>

//==============================================================================
/** The small screen of the VOICE panel: one bar per band and a status line about the carrier. */
class BandDisplay : public juce::Component
{
public:
    explicit BandDisplay(VocoderProcessor& p);
    ~BandDisplay() override;

    void paint(juce::Graphics& g) override;

    /** What the status line says, and in which ink. */
    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };

    /** The status line for the processor's parameters and live state right now. */
    [[nodiscard]] Status currentStatus() const;

    /** Where the bars sit in a display of width w and height h, for a band count as published. */
    struct BarLayout
    {
        int count;          // bars drawn, 4..32
        float gap;          // pixels between bars
        float barWidth;     // pixels, never negative
        float top;          // upper end of every slot
        float maxHeight;    // slot height; the baseline is top + maxHeight
        float left = 14.0f; // x of the first bar

        [[nodiscard]] float barX(int i) const { return left + (float) i * (barWidth + gap); }
    };

    [[nodiscard]] static BarLayout barLayout(float w, float h, int bandCount);

    VocoderProcessor* processorRef;
    /** Bar height per band, 0..1; written only by the editor's timer. */
    float smoothedLevels[voc::kMaxBands]{};

private:
    void paintScreen(juce::Graphics& g, float w, float h) const;
    void paintBars(juce::Graphics& g, const BarLayout& bars) const;
    void paintTexts(juce::Graphics& g, float w, float h, int count) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandDisplay)
};

//==============================================================================
/** The plug-in's editor. Members are built in this order and torn down in reverse: every attachment
    follows the button it binds, and the look comes before every control that draws through it. */
class VocoderEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit VocoderEditor(VocoderProcessor& p);
    ~VocoderEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    /** One readout tick: bars, meters, preset box, button texts and dimming. */
    void timerCallback() override;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    VocoderProcessor& processorRef;
    ui::RizozeLook look;
    juce::ComboBox presetBox;
    juce::ToggleButton compareButton;
    juce::ToggleButton gainMatchButton;
    ButtonAttachment compareAttachment;
    ButtonAttachment gainMatchAttachment;
    BandDisplay bandDisplay;
    ui::Segmented sourceSelector;
    ui::Segmented chordSelector;
    ui::Knob noteKnob;
    ui::Knob bandsKnob;
    ui::Knob formantKnob;
    ui::Knob waveKnob;
    ui::Knob noiseKnob;
    ui::Knob ensembleKnob;
    ui::Knob octaveKnob;
    ui::Knob attackKnob;
    ui::Knob releaseKnob;
    ui::Knob sibilanceKnob;
    ui::Knob resonanceKnob;
    juce::ToggleButton snapButton;
    juce::ToggleButton holdButton;
    ButtonAttachment snapAttachment;
    ButtonAttachment holdAttachment;
    ui::LevelMeter inputMeter;
    ui::LevelMeter outputMeter;
    ui::Knob mixKnob;
    ui::Knob widthKnob;
    ui::Knob outputKnob;
    /** VOICE, SYNTH, CHARACTER and MASTER panels, as resized() placed them. */
    std::array<juce::Rectangle<int>, 4> sectionBounds{};
    /** The processor's preset revision last seen; a change means a program or state was loaded. */
    int lastPresetRevision = -1;

private:
    void installSkin();
    void overrideMenuColours();
    void fillPresetBox();
    void presetChosen();
    void setTickColours();
    void setTooltips();
    void addChildren();

    void layoutHeader(juce::Rectangle<int> header);
    void layoutVoice(juce::Rectangle<int> panel);
    void layoutSynth(juce::Rectangle<int> panel);
    void layoutCharacter(juce::Rectangle<int> panel);
    void layoutMaster(juce::Rectangle<int> panel);

    void paintPlate(juce::Graphics& g) const;
    void paintRackEar(juce::Graphics& g, float x) const;
    void paintHeader(juce::Graphics& g) const;
    void paintSourceCaptions(juce::Graphics& g) const;

    void updateBandBars();
    void updateMeters();
    void followPresetChanges();
    void updateButtonTexts();
    void dimUnusedControls();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderEditor)
};
