#include "PluginEditor.h"

#include "ParameterMenu.h"
#include "SavedState.h"
#include "VeskaArt.h"
#include "WindowVisibility.h"

#include <algorithm>
#include <cmath>

namespace
{
/** The chord keys' labels, the ones a user may also type into a host or veska-render. */
juce::StringArray chordKeyLabels()
{
    // The labels stand in kChords order, so a key's position is also the "chord" choice's index.
    juce::StringArray labels;
    for (const auto& chord : kChords)
        labels.add(chord.key);
    return labels;
}
} // namespace

namespace
{

juce::Colour whiteAt(juce::uint8 alpha)
{
    // The juce::uint8 argument picks the overload that takes 0..255; a float would pick the one
    // that takes 0..1. 0x99 is 153 of 255, or 60 % opaque.
    return juce::Colours::white.withAlpha(alpha);
}

juce::Colour blackAt(juce::uint8 alpha)
{
    return juce::Colours::black.withAlpha(alpha);
}

/** Raw value of a parameter as the audio path sees it (the choice index for a choice). */
float rawValue(const juce::AudioProcessorValueTreeState& state, const char* id)
{
    // An ID the state does not know reads as 0, which for a choice is its first item.
    const auto* raw = state.getRawParameterValue(id);
    return raw != nullptr ? raw->load() : 0.0f;
}

/** The "source" choice as an index 0..3: Robot, Harmony, MIDI, Sidechain. */
int sourceIndex(const juce::AudioProcessorValueTreeState& state)
{
    // The raw value of a choice is its index held as a float, so the cast loses nothing. The
    // result is not clamped here; callers that index or map with it clamp it themselves.
    return (int) rawValue(state, paramid::source);
}

/** Whole note for a display: halves round away from zero. */
int wholeNote(float note)
{
    return (int) std::lround(note);
}

constexpr int kEditorWidth = 1112;
constexpr int kEditorHeight = 560;
constexpr int kTickMs = 33;
// Whether a window is viewable is a round trip to the window system; a quarter second is soon enough.
constexpr int kTicksPerWindowCheck = 8;
constexpr float kDimmedAlpha = 0.35f;

// Bars: -62 dBFS and below are empty, -6 dBFS and above full, linear in dB between.
constexpr float kBarFloorDb = -62.0f;
constexpr float kBarSpanDb = 56.0f;
constexpr float kBarFallShare = 0.2f; // share of the gap closed per tick on the way down
constexpr float kBarCorner = 2.0f;    // corner radius of a slot and a level, px

// At 33 ms per tick this is about 36 dB per second.
constexpr float kMeterFallDbPerTick = 1.2f;

} // namespace

//==============================================================================
BandDisplay::BandDisplay(VocoderProcessor& p)
    : processorRef(&p)
{
}

BandDisplay::~BandDisplay() = default;

// Works out bar sizes from the component's size alone. In the 368 x 108 area layoutVoice gives, 20
// bands get 68 pixels of height and (340 - 19 * 3) / 20 = 14.15 of width; 32 bands get gaps of 2
// and a width of about 8.7.
BandDisplay::BarLayout BandDisplay::barLayout(float w, float h, int bandCount)
{
    BarLayout bars{};
    // The lower limit also serves paintBars, which divides by count - 1 for the colour blend; a
    // count of 1 would make that a division by zero.
    bars.count = juce::jlimit(4, voc::kMaxBands, bandCount);
    bars.gap = bandCount < 25 ? 3.0f : 2.0f;
    bars.top = 30.0f;
    // Clamped after both subtractions, so a display under 40 pixels high gives bars of no height.
    // At full size the bars run from y = 30 to 98, clear of the text row above.
    bars.maxHeight = std::max(0.0f, std::max(0.0f, h - 20.0f) - 20.0f);
    const float span = std::max(0.0f, w - 28.0f);
    // A display too narrow for its gaps draws empty bars rather than negative ones.
    bars.barWidth = std::max(0.0f, (span - bars.gap * (float) (bars.count - 1)) / (float) bars.count);
    return bars;
}

// Builds the caption and its colour from the parameters and the processor's published state. The
// voice colour marks a source that has something to sing or a connected carrier; the dim colour
// marks a prompt telling the user what to do.
BandDisplay::Status BandDisplay::currentStatus() const
{
    auto& p = *processorRef;
    const auto& state = p.parameters;
    const int source = sourceFromParam(juce::jlimit(0, 3, sourceIndex(state)));
    // Clamped because the value indexes kChords directly below.
    const int chord = juce::jlimit(0, (int) kChords.size() - 1, (int) rawValue(state, paramid::chord));
    const juce::String chordName = kChords[(size_t) chord].name;

    switch (source)
    {
        case voc::Robot:
            return { "ROBOT  -  " + noteName(wholeNote(rawValue(state, paramid::note))) + "  " + chordName,
                     ui::colours::voice };

        case voc::Harmony:
        {
            // Loaded once, so the test and the text use the same pitch even if the processor
            // publishes a new one in between. A negative value means no pitch to show, and NaN
            // fails the comparison too and gives the prompt.
            const float pitch = p.shownPitch.load();
            if (pitch >= 0.0f)
                return { "HARMONY  -  " + noteName(wholeNote(pitch)) + "  " + chordName, ui::colours::voice };
            return { "HARMONY  -  sing or play audio...", ui::colours::dim };
        }

        case voc::Midi:
        {
            // Slots holding a negative number are empty and are skipped; the rest are listed in
            // slot order, not by pitch. With 60 and 64 held the text is "MIDI  -  C4 E4".
            juce::String notes;
            for (const auto& held : p.heldNotes)
                if (const int note = held.load(); note >= 0)
                    notes << noteName(note) << " ";
            if (notes.isNotEmpty())
                return { "MIDI  -  " + notes.trimEnd(), ui::colours::voice };
            return { "MIDI  -  play notes to sing", ui::colours::dim };
        }

        // sourceFromParam returns one of four codes and three have a case above, so this branch is
        // the side chain.
        default:
            if (p.sidechainConnected.load())
                return { "SIDECHAIN  -  carrier connected", ui::colours::voice };
            return { "SIDECHAIN  -  choose a side chain source", ui::colours::dim };
    }
}

void BandDisplay::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const auto bars = barLayout(w, h, shownBandCount());
    const bool statusInClip =
        g.clipRegionIntersects(statusRow(w, h).expanded(0.0f, 3.0f).getSmallestIntegerContainer());
    if (backdrop != nullptr)
    {
        // The layer holds the face under the display too, so it alone covers every pixel.
        if (layerCount != bars.count)
        {
            layerCount = bars.count;
            layer.invalidate();
        }
        // The display in tiles: the band above the bars' columns, the band below, and across the
        // columns' rows each column and each gap between two. A tile outside the clip is left alone;
        // one inside gets the layer and, for a column, its bar, clipped to the tile. The renderer
        // clips an image to a list of rectangles by cutting each out of an edge table, which costs
        // more than a tick's copy itself, and a bar's edge table spans only its tile's clip. No
        // level reaches another band's column, so the pixels are those of one paint over it all.
        const auto first = barColumn(bars, 0);
        const auto bounds = getLocalBounds();
        paintLayerTile(g, bounds.withBottom(first.getY()));
        paintLayerTile(g, bounds.withTop(first.getBottom()));
        int left = 0;
        for (int i = 0; i < bars.count; ++i)
        {
            const auto column = barColumn(bars, i);
            paintLayerTile(g, first.withLeft(left).withRight(column.getX()));
            left = column.getRight();
            if (!g.clipRegionIntersects(column))
                continue;
            juce::Graphics::ScopedSaveState saved(g);
            g.reduceClipRegion(column);
            layer.paint(g);
            paintLevel(g, bars, i);
        }
        paintLayerTile(g, first.withLeft(left).withRight(bounds.getRight()));
        // A tick that only moved bars repaints below the status row; laying out its text is the
        // dearest part of a paint.
        if (statusInClip)
            paintTexts(g, w, h, bars.count, currentStatus());
    }
    else
    {
        paintScreen(g, w, h);
        paintBars(g, bars);
        paintTexts(g, w, h, bars.count, currentStatus());
    }
}

BandDisplay::Picture BandDisplay::picture() const
{
    Picture shown;
    const auto bars = barLayout((float) getWidth(), (float) getHeight(), shownBandCount());
    shown.count = bars.count;
    for (int i = 0; i < bars.count; ++i)
    {
        const float v = smoothedLevels[i] * bars.maxHeight;
        shown.bars[(size_t) i] = v > 1.0f ? v : 0.0f; // as paintBars draws them
    }
    shown.status = currentStatus();
    return shown;
}

void BandDisplay::refresh()
{
    const auto shown = picture();
    if (requested && shown == *requested)
        return;
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    if (!requested || shown.count != requested->count)
    {
        repaint();
    }
    else
    {
        // Only what moved: the status row, and of each bar that moved the rows between its old and
        // new top. Every bar asks on its own: a repaint of the whole row copies and uploads the
        // still bars and the empty slots above the moving ones as well.
        if (shown.status.text != requested->status.text || shown.status.colour != requested->status.colour)
            repaint(statusRow(w, h).expanded(1.0f).getSmallestIntegerContainer());
        const auto bars = barLayout(w, h, shown.count);
        for (int i = 0; i < bars.count; ++i)
            if (const float from = requested->bars[(size_t) i], to = shown.bars[(size_t) i]; from != to)
                repaint(barChange(bars, i, from, to));
    }
    requested = shown;
}

juce::Rectangle<int> BandDisplay::barColumn(const BarLayout& bars, int i)
{
    // A pixel more on the right: a clip edge at a shape's right edge would shade its last column
    // (the renderer keeps edges a step inside the clip's right side), unlike a whole paint.
    const float left = bars.barX(i);
    return juce::Rectangle<float>::leftTopRightBottom(left, bars.top - 1.0f, left + bars.barWidth + 1.0f,
                                                      bars.top + bars.maxHeight + 1.0f)
        .getSmallestIntegerContainer();
}

void BandDisplay::paintLayerTile(juce::Graphics& g, juce::Rectangle<int> tile)
{
    if (tile.isEmpty() || !g.clipRegionIntersects(tile))
        return;
    juce::Graphics::ScopedSaveState saved(g);
    g.reduceClipRegion(tile);
    layer.paint(g);
}

juce::Rectangle<int> BandDisplay::barChange(const BarLayout& bars, int i, float from, float to)
{
    const float baseline = bars.top + bars.maxHeight;
    const float lower = std::min(from, to);
    // Between the two tops, the top corners below the lower one, and a pixel of shading each way.
    // A bar too short for both pairs of corners rounds its bottom ones smaller, so then down to the
    // baseline.
    const float bottom =
        lower < 2.0f * kBarCorner + 1.0f ? baseline + 1.0f : baseline - lower + kBarCorner + 1.0f;
    const auto column = barColumn(bars, i);
    const auto rows = juce::Rectangle<float>::leftTopRightBottom((float) column.getX(),
                                                                 baseline - std::max(from, to) - 1.0f,
                                                                 (float) column.getRight(), bottom)
                          .getSmallestIntegerContainer();
    return rows.getIntersection(column);
}

juce::Rectangle<float> BandDisplay::statusRow(float w, float h)
{
    return { 14.0f, 8.0f, std::max(0.0f, w - 28.0f), std::min(std::max(h - 16.0f, 0.0f), 14.0f) };
}

void BandDisplay::setBackdrop(ui::FaceCache* face)
{
    backdrop = face;
    setOpaque(face != nullptr);
}

int BandDisplay::shownBandCount() const
{
    // Not the processor's published count: that only changes once a block has run, and before the
    // first one it is the engine's initial 20 whatever the knob says.
    const auto index = (int) rawValue(processorRef->parameters, paramid::bands);
    // The raw value is an item index, not a count: index 3, the default, gives 20 bands. The clamp
    // keeps the lookup inside the table.
    return kBandChoices[(size_t) juce::jlimit(0, (int) kBandChoices.size() - 1, index)];
}

void BandDisplay::paintScreen(juce::Graphics& g, float w, float h) const
{
    // Lip and bezel reach past the bounds; clipped, only the bezel shows in the corners.
    g.setColour(whiteAt(0x99));
    g.fillRoundedRectangle(-3.0f, -2.0f, std::max(0.0f, w + 6.0f), std::max(0.0f, h + 6.0f), 8.0f);
    g.setColour(juce::Colour(0xFF2A2B2E));
    g.fillRoundedRectangle(-3.0f, -3.0f, std::max(0.0f, w + 6.0f), std::max(0.0f, h + 6.0f), 8.0f);

    // The glass takes a 5 % tint of the skin's accent at the top and runs to near black at the
    // bottom.
    const auto glassTop = juce::Colour(0xFF0B0807).interpolatedWith(ui::skinStore().accent, 0.05f);
    g.setGradientFill(juce::ColourGradient(glassTop, 0.0f, 0.0f, juce::Colour(0xFF030303), 0.0f, h, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);

    // A shadow over the top 12 pixels, fading out downwards, makes the glass look sunk behind the
    // bezel.
    g.setGradientFill(
        juce::ColourGradient(blackAt(0xB2), 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, 12.0f, false));
    g.fillRoundedRectangle(0.0f, 0.0f, w, 12.0f, 6.0f);
}

void BandDisplay::paintBars(juce::Graphics& g, const BarLayout& bars) const
{
    for (int i = 0; i < bars.count; ++i)
    {
        paintSlot(g, bars, i);
        paintLevel(g, bars, i);
    }
}

void BandDisplay::paintSlot(juce::Graphics& g, const BarLayout& bars, int i) const
{
    g.setColour(ui::colours::track.withAlpha((juce::uint8) 0x99));
    fillBar(g, { bars.barX(i), bars.top, bars.barWidth, bars.maxHeight });
}

void BandDisplay::paintLevel(juce::Graphics& g, const BarLayout& bars, int i) const
{
    const float v = smoothedLevels[i] * bars.maxHeight;
    if (v <= 1.0f) // a bar of a pixel or less would only flicker
        return;
    // Low bands in the voice colour, high bands in the synth colour.
    const float share = (float) i / (float) (bars.count - 1);
    g.setColour(ui::colours::voice.interpolatedWith(ui::colours::synth, share).withAlpha((juce::uint8) 0xD9));
    fillBar(g, { bars.barX(i), bars.top + bars.maxHeight - v, bars.barWidth, std::max(0.0f, v) });
}

void BandDisplay::fillBar(juce::Graphics& g, juce::Rectangle<float> bar) const
{
    barShape.clear(); // keeps its storage
    barShape.addRoundedRectangle(bar, kBarCorner);
    g.fillPath(barShape);
}

void BandDisplay::paintLayer(juce::Graphics& g) const
{
    if (backdrop != nullptr)
        backdrop->paintUnder(g, *this);
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const auto bars = barLayout(w, h, layerCount);
    paintScreen(g, w, h);
    for (int i = 0; i < bars.count; ++i)
        paintSlot(g, bars, i);
}

void BandDisplay::paintTexts(juce::Graphics& g, float w, float h, int count, const Status& status) const
{
    const auto row = statusRow(w, h);
    g.setFont(ui::uiFont(11.0f, true));
    g.setColour(status.colour);
    g.drawText(status.text, row, juce::Justification::centredLeft, true);
    g.setColour(ui::colours::dim);
    g.drawText(juce::String(count) + " BANDS", row, juce::Justification::centredRight, true);
}

//==============================================================================
VocoderEditor::VocoderEditor(VocoderProcessor& p)
    : juce::AudioProcessorEditor(p)
    , processorRef(p)
    , presetBox(p)
    , compareButton("COMPARE")
    , gainMatchButton("GAIN MATCH")
    , compareLink(*p.parameters.getParameter(paramid::compare), compareButton)
    , gainMatchLink(*p.parameters.getParameter(paramid::gainMatch), gainMatchButton)
    , slotKeys(p)
    , bandDisplay(p)
    , sourceSelector(*p.parameters.getParameter(paramid::source), { "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" },
                     ui::colours::voice)
    , chordSelector(*p.parameters.getParameter(paramid::chord), chordKeyLabels(), ui::colours::voice)
    , noteKnob(p.parameters, paramid::note, "Robot Note", ui::colours::voice, false)
    , bandsKnob(p.parameters, paramid::bands, "Bands", ui::colours::voice, false)
    , formantKnob(p.parameters, paramid::formant, "Formant", ui::colours::voice, true)
    , waveKnob(p.parameters, paramid::wave, "Wave", ui::colours::synth, false)
    , noiseKnob(p.parameters, paramid::noise, "Noise", ui::colours::synth, false)
    , ensembleKnob(p.parameters, paramid::ensemble, "Ensemble", ui::colours::synth, false)
    , octaveKnob(p.parameters, paramid::octave, "Octave", ui::colours::synth, true)
    , attackKnob(p.parameters, paramid::attack, "Attack", ui::colours::creative, false)
    , releaseKnob(p.parameters, paramid::release, "Release", ui::colours::creative, false)
    , sibilanceKnob(p.parameters, paramid::sibilance, "Sibilance", ui::colours::creative, false)
    , resonanceKnob(p.parameters, paramid::resonance, "Resonance", ui::colours::creative, false)
    , snapButton("SNAP")
    , holdButton("HOLD")
    , snapLink(*p.parameters.getParameter(paramid::snap), snapButton)
    , holdLink(*p.parameters.getParameter(paramid::hold), holdButton)
    , inputMeter("IN")
    , outputMeter("OUT")
    , mixKnob(p.parameters, paramid::mix, "Mix", ui::colours::master, false)
    , widthKnob(p.parameters, paramid::width, "Width", ui::colours::master, false)
    , outputKnob(p.parameters, paramid::output, "Output", ui::colours::master, true)
{
    installSkin();
    setLookAndFeel(&look);
    overrideMenuColours();
    presetBox.onChange = [this] { presetChosen(); };
    presetBox.setTooltip("Factory and user presets");
    setTickColours();
    setTooltips();
    setAccessibleNames();
    addChildren();
    setFocusOrder();
    wireParameterMenus();

    // Showing the current program must not load it again.
    lastPresetRevision = processorRef.presetRevision.load();
    presetBox.showPresetInForce();

    // Fixed in its own coordinates: a window forced to another size (a window manager, a host)
    // moves the face but never lays it out again. Zoom scales it instead.
    setSize(kEditorWidth, kEditorHeight);
    setResizeLimits(kEditorWidth, kEditorHeight, kEditorWidth, kEditorHeight);
    setZoom(processorRef.editorZoom.load());
    // The live parts paint their piece of the cached face themselves, so their repaints stop there.
    bandDisplay.setBackdrop(&face);
    inputMeter.setBackdrop(&face);
    outputMeter.setBackdrop(&face);
    // A global mouse listener has the framework ask the window system where the pointer is ten times
    // a second, wherever it is; the tooltips need that only while it is on the face.
    juce::Desktop::getInstance().removeGlobalMouseListener(&tooltipWindow);
    pointerWatch.onPointer = [this] { setTooltipsListening(true); };
    addMouseListener(&pointerWatch, true);
    startTimer(kTickMs);
}

VocoderEditor::~VocoderEditor()
{
    // An open preset list must not outlive the box, the look it draws with or this editor.
    juce::PopupMenu::dismissAllActiveMenus();
    if (standaloneWindow != nullptr)
        standaloneWindow->removeComponentListener(this);
    stopTimer();
    removeMouseListener(&pointerWatch);
    setLookAndFeel(nullptr);
}

void VocoderEditor::installSkin()
{
    // Process-wide: every painter of the kit reads this light rack-plate theme from now on.
    ui::installRackPlateTheme(ui::skinStore());
}

// The colours go on the shared look rather than on single controls, so the preset list and the
// zoom menu, which is given the same look, match.
void VocoderEditor::overrideMenuColours()
{
    look.setColour(juce::ComboBox::backgroundColourId, ui::colours::well);
    look.setColour(juce::ComboBox::outlineColourId, ui::colours::border);
    look.setColour(juce::ComboBox::textColourId, ui::colours::text);
    look.setColour(juce::ComboBox::arrowColourId, ui::colours::voice);
    look.setColour(juce::PopupMenu::backgroundColourId, ui::colours::panel);
    look.setColour(juce::PopupMenu::textColourId, ui::colours::text);
    look.setColour(juce::PopupMenu::highlightedBackgroundColourId,
                   ui::colours::voice.withAlpha((juce::uint8) 0x40));
    look.setColour(juce::PopupMenu::highlightedTextColourId, ui::colours::text);
}

void VocoderEditor::presetChosen()
{
    presetBox.choose();
    // Our own load: the timer must not treat it as one made by the host.
    lastPresetRevision = processorRef.presetRevision.load();
}

void VocoderEditor::setTickColours()
{
    compareButton.setColour(juce::ToggleButton::tickColourId, ui::colours::compare);
    gainMatchButton.setColour(juce::ToggleButton::tickColourId, ui::colours::master);
    snapButton.setColour(juce::ToggleButton::tickColourId, ui::colours::creative);
    holdButton.setColour(juce::ToggleButton::tickColourId, ui::colours::creative);
}

void VocoderEditor::setTooltips()
{
    compareButton.setTooltip("Hear the unprocessed (dry) signal. Click again to return.");
    gainMatchButton.setTooltip(
        "Automatically level-match the processed signal to the dry signal for a fair A/B");
    noteKnob.slider.setTooltip("ROBOT mode: the note the robot sings (chords build on it)");
    bandsKnob.slider.setTooltip(
        "Number of filter bands: fewer = gritty and robotic, more = clear and smooth");
    formantKnob.slider.setTooltip("Shifts the vocal character: up = smaller/brighter, down = bigger/darker");
    waveKnob.slider.setTooltip("Synth carrier tone: saw (bright) to square (hollow)");
    noiseKnob.slider.setTooltip("Adds breath and whisper to the carrier");
    ensembleKnob.slider.setTooltip("Detunes and widens the synth for a choir-like sound");
    octaveKnob.slider.setTooltip("Moves the synth up or down in octaves");
    sibilanceKnob.slider.setTooltip("Lets the voice's S and T sounds through so words stay clear");
    resonanceKnob.slider.setTooltip("Sharper bands: more vocal, ringing character");
    snapButton.setTooltip("HARMONY mode: snap the followed pitch to the nearest note (robotic)");
    holdButton.setTooltip("Freezes the current vowel shape - hold a sound while you play chords");
}

void VocoderEditor::setAccessibleNames()
{
    // Screen readers name a control by its title; the key texts change with the state.
    compareButton.setTitle("Compare");
    gainMatchButton.setTitle("Gain Match");
    snapButton.setTitle("Snap");
    holdButton.setTitle("Hold");
    presetBox.setTitle("Preset");
    sourceSelector.setTitle("Source");
    chordSelector.setTitle("Chord");
    bandDisplay.setTitle("Band display");
    inputMeter.setTitle("Input level");
    outputMeter.setTitle("Output level");
}

void VocoderEditor::setFocusOrder()
{
    // Tab runs as the eye reads: the header, then VOICE, SYNTH, CHARACTER and MASTER, each panel
    // top to bottom and left to right.
    setFocusContainerType(FocusContainerType::keyboardFocusContainer);
    // A click on the plate gives the face the focus, so the next Tab has somewhere to start from.
    setWantsKeyboardFocus(true);
    int order = 1;
    for (auto* child : std::initializer_list<juce::Component*>{
             &presetBox,  &slotKeys,   &compareButton, &gainMatchButton, &sourceSelector, &chordSelector,
             &noteKnob,   &bandsKnob,  &formantKnob,   &waveKnob,        &noiseKnob,      &ensembleKnob,
             &octaveKnob, &attackKnob, &releaseKnob,   &sibilanceKnob,   &resonanceKnob,  &snapButton,
             &holdButton, &mixKnob,    &widthKnob,     &outputKnob })
        child->setExplicitFocusOrder(order++);
}

void VocoderEditor::addChildren()
{
    // Back to front.
    for (auto* child : std::initializer_list<juce::Component*>{
             &presetBox,      &slotKeys,      &compareButton, &gainMatchButton, &bandDisplay,
             &sourceSelector, &chordSelector, &noteKnob,      &bandsKnob,       &formantKnob,
             &waveKnob,       &noiseKnob,     &ensembleKnob,  &octaveKnob,      &attackKnob,
             &releaseKnob,    &sibilanceKnob, &resonanceKnob, &snapButton,      &holdButton,
             &inputMeter,     &outputMeter,   &mixKnob,       &widthKnob,       &outputKnob })
        addAndMakeVisible(child);
}

void VocoderEditor::wireParameterMenus()
{
    for (auto* knob :
         { &noteKnob, &bandsKnob, &formantKnob, &waveKnob, &noiseKnob, &ensembleKnob, &octaveKnob,
           &attackKnob, &releaseKnob, &sibilanceKnob, &resonanceKnob, &mixKnob, &widthKnob, &outputKnob })
        if (auto* parameter = knob->boundParameter())
            knob->slider.onContextMenu = [this, parameter, knob] { showParameterMenu(*parameter, *knob); };
    for (auto* selector : { &sourceSelector, &chordSelector })
        selector->onContextMenu = [this, selector] { showParameterMenu(selector->choice, *selector); };
    const std::pair<ui::Key*, const char*> keys[] = { { &compareButton, paramid::compare },
                                                      { &gainMatchButton, paramid::gainMatch },
                                                      { &snapButton, paramid::snap },
                                                      { &holdButton, paramid::hold } };
    for (const auto& [key, id] : keys)
        if (auto* parameter = processorRef.parameters.getParameter(id))
            key->onContextMenu = [this, parameter, key] { showParameterMenu(*parameter, *key); };
}

juce::PopupMenu VocoderEditor::parameterMenu(juce::RangedAudioParameter& parameter, juce::Component* control)
{
    // A knob's own value box is where its value is typed, here as after a click on it.
    std::function<void()> typeValue;
    if (auto* knob = dynamic_cast<ui::Knob*>(control))
        typeValue = [safe = juce::Component::SafePointer<ui::Knob>(knob)]
        {
            if (safe != nullptr)
                safe->slider.showTextBox();
        };
    else if (control != nullptr)
        typeValue = [this, p = &parameter, safe = juce::Component::SafePointer<juce::Component>(control)]
        {
            if (safe != nullptr)
                openValueEntry(*p, *safe);
        };
    auto menu = parametermenu::menuFor(parameter, getHostContext(), std::move(typeValue));
    menu.setLookAndFeel(&look);
    return menu;
}

void VocoderEditor::showParameterMenu(juce::RangedAudioParameter& parameter, juce::Component& control)
{
    parameterMenu(parameter, &control)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMousePosition());
}

void VocoderEditor::openValueEntry(juce::RangedAudioParameter& parameter, juce::Component& control)
{
    openEntry = std::make_unique<parametermenu::ValueEntry>(parameter, control);
    openEntry->onClose = [this] { openEntry.reset(); };
    openEntry->placeAt(*this);
    addAndMakeVisible(*openEntry);
    openEntry->field.grabKeyboardFocus();
}

//==============================================================================
void VocoderEditor::setZoom(int percent)
{
    // Only a listed step is accepted and anything else becomes 100, so a damaged or foreign saved
    // value cannot scale the face out of reach.
    const auto* step = std::find(savedstate::kZoomPercents.begin(), savedstate::kZoomPercents.end(), percent);
    zoom = step != savedstate::kZoomPercents.end() ? percent : 100;
    // Written back even when the value was replaced. Otherwise followSavedZoom would find the
    // processor's number different from zoom at each tick and set the zoom again and again.
    processorRef.editorZoom = zoom;
    // Through the base class, so the framework's record of the host's scale is the transform in force
    // and the wrapper sizes the host's window from it.
    juce::AudioProcessorEditor::setScaleFactor(totalScale());
}

// The path for a zoom the user picks. Only this one tells the host that the saved state has
// changed; setZoom also runs at opening and after a state load, where nothing new needs saving.
void VocoderEditor::chooseZoom(int percent)
{
    // Taken before setZoom overwrites it. Picking the step already in force then reports nothing
    // to the host.
    const int before = zoom;
    setZoom(percent);
    if (zoom != before)
        processorRef.updateHostDisplay(
            juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged(true));
}

// Takes the scale the host asks for; zero, negative, NaN and infinite values count as 1. The base
// version is called by its qualified name: a plain call here would re-enter this override without
// end, and in setZoom it would store the combined scale as the host's own.
void VocoderEditor::setScaleFactor(float newScale)
{
    hostScale = newScale > 0.0f && std::isfinite(newScale) ? newScale : 1.0f;
    juce::AudioProcessorEditor::setScaleFactor(totalScale());
}

juce::Point<int> VocoderEditor::windowSizeAtZoom(int percent) const
{
    const auto* window = getTopLevelComponent();
    const auto faceNow = window->getLocalArea(this, getLocalBounds());
    auto beside =
        juce::Point<int>(window->getWidth() - faceNow.getWidth(), window->getHeight() - faceNow.getHeight());
    if (const auto* peer = window->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            beside += { frame->getLeftAndRight(), frame->getTopAndBottom() };
    const float scale = hostScale * (float) percent / 100.0f;
    return { juce::roundToInt((float) kEditorWidth * scale) + beside.x,
             juce::roundToInt((float) kEditorHeight * scale) + beside.y };
}

juce::PopupMenu VocoderEditor::zoomMenu()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    return zoomMenu(display != nullptr ? display->userArea : juce::Rectangle<int>(0, 0, 1 << 20, 1 << 20));
}

juce::PopupMenu VocoderEditor::zoomMenu(juce::Rectangle<int> usableArea)
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&look);
    menu.addSectionHeader("Zoom");
    for (const int percent : savedstate::kZoomPercents)
    {
        // A window larger than the screen puts MASTER and the close button out of reach. The step in
        // force stays enabled, so the menu still shows where the face is.
        const auto size = windowSizeAtZoom(percent);
        const bool fits = size.x <= usableArea.getWidth() && size.y <= usableArea.getHeight();
        menu.addItem(percent, juce::String(percent) + " %", fits || percent == zoom, percent == zoom);
    }
    return menu;
}

void VocoderEditor::showZoomMenu(juce::Rectangle<int> screenArea)
{
    juce::Component::SafePointer<VocoderEditor> safe(this);
    // With the face as its target the menu is drawn at the face's scale, so its text grows with the zoom.
    zoomMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(this).withTargetScreenArea(screenArea),
        [safe](int chosen)
        {
            if (safe != nullptr && chosen > 0)
                safe->chooseZoom(chosen);
        });
}

void VocoderEditor::mouseDown(const juce::MouseEvent& e)
{
    // Covers the right button and, on macOS, a Ctrl-click. The one-pixel target area makes the
    // menu open at the pointer.
    if (e.mods.isPopupMenu())
        showZoomMenu(juce::Rectangle<int>(e.getScreenX(), e.getScreenY(), 1, 1));
}

bool VocoderEditor::undoOrRedoFor(const juce::KeyPress& key)
{
    const auto command = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const bool undo = key == juce::KeyPress('z', command, 0);
    const bool redo =
        key == juce::KeyPress('z', command | shift, 0) || key == juce::KeyPress('y', command, 0);
    if (!undo && !redo)
        return false;
    if (undo)
        processorRef.history.undo();
    else
        processorRef.history.redo();
    // The box shows the preset the step set back, if it set one.
    lastPresetRevision = processorRef.presetRevision.load();
    presetBox.showPresetInForce();
    slotKeys.refresh();
    return true;
}

bool VocoderEditor::keyPressed(const juce::KeyPress& key)
{
    if (undoOrRedoFor(key))
        return true;
    // Shift+F10, the keyboard's context-menu key, opens the zoom menu from wherever the focus is.
    if (key == juce::KeyPress(juce::KeyPress::F10Key, juce::ModifierKeys::shiftModifier, 0))
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        const auto* anchor = focused != nullptr && isParentOf(focused) ? focused : this;
        showZoomMenu(anchor->getScreenBounds().withSize(1, 1)
                     + juce::Point<int>(anchor->getWidth() / 2, anchor->getHeight() / 2));
        return true;
    }
    if (!key.isKeyCode(juce::KeyPress::tabKey) || !hasKeyboardFocus(false))
        return false;
    const auto controls = createKeyboardFocusTraverser()->getAllComponents(this);
    if (controls.empty())
        return false;
    (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
    return true;
}

void VocoderEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    // In a plug-in the window belongs to the host, so it is neither watched nor resized from here.
    if (processorRef.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    // Null when the editor has no parent or the top component is not a ResizableWindow; the old
    // window is then released and none is watched.
    auto* window = dynamic_cast<juce::ResizableWindow*>(getTopLevelComponent());
    // This callback also comes for changes that leave the window the same. Leaving early keeps the
    // listener as it is.
    if (window == standaloneWindow.getComponent())
        return;
    if (standaloneWindow != nullptr)
        standaloneWindow->removeComponentListener(this);
    standaloneWindow = window;
    if (window != nullptr)
        window->addComponentListener(this);
}

void VocoderEditor::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    // JUCE 7.0.5 on X11 replaces a fixed window's min/max size hints with a bare size on every
    // setBounds, so a window manager (or any X client) can resize it freely; the face would be cut.
    // Asynchronously, so the window finishes its own resize first.
    if (!wasResized)
        return;
    // The editor may be gone by the time the message is handled.
    juce::Component::SafePointer<VocoderEditor> safe(this);
    juce::MessageManager::callAsync(
        [safe]
        {
            if (safe != nullptr)
                safe->fitStandaloneWindow();
        });
}

void VocoderEditor::fitStandaloneWindow()
{
    auto* window = standaloneWindow.getComponent();
    auto* content = window != nullptr ? window->getContentComponent() : nullptr;
    if (content == nullptr || !content->isParentOf(this))
        return;
    // The face sits under the Standalone's notice bar, its keyboard (when shown) under the face; the
    // right and bottom edges of what is shown are the content size.
    juce::Rectangle<int> shown = content->getLocalArea(this, getLocalBounds());
    for (const auto* child : content->getChildren())
        if (child->isVisible())
            shown = shown.getUnion(child->getBoundsInParent());
    if (content->getWidth() != shown.getRight() || content->getHeight() != shown.getBottom())
        window->setContentComponentSize(shown.getRight(), shown.getBottom());
}

// Goes through setZoom, not chooseZoom: the value came from the processor, so the host is not told
// of a change.
void VocoderEditor::followSavedZoom()
{
    // A state loaded while the editor is open brings its own zoom.
    if (const int saved = processorRef.editorZoom.load(); saved != zoom)
        setZoom(saved);
}

//==============================================================================
void VocoderEditor::resized()
{
    auto area = getLocalBounds();
    const auto header = area.removeFromTop(std::min(area.getHeight(), 68));
    layoutHeader(header);

    // At the fixed size this leaves 1000 x 464. The side margins of 56 keep the panels clear of
    // the rack ears.
    auto body = area.withTrimmedTop(8).withTrimmedBottom(20).reduced(56, 0);
    auto voice = body.removeFromLeft(404);
    body.removeFromLeft(12);
    auto synth = body.removeFromLeft(196);
    body.removeFromLeft(12);
    // Cut from the right, so what remains of body becomes the CHARACTER panel: 1000 - 404 - 12 -
    // 196 - 12 - 132 - 12 = 232. Any width added to another panel is taken from it.
    auto master = body.removeFromRight(132);
    body.removeFromRight(12);
    // paint() reads these by index, so the order VOICE, SYNTH, CHARACTER, MASTER must match there.
    // By this point body has shrunk to the CHARACTER panel.
    sectionBounds = { voice, synth, body, master };

    layoutVoice(voice);
    layoutSynth(synth);
    layoutCharacter(body);
    layoutMaster(master);
}

void VocoderEditor::layoutHeader(juce::Rectangle<int> header)
{
    auto strip = header.withTrimmedLeft(66).withTrimmedRight(66);
    const int y = 4 + (header.getHeight() - 30) / 2;

    // Each control keeps its width, centred on what the strip can give it.
    auto place = [&strip, y](juce::Component& control, int width, int gapAfter)
    {
        const auto slot = strip.removeFromRight(width);
        control.setBounds(slot.getX() + (slot.getWidth() - width) / 2, y, width, 30);
        strip.removeFromRight(gapAfter);
    };
    place(gainMatchButton, 144, 6);
    place(compareButton, 120, 6);
    place(slotKeys, 72, 10);
    place(presetBox, 230, 0);
}

void VocoderEditor::layoutVoice(juce::Rectangle<int> panel)
{
    auto r = panel.reduced(18, 16);
    r.removeFromTop(34); // title
    bandDisplay.setBounds(r.removeFromTop(108));
    // This gap holds the captions that paintSourceCaptions draws above the selector, starting 15
    // pixels up; a smaller gap would push them under the band display.
    r.removeFromTop(20);
    sourceSelector.setBounds(r.removeFromTop(30));
    r.removeFromTop(8);
    chordSelector.setBounds(r.removeFromTop(30));
    r.removeFromTop(6);

    // Whole pixels: 368 / 3 gives 122 for the first two knobs, and the third takes the remaining
    // 124.
    const int column = r.getWidth() / 3;
    noteKnob.setBounds(r.removeFromLeft(column).reduced(2));
    bandsKnob.setBounds(r.removeFromLeft(column).reduced(2));
    formantKnob.setBounds(r.reduced(2));
}

namespace
{
/** Two rows by two columns; the upper row and left column take the rounded-down half. */
void placeGrid(juce::Rectangle<int> r, juce::Component& topLeft, juce::Component& topRight,
               juce::Component& bottomLeft, juce::Component& bottomRight)
{
    auto upper = r.removeFromTop(r.getHeight() / 2);
    auto lower = r;
    topLeft.setBounds(upper.removeFromLeft(upper.getWidth() / 2).reduced(3));
    topRight.setBounds(upper.reduced(3));
    bottomLeft.setBounds(lower.removeFromLeft(lower.getWidth() / 2).reduced(3));
    bottomRight.setBounds(lower.reduced(3));
}
} // namespace

void VocoderEditor::layoutSynth(juce::Rectangle<int> panel)
{
    // Leaves 176 x 394 under the title, so placeGrid makes cells of 88 x 197 and knobs of 82 x
    // 191.
    auto r = panel.reduced(10, 16);
    r.removeFromTop(38); // title
    placeGrid(r, waveKnob, noiseKnob, ensembleKnob, octaveKnob);
}

void VocoderEditor::layoutCharacter(juce::Rectangle<int> panel)
{
    auto r = panel.reduced(14, 16);
    r.removeFromTop(38); // title
    // The keys are cut from the bottom before the grid is placed, which then fills what is left,
    // 204 x 350.
    auto keys = r.removeFromBottom(34);
    snapButton.setBounds(keys.removeFromLeft(keys.getWidth() / 2).reduced(4, 0));
    holdButton.setBounds(keys.reduced(4, 0));
    r.removeFromBottom(10);
    placeGrid(r, attackKnob, releaseKnob, sibilanceKnob, resonanceKnob);
}

void VocoderEditor::layoutMaster(juce::Rectangle<int> panel)
{
    auto r = panel.reduced(10, 16);
    r.removeFromTop(34); // title
    inputMeter.setBounds(r.removeFromTop(18));
    r.removeFromTop(4);
    outputMeter.setBounds(r.removeFromTop(18));
    r.removeFromTop(10);

    // The rows share what the title and meters leave: 348 / 3 = 116. The last knob takes the rest
    // of r, so a remainder of the division would go to it.
    const int row = r.getHeight() / 3;
    mixKnob.setBounds(r.removeFromTop(row).reduced(0, 1));
    widthKnob.setBounds(r.removeFromTop(row).reduced(0, 1));
    outputKnob.setBounds(r.reduced(0, 1));
}

//==============================================================================
void VocoderEditor::paint(juce::Graphics& g)
{
    face.paint(g);
}

void VocoderEditor::paintFace(juce::Graphics& g) const
{
    paintPlate(g);
    paintRackEar(g, 18.0f);
    paintRackEar(g, (float) getWidth() - 18.0f);
    paintHeader(g);
    ui::paintSection(g, sectionBounds[0], "VOICE", "what it sings", ui::colours::voice);
    paintSourceCaptions(g);
    ui::paintSection(g, sectionBounds[1], "SYNTH", "the carrier", ui::colours::synth);
    ui::paintSection(g, sectionBounds[2], "CHARACTER", "shape it", ui::colours::creative);
    ui::paintSection(g, sectionBounds[3], "MASTER", {}, ui::colours::master);
}

void VocoderEditor::paintPlate(juce::Graphics& g) const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    // The cache finds the image by its memory address, so the PNG need not be decoded anew for
    // each repaint.
    const auto plate =
        juce::ImageCache::getFromMemory(VeskaArt::rack_plate_png, VeskaArt::rack_plate_pngSize);
    art::tile(g, plate, { 0.0f, 0.0f, w, h }, { -137.0f, -61.0f });

    g.setGradientFill(juce::ColourGradient(whiteAt(0x1A), 0.0f, 0.0f, blackAt(0x29), 0.3f * w, h, false));
    g.fillRect(0.0f, 0.0f, w, h);
    // A light top edge with dark bottom and side edges makes the plate look raised and lit from
    // above.
    g.setColour(whiteAt(0xB2));
    g.fillRect(0.0f, 0.0f, w, 1.5f);
    g.setColour(blackAt(0x8C));
    g.fillRect(0.0f, h - 2.0f, w, 2.0f);
    g.setColour(blackAt(0x59));
    g.fillRect(0.0f, 0.0f, 1.0f, h);
    g.fillRect(w - 1.0f, 0.0f, 1.0f, h);
}

namespace
{
/** One chrome mounting block of a rack handle, its top edge at y = top. */
void paintMountingBlock(juce::Graphics& g, float x, float top)
{
    // x is the block's centre. The shadow goes first, shifted so that 1.5 pixels show on the right
    // and 2.5 below.
    g.setColour(blackAt(0x80));
    g.fillRoundedRectangle(x - 8.5f, top + 2.5f, 20.0f, 16.0f, 4.0f);
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFFD9DCE0), x - 10.0f, top, juce::Colour(0xFF6D7177),
                                           x + 10.0f, top + 16.0f, false));
    g.fillRoundedRectangle(x - 10.0f, top, 20.0f, 16.0f, 4.0f);
    g.setColour(whiteAt(0x80));
    g.drawRoundedRectangle(x - 9.5f, top + 0.5f, 19.0f, 15.0f, 4.0f, 0.8f);
}
} // namespace

// Draws one handle centred on x, back to front: slots, shadows, mounting blocks, then the bar over
// the blocks. The vertical measures hang on the height, so top and bottom stay symmetrical.
void VocoderEditor::paintRackEar(juce::Graphics& g, float x) const
{
    const float h = (float) getHeight();
    rackSlot(g, { x, 30.0f });
    rackSlot(g, { x, h - 30.0f });

    g.setColour(blackAt(0x73));
    g.fillRoundedRectangle(x - 4.5f, 71.0f, 15.0f, h - 132.0f, 6.0f);
    g.setColour(blackAt(0x33));
    g.fillRoundedRectangle(x - 4.0f, 73.0f, 18.0f, h - 128.0f, 8.0f);

    // At height 560 the blocks cover 62..78 and 482..498 and the bar 66..494, so a block shows 4
    // pixels beyond each end of the bar.
    paintMountingBlock(g, x, 62.0f);
    paintMountingBlock(g, x, h - 78.0f);

    // Light chrome: bright streak left of centre, dark rims.
    juce::ColourGradient chrome(juce::Colour(0xFF5D6168), x - 6.0f, 0.0f, juce::Colour(0xFF2C2F33), x + 6.0f,
                                0.0f, false);
    chrome.addColour(0.18, juce::Colour(0xFFE9ECEF));
    chrome.addColour(0.32, juce::Colour(0xFFFFFFFF));
    chrome.addColour(0.5, juce::Colour(0xFF9AA0A7));
    chrome.addColour(0.72, juce::Colour(0xFFD2D6DB));
    chrome.addColour(0.88, juce::Colour(0xFF6C7178));
    g.setGradientFill(chrome);
    g.fillRoundedRectangle(x - 6.0f, 66.0f, 12.0f, h - 132.0f, 6.0f);

    // A second pass over the same shape lightens the top and darkens the bottom, which the
    // left-to-right chrome gradient cannot do.
    g.setGradientFill(
        juce::ColourGradient(whiteAt(0x40), 0.0f, 66.0f, blackAt(0x2E), 0.0f, h - 66.0f, false));
    g.fillRoundedRectangle(x - 6.0f, 66.0f, 12.0f, h - 132.0f, 6.0f);
}

void VocoderEditor::paintHeader(juce::Graphics& g) const
{
    const auto& skin = ui::skinStore();
    const float w = (float) getWidth();

    const auto titleFont = ui::engraved(28.0f, true, 0.14f);
    ui::plateText(g, "VESKA", { 66.0f, 10.0f, w - 132.0f, 32.0f }, juce::Justification::bottomLeft, titleFont,
                  ui::plateInk());
    const float titleWidth = std::ceil(ui::textWidth(titleFont, "VESKA"));

    // The second word starts 14 pixels after the measured width of the first, so it follows a
    // change of title font. The width of its box takes the same amount off and ends at w - 66
    // whatever the title measures.
    const float lineX = 66.0f + titleWidth + 14.0f;
    ui::plateText(g, "VOCODER", { lineX, 10.0f, w - 132.0f - (titleWidth + 14.0f), 30.0f },
                  juce::Justification::bottomLeft, ui::engraved(17.0f, true, 0.42f), skin.titleInk);

    ui::plateText(g, juce::String("Vocal synthesizer  -  MIDI, robot, auto-harmony").toUpperCase(),
                  { 66.0f, 46.0f, w - 132.0f, 14.0f }, juce::Justification::centredLeft,
                  ui::engraved(9.5f, true, 0.3f), ui::plateInkDim());

    // Only the lamp follows, so a skin without a badge is finished here; anything meant for all
    // skins must be drawn above this line.
    if (!skin.badge)
        return;

    // Must name the same font as the VOCODER text above, or the lamp would drift from the end of
    // the word.
    const float lineWidth = std::ceil(ui::textWidth(ui::engraved(17.0f, true, 0.42f), "VOCODER"));
    const float cx = lineX + lineWidth + 22.0f;
    const float cy = 33.0f;
    const auto lamp = skin.badgeColour;

    // The radial gradient reaches zero alpha 16 pixels out, exactly the radius of the ellipse, so
    // the glow ends without an edge.
    g.setGradientFill(juce::ColourGradient(lamp.withAlpha((juce::uint8) 0x8C), cx, cy,
                                           lamp.withAlpha((juce::uint8) 0), cx + 16.0f, cy, true));
    g.fillEllipse(cx - 16.0f, cy - 16.0f, 32.0f, 32.0f);
    g.setColour(blackAt(0x99));
    g.fillEllipse(cx - 6.0f, cy - 5.7f, 13.0f, 13.0f);
    // The bright point sits up and left of the centre, which makes the disc read as a dome.
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xFFFFD9CC), cx - 2.0f, cy - 2.5f, lamp.darker(0.3f),
                                           cx + 5.0f, cy + 5.0f, true));
    g.fillEllipse(cx - 5.0f, cy - 5.0f, 10.0f, 10.0f);
}

void VocoderEditor::paintSourceCaptions(juce::Graphics& g) const
{
    // The left caption spans ROBOT and HARMONY, the right one MIDI and SIDECHAIN.
    const auto s = sourceSelector.getBounds().toFloat();
    // At the fixed layout the selector is 368 wide, so each caption is centred over 184 pixels,
    // the width of two keys.
    const float half = s.getWidth() / 2.0f;
    g.setFont(ui::uiFont(9.5f, true));
    g.setColour(juce::Colour(0xFF8A1F50));
    g.drawText("ON AN AUDIO TRACK - NO MIDI NEEDED",
               juce::Rectangle<float>(s.getX(), s.getY() - 15.0f, half, 13.0f), juce::Justification::centred,
               true);
    g.setColour(ui::plateInkDim());
    g.drawText("WITH MIDI / SIDE CHAIN",
               juce::Rectangle<float>(s.getX() + half, s.getY() - 15.0f, half, 13.0f),
               juce::Justification::centred, true);
}

//==============================================================================
void VocoderEditor::timerCallback()
{
    followPointer();
    // Nothing out of sight needs to move; the first tick back in sight catches up.
    if (!faceInSight())
        return;
    followParameters();
    updateBandBars();
    updateMeters();
    followPresetChanges();
    updateButtonTexts();
    dimUnusedControls();
    followSavedZoom();
}

void VocoderEditor::setTooltipsListening(bool listen)
{
    if (listen == tooltipsListening)
        return;
    tooltipsListening = listen;
    auto& desktop = juce::Desktop::getInstance();
    if (listen)
        desktop.addGlobalMouseListener(&tooltipWindow);
    else
        desktop.removeGlobalMouseListener(&tooltipWindow);
}

void VocoderEditor::followPointer()
{
    if (!tooltipsListening)
        return;
    // What the last mouse event left under the pointer; isMouseOver would ask the window system
    // where the pointer is, a round trip every tick.
    for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        if (auto* under = source.getComponentUnderMouse(); under == this || isParentOf(under))
            return;
    setTooltipsListening(false);
}

bool VocoderEditor::faceInSight()
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return true;
    for (const juce::Component* c = this; c != nullptr; c = c->getParentComponent())
        if (!c->isVisible())
            return false;
    // A window can be unmapped or minimised with every component in it still visible.
    if (--windowCheckCountdown < 0)
    {
        windowCheckCountdown = kTicksPerWindowCheck - 1;
        windowViewable = !peer->isMinimised() && ui::isWindowViewable(*peer);
    }
    return windowViewable;
}

void VocoderEditor::followParameters()
{
    // A host's automation arrives on its audio thread, which the links leave alone; they catch up here.
    for (auto* link : { &compareLink, &gainMatchLink, &snapLink, &holdLink })
        link->refresh();
    sourceSelector.refresh();
    chordSelector.refresh();
    for (auto* knob :
         { &noteKnob, &bandsKnob, &formantKnob, &waveKnob, &noiseKnob, &ensembleKnob, &octaveKnob,
           &attackKnob, &releaseKnob, &sibilanceKnob, &resonanceKnob, &mixKnob, &widthKnob, &outputKnob })
        knob->refresh();
}

void VocoderEditor::updateBandBars()
{
    for (size_t i = 0; i < (size_t) voc::kMaxBands; ++i)
    {
        const float level = processorRef.bandLevels[i].load();
        // Zero, negative and NaN levels all read as silence.
        const float db = level > 0.0f ? std::max(20.0f * std::log10(level), -70.0f) : -70.0f;
        const float target = juce::jlimit(0.0f, 1.0f, (db - kBarFloorDb) / kBarSpanDb);
        float& shown = bandDisplay.smoothedLevels[i];
        shown = shown < target ? target : shown + (target - shown) * kBarFallShare;
    }
    bandDisplay.refresh();
}

namespace
{
/** Jumps up to a louder level, otherwise falls a fixed step per tick (even below the target). */
void followLevel(ui::LevelMeter& meter, float levelDb)
{
    // A level that is not a number shows as silence rather than sinking the reading for good.
    const float target = std::isnan(levelDb)
                             ? ui::LevelMeter::kFloorDb
                             : juce::jlimit(ui::LevelMeter::kFloorDb, ui::LevelMeter::kTopDb, levelDb);
    meter.showLevel(meter.levelDb < target ? target : meter.levelDb - kMeterFallDbPerTick);
}
} // namespace

void VocoderEditor::updateMeters()
{
    followLevel(inputMeter, processorRef.inputLevelDb.load());
    followLevel(outputMeter, processorRef.outputLevelDb.load());
}

void VocoderEditor::followPresetChanges()
{
    presetBox.tick();
    slotKeys.refresh();
    const int revision = processorRef.presetRevision.load();
    if (revision == lastPresetRevision)
        return;
    lastPresetRevision = revision;
    // Only shows the program; notifying would load it a second time.
    presetBox.showPresetInForce();
}

void VocoderEditor::updateButtonTexts()
{
    compareButton.setButtonText(compareButton.getToggleState() ? "HEARING DRY" : "COMPARE");

    if (gainMatchButton.getToggleState())
    {
        // A negative number brings its own sign, so only the plus is added: 2.34 shows as "MATCH
        // +2.3 dB", -1.5 as "MATCH -1.5 dB".
        const float db = processorRef.matchGainDb.load();
        gainMatchButton.setButtonText("MATCH " + juce::String(db >= 0.0f ? "+" : "")
                                      + juce::String((double) db, 1) + " dB");
    }
    else
    {
        gainMatchButton.setButtonText("GAIN MATCH");
    }

    holdButton.setButtonText(holdButton.getToggleState() ? "HOLDING" : "HOLD");
}

// Fades the controls the chosen source does not use. Only their alpha changes; they stay enabled,
// so a value can be set before switching source.
void VocoderEditor::dimUnusedControls()
{
    const int s = sourceIndex(processorRef.parameters); // 0 ROBOT, 1 HARMONY, 2 MIDI, 3 SIDECHAIN
    const int code = sourceFromParam(juce::jlimit(0, 3, s));
    auto alphaWhen = [](bool used) { return used ? 1.0f : kDimmedAlpha; };

    chordSelector.setAlpha(alphaWhen(code == voc::Robot || code == voc::Harmony));
    noteKnob.setAlpha(alphaWhen(s <= 0));
    snapButton.setAlpha(alphaWhen(s == 1));
    // Indices 0 to 2 play the built-in synth, while the side chain brings its own carrier, so
    // wave, ensemble and octave are dimmed for it. The noise knob is not dimmed.
    const bool ownSynth = s < 3;
    waveKnob.setAlpha(alphaWhen(ownSynth));
    ensembleKnob.setAlpha(alphaWhen(ownSynth));
    octaveKnob.setAlpha(alphaWhen(ownSynth));
}
