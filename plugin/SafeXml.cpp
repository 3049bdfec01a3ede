#include "SafeXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

std::unique_ptr<juce::XmlElement> parseUtf8Xml (const char* text, int numBytes)
{
    if (text == nullptr || numBytes <= 0 || ! juce::CharPointer_UTF8::isValidString (text, numBytes))
        return nullptr;

    // The framework's parser accepts a document cut off inside its outer tag
    // ('<PARAMETERS a="1" b="2' gives an element with a): a whole document ends
    // with the '>' of its root element, whatever white space follows.
    int last = numBytes - 1;
    while (last >= 0 && juce::CharacterFunctions::isWhitespace (text[last]))
        --last;
    if (last < 0 || text[last] != '>')
        return nullptr;

    // Inside an element, the framework's parser loops for ever on a processing
    // instruction followed by text ('<A><?x?>b</A>'): none of our documents has
    // one after the root's start tag, so such text is refused.
    const auto* end = text + numBytes;
    const auto* root = text;
    while ((root = std::find (root, end, '<')) != end && root + 1 < end && (root[1] == '?' || root[1] == '!'))
        ++root;
    for (const auto* p = root; p != end && (p = std::find (p, end, '<')) != end; ++p)
        if (p + 1 < end && p[1] == '?')
            return nullptr;

    return juce::parseXML (juce::String::fromUTF8 (text, numBytes));
}

std::unique_ptr<juce::XmlElement> parseUtf8XmlFile (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.getSize() > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    // Text files may start with a UTF-8 byte-order mark.
    const auto* text = static_cast<const char*> (data.getData());
    int size = (int) data.getSize();
    if (size >= 3 && (juce::uint8) text[0] == 0xef && (juce::uint8) text[1] == 0xbb && (juce::uint8) text[2] == 0xbf)
    {
        text += 3;
        size -= 3;
    }
    return parseUtf8Xml (text, size);
}

std::unique_ptr<juce::XmlElement> parseStateEnvelope (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return nullptr;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return nullptr;
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return nullptr;
    const auto* text = bytes + 8;
    const auto* end = text + juce::jmin (length, sizeInBytes - 8);
    return parseUtf8Xml (text, (int) (std::find (text, end, '\0') - text));
}

namespace
{
std::string leadingNumberText (const juce::String& text)
{
    auto s = text.trimStart().toStdString();
    if (! s.empty() && s[0] == '+')
        s.erase (0, 1);
    return s;
}
} // namespace

double readXmlNumber (const juce::String& text)
{
    const auto s = leadingNumberText (text);
    double value = 0.0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    juce::ignoreUnused (end);
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    return error == std::errc() ? value : 0.0;
}

int readXmlInt (const juce::String& text, int outOfRange)
{
    const auto s = text.trimStart().toStdString();
    long long value = 0;
    const auto [end, error] = std::from_chars (s.data(), s.data() + s.size(), value);
    juce::ignoreUnused (end);
    if (error == std::errc::result_out_of_range
        || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return outOfRange;
    return error == std::errc() ? (int) value : 0;
}
