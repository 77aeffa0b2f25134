#include "SavedState.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace savedstate
{
namespace
{
constexpr juce::uint32 kMagic = 0x21324356; // "VC2!"

/** Number of continuation bytes after a lead byte, or -1 for a byte that cannot start a character. */
int continuationCount(unsigned char lead) noexcept
{
    if (lead < 0x80)
        return 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return -1; // a stray continuation byte, an overlong C0/C1 lead, or beyond U+10FFFF
}
/** True where the text continues with one of XML's five predefined entity references. */
bool isStandardEscape(juce::CharPointer_UTF8 ampersand)
{
    const juce::String rest(ampersand + 1, 6);
    for (const char* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (rest.startsWith(name))
            return true;
    return false;
}

/** The parser's white space, of what the character check lets through. */
const char* skipSpace(const char* p) noexcept
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    return p;
}

/** The characters the framework's parser takes into an element or attribute name. */
bool isNameChar(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

const char* skipName(const char* p) noexcept
{
    while (isNameChar(*p))
        ++p;
    return p;
}

/** How the framework's parser leaves a start tag. */
enum class StartTag
{
    opens,    // '>': it reads the element's content, one level deeper
    empty,    // "/>", or a value without quotes: it reads on after the tag as text around the element
    endsText, // the text ends inside the tag: it reads no further
    fails     // it reports an error, so the whole state is refused
};

/** Reads the start tag after its '<' as the parser does, and moves p past what the parser takes. */
StartTag readStartTag(const char*& p) noexcept
{
    p = skipSpace(p); // the parser allows a gap before the name
    if (!isNameChar(*p))
        return StartTag::fails;
    p = skipName(p);
    for (;;)
    {
        p = skipSpace(p);
        if (*p == '>')
        {
            ++p;
            return StartTag::opens;
        }
        if (p[0] == '/' && p[1] == '>')
        {
            p += 2;
            return StartTag::empty;
        }
        if (*p == 0)
            return StartTag::endsText;
        if (!isNameChar(*p))
            return StartTag::fails;
        p = skipSpace(skipName(p));
        if (*p != '=')
            return StartTag::fails;
        p = skipSpace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return StartTag::empty;
        // A value ends at its own quote only: '<', '>' and "/>" inside it are text.
        p = std::strchr(p + 1, quote);
        if (p == nullptr)
            return StartTag::fails;
        ++p;
    }
}

/** False when the parser, reading the document element from p, would meet an element nested deeper
    than maxDepth or fail on a tag. Quoted values and text are read as the parser reads them, and a
    level is left only where the parser leaves it, at a close tag, so that markup inside values or
    text cannot make the count fall behind the parser's recursion. */
bool nestsWithin(const char* p, int maxDepth) noexcept
{
    p = skipSpace(p);
    if (*p != '<')
        return false; // the parser finds no element
    for (int depth = 0;;)
    {
        ++p;
        if (depth > 0 && *p == '/')
        {
            // The parser ends a close tag at the next '>', quotes or not. Without one it leaves every
            // open element; after the document element's own it stops.
            p = std::strchr(p, '>');
            if (p == nullptr || --depth == 0)
                return true;
            ++p;
        }
        else
        {
            const auto tag = readStartTag(p);
            if (tag == StartTag::fails || depth + 1 > maxDepth)
                return false;
            if (tag == StartTag::endsText || (tag == StartTag::empty && depth == 0))
                return true; // the parser reads no further
            if (tag == StartTag::opens)
                ++depth;
        }
        // Text content runs to the next '<'.
        p = std::strchr(p, '<');
        if (p == nullptr)
            return true;
    }
}
} // namespace

bool isStrictUtf8(const char* text, size_t numBytes) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < numBytes;)
    {
        const unsigned char lead = bytes[i];
        const int extra = continuationCount(lead);
        if (extra < 0 || static_cast<size_t>(extra) > numBytes - 1 - i) // i < numBytes here
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((bytes[i + static_cast<size_t>(k)] & 0xC0) != 0x80)
                return false;
        if (extra >= 2)
        {
            const unsigned char second = bytes[i + 1];
            // Overlong three- and four-byte forms, UTF-16 surrogates and code points above U+10FFFF.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)
                || (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
                return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool hasUnsafeStructure(const juce::String& text, int maxDepth)
{
    // Our states are plain ASCII markup with at most the five standard escapes: no character
    // references, no DOCTYPE, CDATA or comment. Those are the parts of the framework's parser that
    // have been seen to read out of bounds or loop, so text that needs them is refused, not parsed.
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool printable = c >= 0x20 && c <= 0x7E;
        if (!printable && c != '\t' && c != '\n' && c != '\r')
            return true;
        if (c == '&' && !isStandardEscape(p))
            return true;
    }
    if (text.contains("<!"))
        return true;

    auto body = text.trimStart();
    // Our own states begin with the declaration; it is the one processing instruction allowed.
    if (body.startsWith("<?xml"))
    {
        const int end = body.indexOf("?>");
        if (end < 0)
            return true;
        body = body.substring(end + 2);
    }
    if (body.contains("<?"))
        return true;

    // Plain ASCII by now, so the walk reads the text byte by byte; the string's own zero byte ends
    // every scan in it.
    return !nestsWithin(body.toRawUTF8(), maxDepth);
}

juce::String xmlTextOf(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return {};
    const auto length = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};

    // A stored length beyond the data uses the bytes that are there.
    const auto available = static_cast<size_t>(juce::jmin(sizeInBytes - 8, length));
    return checkedXmlText(bytes + 8, available);
}

juce::String checkedXmlText(const char* text, size_t numBytes)
{
    // The text ends at a zero byte.
    const size_t textLength = strnlen(text, numBytes);
    if (textLength == 0 || !isStrictUtf8(text, textLength))
        return {};

    auto xmlText = juce::String::fromUTF8(text, static_cast<int>(textLength));
    if (hasUnsafeStructure(xmlText, 16))
        return {};
    return xmlText;
}

int programOf(const juce::ValueTree& tree, int numPrograms)
{
    // Parsed by hand: a long digit string would overflow the framework's integer conversion.
    const auto text = tree.getProperty("program").toString().trim();
    if (text.isEmpty() || text.length() > 3 || !text.containsOnly("0123456789"))
        return 0;
    const int program = text.getIntValue();
    return program < numPrograms ? program : 0;
}

int zoomOf(const juce::ValueTree& tree)
{
    const auto text = tree.getProperty("zoom").toString().trim();
    for (const int percent : kZoomPercents)
        if (text == juce::String(percent))
            return percent;
    return 100;
}

juce::String valuesText(const std::array<float, 20>& values)
{
    juce::StringArray pairs;
    for (size_t i = 0; i < paramid::all.size(); ++i)
        pairs.add(juce::String(paramid::all[i]) + "="
                  + juce::var((double) values[i]).toString()); // as PARAM writes it
    return pairs.joinIntoString(" ");
}

std::map<juce::String, juce::String> valuePairsOf(const juce::String& text)
{
    std::map<juce::String, juce::String> pairs;
    for (const auto& pair : juce::StringArray::fromTokens(text, " ", ""))
    {
        const auto id = pair.upToFirstOccurrenceOf("=", false, false);
        const bool known = std::any_of(paramid::all.begin(), paramid::all.end(),
                                       [&id](const char* name) { return id == name; });
        if (known && pair.containsChar('=') && pairs.count(id) == 0)
            pairs.emplace(id, pair.fromFirstOccurrenceOf("=", false, false));
    }
    return pairs;
}

bool isPlainNumber(const juce::String& text)
{
    // Sign, digits, an optional fraction and an exponent of at most four digits: the framework's
    // number reader accumulates longer exponents in an int that overflows.
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int mantissaDigits = 0;
    while (p.isDigit())
        ++p, ++mantissaDigits;
    if (*p == '.')
        for (++p; p.isDigit(); ++p)
            ++mantissaDigits;
    if (mantissaDigits == 0 || mantissaDigits > 40)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (p.isDigit())
            ++p, ++exponentDigits;
        if (exponentDigits == 0 || exponentDigits > 4)
            return false;
    }
    return p.isEmpty();
}

float plainValueOf(const juce::var& value, float fallback)
{
    const auto text = value.toString().trim();
    if (!isPlainNumber(text))
        return fallback;
    const double plain = text.getDoubleValue();
    if (!std::isfinite(plain))
        return fallback;
    // Far out of range still clamps to the parameter's end, but must not overflow a float first.
    return static_cast<float>(juce::jlimit(-1.0e30, 1.0e30, plain));
}
} // namespace savedstate
