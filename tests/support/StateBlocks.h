#pragma once

// State blocks built from text for the loader's tests and the fuzz seeds, among them the deeply
// nested ones that took the XML parser's recursion past the end of the stack.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace stateblocks
{
/** A state block in the plug-in's layout (magic, length, text, zero byte) around arbitrary text. */
inline juce::MemoryBlock blockAround(const juce::String& text, uint32_t magic = 0x21324356,
                                     int lengthAdjust = 0)
{
    juce::MemoryOutputStream out;
    out.writeInt(static_cast<int>(magic));
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()) + lengthAdjust);
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    return out.getMemoryBlock();
}

/** Where a nested state puts the markup that a count of '<' and "/>" takes for closed elements. */
enum class Cover
{
    none,             // plain nesting
    value,            // "/>" pairs inside the root's attribute value
    singleQuoted,     // the same in a value between single quotes
    closeTagsInValue, // "</" inside the value
    text,             // "/>" pairs in the root's text content
    comment,          // inside a comment, in the root's content
    cdata,            // inside a CDATA section
    instruction       // inside a processing instruction
};

/** Our declaration and root element, then levels open PARAM elements inside it (never closed: the
    parser's recursion happens on the way down), with the cover before them as wide as levels. */
inline juce::String nestedText(int levels, Cover cover)
{
    struct Around
    {
        Cover cover;
        const char* before;
        const char* after;
    };
    static constexpr Around kAround[] = {
        { Cover::none, ">", "" },
        { Cover::value, " program=\"", "\">" },
        { Cover::singleQuoted, " program='", "'>" },
        { Cover::closeTagsInValue, " program=\"", "\">" },
        { Cover::text, ">", "" },
        { Cover::comment, "><!--", "-->" },
        { Cover::cdata, "><![CDATA[", "]]>" },
        { Cover::instruction, "><?note ", "?>" },
    };
    const auto hidden =
        cover == Cover::none
            ? juce::String()
            : juce::String::repeatedString(cover == Cover::closeTagsInValue ? "</" : "/>", levels);

    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESKAVocoderState";
    for (const auto& around : kAround)
        if (around.cover == cover)
            text << around.before << hidden << around.after;
    return text + juce::String::repeatedString("<PARAM>", levels);
}

/** A state of ours (declaration, root with program 3, one PARAM per id and plain value) with a
    chain of unknown elements inside the root, so that the deepest element sits at the given depth
    (the root is 1). Each holds "/>" in a value, as a hand-edited preset may. */
inline juce::String stateNestedTo(int depth, std::initializer_list<std::pair<const char*, float>> values)
{
    juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VESKAVocoderState program=\"3\">";
    for (const auto& [id, plain] : values)
        text << "<PARAM id=\"" << id << "\" value=\"" << juce::String(plain) << "\"/>";
    for (int level = 2; level <= depth; ++level)
        text << "<EXTRA note=\"/>\">";
    for (int level = depth; level >= 2; --level)
        text << "</EXTRA>";
    return text + "</VESKAVocoderState>";
}
} // namespace stateblocks
