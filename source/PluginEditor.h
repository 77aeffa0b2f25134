#pragma once

// The plug-in window: a fixed-size rack unit with the controls of every parameter, the preset box,
// two level meters and the band display. Everything here runs on the message thread; the processor's
// live state is only read, one atomic at a time.

#include "FaceCache.h"
#include "ParameterMenu.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "SlotKeys.h"
#include "UiKit.h"

#include <array>
#include <optional>

//==============================================================================
/** The small screen of the VOICE panel: one bar per band and a status line about the carrier. It
    repaints only when what it shows changes (see refresh). */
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

    /** The band count to show: the one chosen on the Bands knob. The engine takes a new count in the
        block that sees it, so this is also the count in use whenever audio runs. */
    [[nodiscard]] int shownBandCount() const;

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
    /** The pixels bar i can touch, whatever its height: its slot's columns and rows, with a pixel
        around. */
    [[nodiscard]] static juce::Rectangle<int> barColumn(const BarLayout& bars, int i);
    /** The pixels that change when bar i goes from one drawn height to another (0: not drawn). */
    [[nodiscard]] static juce::Rectangle<int> barChange(const BarLayout& bars, int i, float from, float to);
    /** Where the status line and the band count are written in a display of width w and height h. */
    [[nodiscard]] static juce::Rectangle<float> statusRow(float w, float h);

    /** Everything a paint shows: the drawn height of each bar (0 for one not drawn), the band count
        and the status line. */
    struct Picture
    {
        std::array<float, voc::kMaxBands> bars{};
        int count = 0;
        Status status;

        bool operator==(const Picture& other) const
        {
            return bars == other.bars && count == other.count && status.text == other.status.text
                   && status.colour == other.status.colour;
        }
        bool operator!=(const Picture& other) const { return !(*this == other); }
    };

    /** What a paint would show now. */
    [[nodiscard]] Picture picture() const;
    /** Repaints what differs from the picture last asked for: the status row, the row of bars, or all
        of it when the band count changed. The editor's timer calls this. */
    void refresh();
    /** Paints the piece of the editor's face under the display before the screen, which lets the
        display be opaque: a repaint of it touches nothing beneath. */
    void setBackdrop(ui::FaceCache* face);

    VocoderProcessor* processorRef;
    /** Bar height per band, 0..1; written only by the editor's timer. */
    float smoothedLevels[voc::kMaxBands]{};

private:
    void paintScreen(juce::Graphics& g, float w, float h) const;
    void paintBars(juce::Graphics& g, const BarLayout& bars) const;
    void paintSlot(juce::Graphics& g, const BarLayout& bars, int i) const;
    void paintLevel(juce::Graphics& g, const BarLayout& bars, int i) const;
    /** As fillRoundedRectangle, the same path filled the same way, but into barShape. */
    void fillBar(juce::Graphics& g, juce::Rectangle<float> bar) const;
    void paintTexts(juce::Graphics& g, float w, float h, int count, const Status& status) const;
    /** The layer within one tile of the display, if the clip reaches it. */
    void paintLayerTile(juce::Graphics& g, juce::Rectangle<int> tile);
    /** The face under the display, the screen and the slots: what the layer holds. */
    void paintLayer(juce::Graphics& g) const;

    ui::FaceCache* backdrop = nullptr;
    std::optional<Picture> requested; // the picture the last repaint asked for
    /** Screen and slots as an image, kept while the band count stays, so that a paint copies it and
        draws only the bars and the status line (which follows the sung pitch) over it. */
    ui::FaceCache layer{ *this, [this](juce::Graphics& g) { paintLayer(g); } };
    int layerCount = 0; // the band count the layer was drawn for
    /** The outline of the bar being filled. A path of its own per bar would grow its storage from
        nothing, a malloc and reallocs each time, for every bar a tick moves. */
    mutable juce::Path barShape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BandDisplay)
};

//==============================================================================
/** The plug-in's editor. Members are built in this order and torn down in reverse: every link
    follows the button it binds, and the look comes before every control that draws through it.

    The face is always laid out at 1112 x 560; a zoom step scales all of it, on top of whatever scale
    the host asks for, so the window is 1112 x 560 times both. */
class VocoderEditor : public juce::AudioProcessorEditor, public juce::Timer, private juce::ComponentListener
{
public:
    explicit VocoderEditor(VocoderProcessor& p);
    ~VocoderEditor() override;

    /** Copies the face from its cached image; the face itself is drawn once per size and scale. */
    void paint(juce::Graphics& g) override;
    /** Draws the face afresh: plate, rack ears, header, panels and captions. */
    void paintFace(juce::Graphics& g) const;
    void resized() override;
    /** One readout tick: the controls follow the parameters, then bars, meters, preset box, button
        texts, dimming and the saved zoom. Does nothing while the face is out of sight. */
    void timerCallback() override;
    /** False while the editor's window is hidden, minimised or unmapped; an editor in no window (a
        snapshot, a test) counts as in sight. Asks the window system a few times a second only. */
    [[nodiscard]] bool faceInSight();
    /** A right click on the face opens the zoom menu. */
    void mouseDown(const juce::MouseEvent& e) override;
    /** In the Standalone, follows the window it sits in (see fitStandaloneWindow). */
    void parentHierarchyChanged() override;
    /** Tab on the face itself (after a click on the plate) enters the controls; Ctrl+Z undoes,
        Ctrl+Shift+Z and Ctrl+Y redo, wherever the focus is. */
    bool keyPressed(const juce::KeyPress& key) override;
    /** Undoes or redoes one step for the key that asks for it; false for any other key. */
    bool undoOrRedoFor(const juce::KeyPress& key);

    /** A control's right-click menu: the host's items for its parameter, where the host offers any,
        then Reset to default and, given the control, Type a value: a knob's own value box, else a
        value entry at the control. */
    [[nodiscard]] juce::PopupMenu parameterMenu(juce::RangedAudioParameter& parameter,
                                                juce::Component* control);
    void showParameterMenu(juce::RangedAudioParameter& parameter, juce::Component& control);
    /** Opens a value entry for the parameter at a control (a key or selector), with the focus. */
    void openValueEntry(juce::RangedAudioParameter& parameter, juce::Component& control);
    /** The value entry open on the face, or nullptr. */
    [[nodiscard]] parametermenu::ValueEntry* valueEntry() const { return openEntry.get(); }
    /** The host's own scale; the zoom is applied on top of it. */
    void setScaleFactor(float newScale) override;

    /** Zoom in percent, one of savedstate::kZoomPercents. */
    [[nodiscard]] int zoomPercent() const { return zoom; }
    /** Scales the face to a zoom step and keeps it with the plug-in's state; other values take 100 %. */
    void setZoom(int percent);
    /** The right-click menu: one item per zoom step, its item ID the percentage, the step in force
        ticked. A step whose window would not fit the usable area of the screen the face is on is
        disabled. */
    [[nodiscard]] juce::PopupMenu zoomMenu();
    /** The same menu for a screen with this usable area. */
    [[nodiscard]] juce::PopupMenu zoomMenu(juce::Rectangle<int> usableArea);
    /** The size of the window holding the face at a zoom step: the face at that step and the host's
        scale, plus what the window holds beside the face now (the Standalone's title bar, notice bar
        and keyboard, the window manager's frame). */
    [[nodiscard]] juce::Point<int> windowSizeAtZoom(int percent) const;
    void showZoomMenu(juce::Rectangle<int> screenArea);
    /** The menu's choice: the zoom, and the host told that the project has changed (it is saved
        with it), unless the step chosen is the one in force. */
    void chooseZoom(int percent);
    /** The host's scale times the zoom: what one face pixel spans in the host's window. */
    [[nodiscard]] float totalScale() const { return hostScale * (float) zoom / 100.0f; }

    VocoderProcessor& processorRef;
    ui::RizozeLook look;
    /** The face as an image, so that a repaint of a live part costs a copy of its piece. */
    ui::FaceCache face{ *this, [this](juce::Graphics& g) { paintFace(g); } };
    /** Shows every control's tooltip; the framework shows none without one. */
    juce::TooltipWindow tooltipWindow{ this, 700 };
    /** True while the tooltip window hears every mouse event of the process, which it needs only
        while the pointer is on the face: to hide a tip on a click or a wheel turn. */
    [[nodiscard]] bool tooltipsHearAllClicks() const { return tooltipsListening; }
    PresetBox presetBox;
    ui::Key compareButton;
    ui::Key gainMatchButton;
    ui::ButtonLink compareLink;
    ui::ButtonLink gainMatchLink;
    SlotKeys slotKeys;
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
    ui::Key snapButton;
    ui::Key holdButton;
    ui::ButtonLink snapLink;
    ui::ButtonLink holdLink;
    ui::LevelMeter inputMeter;
    ui::LevelMeter outputMeter;
    ui::Knob mixKnob;
    ui::Knob widthKnob;
    ui::Knob outputKnob;
    /** VOICE, SYNTH, CHARACTER and MASTER panels, as resized() placed them. */
    std::array<juce::Rectangle<int>, 4> sectionBounds{};
    /** The processor's preset revision last seen; a change means a program, state or user preset was
        loaded. */
    int lastPresetRevision = -1;

private:
    void installSkin();
    void overrideMenuColours();
    void presetChosen();
    void setTickColours();
    void setTooltips();
    void setAccessibleNames();
    void setFocusOrder();
    void addChildren();
    void wireParameterMenus();
    void followSavedZoom();
    /** Lets the tooltip window hear every mouse event of the process, or stops it. */
    void setTooltipsListening(bool listen);
    /** Stops the tooltip window's listening once the pointer has left the face. */
    void followPointer();
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    /** Gives the Standalone's window back the size of the face when something else resized it. */
    void fitStandaloneWindow();

    void layoutHeader(juce::Rectangle<int> header);
    void layoutVoice(juce::Rectangle<int> panel);
    void layoutSynth(juce::Rectangle<int> panel);
    void layoutCharacter(juce::Rectangle<int> panel);
    void layoutMaster(juce::Rectangle<int> panel);

    void paintPlate(juce::Graphics& g) const;
    void paintRackEar(juce::Graphics& g, float x) const;
    void paintHeader(juce::Graphics& g) const;
    void paintSourceCaptions(juce::Graphics& g) const;

    void followParameters();
    void updateBandBars();
    void updateMeters();
    void followPresetChanges();
    void updateButtonTexts();
    void dimUnusedControls();

    float hostScale = 1.0f;
    int zoom = 100;
    /** Ticks until the window system is asked again whether the window is viewable. */
    int windowCheckCountdown = 0;
    bool windowViewable = true;
    juce::Component::SafePointer<juce::ResizableWindow> standaloneWindow;

    /** Hears the pointer arrive or move anywhere on the face, its children included. */
    struct PointerWatch : juce::MouseListener
    {
        std::function<void()> onPointer;
        void mouseEnter(const juce::MouseEvent&) override { onPointer(); }
        void mouseMove(const juce::MouseEvent&) override { onPointer(); }
    };
    PointerWatch pointerWatch;
    bool tooltipsListening = false;
    /** Last, so it goes before the controls it points at. */
    std::unique_ptr<parametermenu::ValueEntry> openEntry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VocoderEditor)
};
