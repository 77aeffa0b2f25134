#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstddef>
#include <map>

/** Reading a saved-state block safely. A project file or a preset from elsewhere is outside input,
    and JUCE's XML parser trusts what it is given: these checks run before it sees the text. */
namespace savedstate
{
/** The root element of a state (the parameter tree's type) and of a user preset. */
inline constexpr const char* kStateType = "VESKAVocoderState";
/** The element of one parameter's value, with "id" and "value" attributes. */
inline constexpr const char* kParamType = "PARAM";

/** The XML text of a state block (magic, length, text, zero byte), or an empty string when the block
    is not one of ours or holds text the parser must not see. */
[[nodiscard]] juce::String xmlTextOf(const void* data, int sizeInBytes);

/** The XML text of numBytes (up to a zero byte, if any), or an empty string when it is not strict
    UTF-8 or holds text the parser must not see. What xmlTextOf checks after taking the block apart. */
[[nodiscard]] juce::String checkedXmlText(const char* text, size_t numBytes);

/** True when the bytes are well-formed UTF-8: no truncated, overlong or surrogate sequence and
    nothing above U+10FFFF. */
[[nodiscard]] bool isStrictUtf8(const char* text, size_t numBytes) noexcept;

/** True when the text is more than the plain ASCII markup our states are: a character outside
    printable ASCII and white space, an entity or character reference, a DOCTYPE, CDATA section or
    comment, a processing instruction other than a leading XML declaration, a tag the framework's
    parser reports as an error, or elements nested deeper than maxDepth. Tags are found as the parser
    finds them, so markup inside attribute values or text neither hides a level nor adds one. Linear
    in the length of the text, and without recursion. */
[[nodiscard]] bool hasUnsafeStructure(const juce::String& text, int maxDepth);

/** The "program" index a restored tree names, or 0 when it names none of numPrograms. */
[[nodiscard]] int programOf(const juce::ValueTree& tree, int numPrograms);

/** The editor's zoom steps, percent; a state keeps the chosen one outside the parameters. */
inline constexpr std::array<int, 5> kZoomPercents{ 75, 100, 125, 150, 200 };

/** The "zoom" a restored tree names, or 100 when it names none of kZoomPercents (an older state). */
[[nodiscard]] int zoomOf(const juce::ValueTree& tree);

/** Twenty values as a state keeps them outside the parameters: "id=value" pairs separated by
    spaces, in paramid::all order, so that a parameter added later reads from its own name. */
[[nodiscard]] juce::String valuesText(const std::array<float, 20>& values);

/** The pairs of a valuesText list, value texts unchecked (plainValueOf checks them); an ID that is
    not a parameter's, a second pair of one ID and anything else in the list are dropped. At most
    the twenty IDs, so a long list from elsewhere cannot grow it. */
[[nodiscard]] std::map<juce::String, juce::String> valuePairsOf(const juce::String& text);

/** True for a decimal number as a state writes one: sign, digits, fraction, a short exponent. */
[[nodiscard]] bool isPlainNumber(const juce::String& text);

/** A plain parameter value written in a state, or fallback when the text is not a finite number. */
[[nodiscard]] float plainValueOf(const juce::var& value, float fallback);
} // namespace savedstate
