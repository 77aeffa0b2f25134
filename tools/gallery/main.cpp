// veska-gallery: paints the kit's controls in their states on the rack plate and writes one PNG sheet.
//   veska-gallery <sheet.png> [scale]
// Scale 2 shows the art as a high-density screen does (the bitmaps are drawn at half their size).

#include "UiKit.h"
#include "VeskaArt.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{

// Must be at least the number of rows in Gallery::addKnobs, since each row binds to the parameter
// with its index. The ten rows there use k0 to k9.
constexpr int kKnobParams = 16;

// Used both to create the parameters and to look them up, so the two always agree: 3 gives "k3".
juce::String knobId(int i)
{
    return "k" + juce::String(i);
}

/** Holds the parameters the gallery's controls bind to. */
class GalleryHost : public juce::AudioProcessor
{
public:
    // The layout is built while the object is still being constructed, which is why makeLayout is
    // static and uses no members.
    GalleryHost()
        : parameters(*this, nullptr, "Gallery", makeLayout())
    {
    }

    const juce::String getName() const override { return "gallery"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;

    // The value is in the 0 to 1 range, so a choice index has to be converted first. The id must
    // be one from makeLayout, because an unknown id yields a null parameter.
    void setNormalised(const juce::String& id, float value)
    {
        parameters.getParameter(id)->setValueNotifyingHost(value);
    }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The knob range is already 0 to 1, so the normalised value and the shown value are the
        // same number, printed with two decimals.
        for (int i = 0; i < kKnobParams; ++i)
            layout.add(std::make_unique<juce::AudioParameterFloat>(
                juce::ParameterID{ knobId(i), 1 }, knobId(i), juce::NormalisableRange<float>(0.0f, 1.0f),
                0.5f,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction(
                    [](float v, int) { return juce::String(v, 2); })));
        // The order of the names fixes the indices that addSelectors uses: 1 is HARMONY here, and
        // 3 is MAJ in the chord list below.
        layout.add(std::make_unique<juce::AudioParameterChoice>(
            juce::ParameterID{ "source", 1 }, "Source",
            juce::StringArray{ "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" }, 0));
        layout.add(std::make_unique<juce::AudioParameterChoice>(
            juce::ParameterID{ "chord", 1 }, "Chord",
            juce::StringArray{ "UNI", "OCT", "5TH", "MAJ", "MIN", "SUS", "M7", "m7" }, 0));
        return layout;
    }
};

/** A toggle key drawn by the look with given hover and press flags (a real button only has them under a
 * mouse). */
class ToggleSwatch : public juce::Component
{
public:
    ToggleSwatch(const juce::String& text, juce::Colour tick, bool on, bool hoverFlag, bool downFlag)
        : button(text)
        , hover(hoverFlag)
        , down(downFlag)
    {
        button.setColour(juce::ToggleButton::tickColourId, tick);
        // Sets the state silently, as nothing needs to react to it.
        button.setToggleState(on, juce::dontSendNotification);
    }

    // The button is not a child component, so its size has to be passed on by hand.
    void resized() override { button.setBounds(getLocalBounds()); }
    void paint(juce::Graphics& g) override
    {
        // The button only carries text, colour, state and size. Since it is never added as a
        // child, it gets no mouse events and does not paint itself, and the stored flags alone
        // decide the hover and press look. The look is inherited from the board; with any other
        // type of look nothing is drawn.
        if (auto* look = dynamic_cast<ui::RizozeLook*>(&getLookAndFeel()))
            look->drawToggleButton(g, button, hover, down);
    }

private:
    juce::ToggleButton button;
    bool hover;
    bool down;
};

/** A small engraved note under a control saying which state it shows. */
class Note : public juce::Component
{
public:
    explicit Note(const juce::String& t)
        : text(t)
    {
    }

    void paint(juce::Graphics& g) override
    {
        ui::plateText(g, text.toUpperCase(), getLocalBounds().toFloat(), juce::Justification::centred,
                      ui::engraved(8.5f, true, 0.12f), ui::plateInkDim());
    }

private:
    juce::String text;
};

// One titled panel, in board coordinates. The Gallery methods add these next to the controls they
// place, and Board::paint draws them.
struct Section
{
    juce::Rectangle<int> bounds;
    juce::String title;
    juce::String subtitle;
    juce::Colour accent;
};

/** The sheet: plate, ear screws, section panels; the controls are its children. */
class Board : public juce::Component
{
public:
    std::vector<Section> sections;

    void paint(juce::Graphics& g) override
    {
        // The cache keeps the decoded image, so a repaint need not decode the PNG again.
        const auto plate =
            juce::ImageCache::getFromMemory(VeskaArt::rack_plate_png, VeskaArt::rack_plate_pngSize);
        art::tile(g, plate, getLocalBounds().toFloat(), { -137.0f, -61.0f });
        // One slot near each corner. On the 1112 x 760 board the centres are at x 20 and 1092, y
        // 30 and 730.
        for (float y : { 30.0f, (float) getHeight() - 30.0f })
        {
            rackSlot(g, { 20.0f, y });
            rackSlot(g, { (float) getWidth() - 20.0f, y });
        }
        // Panels go over the plate. JUCE paints child components after this method, so the
        // controls end up on top of both.
        for (const auto& s : sections)
            ui::paintSection(g, s.bounds, s.title, s.subtitle, s.accent);
    }
};

/** Builds the sheet's controls on the board and keeps them alive while it is painted. */
class Gallery
{
public:
    Gallery()
    {
        ui::installRackPlateTheme(ui::skinStore());

        // Children without a look of their own inherit the board's, which is how each ToggleSwatch
        // finds the RizozeLook.
        board.setLookAndFeel(&look);
        board.setSize(1112, 760);
        addKnobs();
        addToggles();
        addSelectors();
        addMeters();
    }

    // A JUCE component does not own its children, so the controls made with new are deleted here,
    // while the parameters and the look they use still exist.
    ~Gallery()
    {
        board.deleteAllChildren();
        board.setLookAndFeel(nullptr);
    }

    // Paints the board and its children into an image without opening a window. The scale
    // multiplies the pixel size: 2 gives 2224 x 1520.
    juce::Image render(float scale)
    {
        return board.createComponentSnapshot(board.getLocalBounds(), true, scale);
    }

private:
    // Members are destroyed in reverse order, so host and look must stay declared before the board
    // whose controls use them.
    GalleryHost host;
    ui::RizozeLook look;
    Board board;

    // Adds a control made with new to the board, whose children the destructor deletes. Returning
    // the concrete type lets callers go on to set fields such as hover or levelDb.
    template <typename C>
    C* place(C* c, juce::Rectangle<int> r)
    {
        board.addAndMakeVisible(c);
        c->setBounds(r);
        return c;
    }

    // The note is 10 px wider than the control on each side, so longer text fits, and starts 2 px
    // below it. A control at 62, 62 of 96 x 169 gets a note at 52, 233 of 116 x 12.
    void note(const juce::String& text, juce::Rectangle<int> under)
    {
        place(new Note(text), { under.getX() - 10, under.getBottom() + 2, under.getWidth() + 20, 12 });
    }

    void addKnobs()
    {
        board.sections.push_back(
            { { 48, 16, 1016, 250 }, "Knobs", "unipolar, bipolar, disabled", ui::colours::voice });
        // The value is normalised, and state is only the text of the note under the knob, so the
        // two have to be kept in step by hand.
        struct KnobSpec
        {
            const char* caption;
            float value;
            bool bipolar;
            bool enabled;
            juce::Colour accent;
            int width;
            int height;
            const char* state;
        };
        const KnobSpec specs[] = {
            { "Bands", 0.0f, false, true, ui::colours::voice, 96, 169, "0" },
            { "Noise", 0.01f, false, true, ui::colours::synth, 96, 169, "0.01" },
            { "Wave", 0.35f, false, true, ui::colours::synth, 96, 169, "0.35" },
            { "Attack", 0.7f, false, true, ui::colours::creative, 96, 169, "0.7" },
            { "Mix", 1.0f, false, true, ui::colours::master, 96, 169, "1" },
            { "Formant", 0.5f, true, true, ui::colours::voice, 96, 169, "bipolar 0.5" },
            { "Octave", 0.25f, true, true, ui::colours::synth, 96, 169, "bipolar 0.25" },
            { "Output", 0.9f, true, true, ui::colours::master, 96, 169, "bipolar 0.9" },
            { "Release", 0.6f, false, false, ui::colours::creative, 96, 169, "disabled" },
            { "Width", 0.2f, true, false, ui::colours::master, 70, 120, "small, disabled" },
        };
        // Each knob starts 4 px after the previous one ends: 62, 162, up to 962 for the tenth.
        // That one is 70 px wide and ends at 1032, inside the panel's right edge at 1064.
        int x = 62;
        int i = 0;
        for (const auto& s : specs)
        {
            // The row index selects the parameter, so each knob has its own and can show its own
            // value.
            auto* knob = new ui::Knob(host.parameters, knobId(i), s.caption, s.accent, s.bipolar);
            host.setNormalised(knobId(i), s.value);
            knob->setEnabled(s.enabled);
            const juce::Rectangle<int> r{ x, 62, s.width, s.height };
            place(knob, r);
            note(s.state, r);
            x += s.width + 4;
            ++i;
        }
    }

    void addToggles()
    {
        board.sections.push_back(
            { { 48, 280, 560, 130 }, "Toggle keys", "off, on, hovered", ui::colours::creative });
        struct ToggleSpec
        {
            const char* text;
            juce::Colour tick;
            bool on;
            bool hover;
            bool down;
            const char* state;
        };
        // The pressed sample sets hover as well, since a mouse button goes down with the pointer
        // over the key.
        const ToggleSpec specs[] = {
            { "Snap", ui::colours::creative, false, false, false, "off" },
            { "Hold", ui::colours::creative, true, false, false, "on" },
            { "Compare", ui::colours::compare, false, true, false, "off, hovered" },
            { "Gain match", ui::colours::master, true, true, false, "on, hovered" },
            { "Snap", ui::colours::creative, false, true, true, "pressed" },
        };
        // Keys are 100 px wide with 6 px gaps. The fifth starts at 488 and ends at 588, inside the
        // panel's right edge at 608.
        int x = 64;
        for (const auto& s : specs)
        {
            const juce::Rectangle<int> r{ x, 330, 100, 34 };
            place(new ToggleSwatch(s.text, s.tick, s.on, s.hover, s.down), r);
            note(s.state, r);
            x += 106;
        }
        // Two more keys that are on, at other sizes: 20 and 26 px high instead of 34.
        place(new ToggleSwatch("Compare", ui::colours::compare, true, false, false), { 64, 384, 120, 20 });
        place(new ToggleSwatch("Hold", ui::colours::creative, true, false, false), { 196, 380, 140, 26 });
    }

    void addSelectors()
    {
        board.sections.push_back(
            { { 48, 424, 560, 320 }, "Selectors", "selected and hovered", ui::colours::voice });
        auto* source = place(new ui::Segmented(*host.parameters.getParameter("source"),
                                               juce::StringArray{ "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" },
                                               ui::colours::voice),
                             { 64, 470, 368, 30 });
        // Index 1 of four choices becomes 1/3 in the normalised range, which selects HARMONY.
        host.setNormalised("source", host.parameters.getParameter("source")->convertTo0to1(1.0f));
        // There is no pointer over the sheet, so the hovered segment is set directly.
        source->hover = 2;
        note("harmony selected, midi hovered", { 64, 470, 368, 30 });

        auto* chord =
            place(new ui::Segmented(*host.parameters.getParameter("chord"),
                                    juce::StringArray{ "UNI", "OCT", "5TH", "MAJ", "MIN", "SUS", "M7", "m7" },
                                    ui::colours::voice),
                  { 64, 530, 368, 30 });
        // Index 3 of eight choices becomes 3/7, which selects MAJ.
        host.setNormalised("chord", host.parameters.getParameter("chord")->convertTo0to1(3.0f));
        chord->hover = 6;
        note("maj selected, m7 hovered", { 64, 530, 368, 30 });

        // Bound to the same parameter as the first selector, so the value set there applies here
        // too. Only the hovered segment differs.
        auto* small = place(new ui::Segmented(*host.parameters.getParameter("source"),
                                              juce::StringArray{ "ROBOT", "HARMONY", "MIDI", "SIDECHAIN" },
                                              ui::colours::synth),
                            { 64, 590, 300, 24 });
        small->hover = 0;
        note("24 px high, small lettering", { 64, 590, 300, 24 });

        // Passes an empty label list on purpose, to show the control without lettering.
        place(new ui::Segmented(*host.parameters.getParameter("source"), juce::StringArray{},
                                ui::colours::voice),
              { 64, 650, 200, 30 });
        note("no labels", { 64, 650, 200, 30 });
    }

    void addMeters()
    {
        board.sections.push_back({ { 624, 280, 440, 464 }, "Meters", {}, ui::colours::master });
        // Runs from very quiet to 6 dB above full scale, so the sheet covers both ends of the
        // meter.
        const float levels[] = { -60.0f, -30.0f, -12.0f, -5.0f, -0.3f, 6.0f };
        int y = 332;
        for (float level : levels)
        {
            auto* meter = place(new ui::LevelMeter("IN"), { 644, y, 230, 18 });
            // No audio runs here, so the level is written straight into the meter.
            meter->levelDb = level;
            place(new Note(juce::String(level, 1) + " dB"), { 884, y + 3, 60, 12 });
            y += 30;
        }
        // The remaining meters carry on down the same column and test widths: 60 px, then 28 px
        // with a level above 0 dB.
        auto* narrow = place(new ui::LevelMeter("OUT"), { 644, y, 60, 18 });
        narrow->levelDb = -3.0f;
        place(new Note("60 px, -3 dB"), { 714, y + 3, 80, 12 });
        y += 30;
        auto* tiny = place(new ui::LevelMeter("OUT"), { 644, y, 28, 18 });
        tiny->levelDb = 6.0f;
        place(new Note("28 px"), { 684, y + 3, 60, 12 });
        y += 30;
        // A level that is not a number fails every ordered comparison, so this row shows what the
        // meter draws in that case.
        auto* nan = place(new ui::LevelMeter("OUT"), { 644, y, 128, 18 });
        nan->levelDb = std::numeric_limits<float>::quiet_NaN();
        place(new Note("not a number"), { 784, y + 3, 80, 12 });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <sheet.png> [scale]\n", argv[0]);
        return 2;
    }
    // JUCE's GUI classes need this to exist first and to go last, so it is declared ahead of the
    // gallery and the image.
    const juce::ScopedJuceInitialiser_GUI juceRunning;
    // Text that is not a number becomes 0 here, and render is then given 1 instead, as it is for
    // negative values.
    const float scale = argc > 2 ? (float) std::atof(argv[2]) : 1.0f;

    // Declared outside the block so that the image outlives the gallery, which is torn down before
    // any file is touched.
    juce::Image sheet;
    {
        Gallery gallery;
        sheet = gallery.render(scale > 0.0f ? scale : 1.0f);
    }

    // A relative path is resolved against the working directory; an absolute one is used as it is.
    const juce::File out =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    // FileOutputStream appends to an existing file, so without this the new PNG would land behind
    // the old one's bytes.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    // The stream is checked first, so nothing is encoded when the file could not be opened.
    if (!stream.openedOk() || !png.writeImageToStream(sheet, stream))
    {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    // Reports the size in pixels after scaling, not the board's own size.
    std::printf("%s (%d x %d)\n", out.getFullPathName().toRawUTF8(), sheet.getWidth(), sheet.getHeight());
    return 0;
}
