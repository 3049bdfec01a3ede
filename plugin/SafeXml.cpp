#include "SafeXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

namespace
{
bool startsWithIgnoringCase (const char* p, const char* end, const char* word)
{
    for (; *word != 0; ++p, ++word)
        if (p == end || juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) *p) != (juce::juce_wchar) *word)
            return false;
    return true;
}

// "&amp;" and the other four named references, or a character number from 1 to
// 0x10ffff ("&#10;", "&#xA;"): what the framework's writer puts out.
bool isPlainReference (const char* p, const char* end)
{
    ++p;
    for (auto* name : { "amp;", "lt;", "gt;", "quot;", "apos;" })
        if (startsWithIgnoringCase (p, end, name))
            return true;
    if (p == end || *p != '#')
        return false;
    ++p;
    const bool hex = p != end && (*p == 'x' || *p == 'X');
    if (hex)
        ++p;
    long value = 0;
    int digits = 0;
    for (; p != end && *p != ';'; ++p, ++digits)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p)
                              : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (digit < 0 || digits >= 8)
            return false;
        value = value * (hex ? 16 : 10) + digit;
    }
    return p != end && digits > 0 && value >= 1 && value <= 0x10ffff;
}

// The framework's parser misbehaves on parts of XML that our documents never
// hold: it loops for ever on a processing instruction followed by text inside an
// element ('<A><?x?>b</A>'), and reads past the end of its own copy of a
// reference it does not know ('<A>&<B>&#x;</A>'). Only processing instructions
// before the root element, comments, character data and the references the
// framework writes are let through; a document type is refused too.
bool holdsOnlyWhatOurDocumentsUse (const char* text, const char* end)
{
    bool insideRoot = false;
    for (const auto* p = text; p != end; ++p)
    {
        if (*p == '&' && ! isPlainReference (p, end))
            return false;
        if (*p != '<' || p + 1 == end)
            continue;
        if (p[1] == '?')
        {
            if (insideRoot)
                return false;
        }
        else if (p[1] == '!')
        {
            const auto rest = std::string_view (p, (size_t) (end - p));
            if (rest.rfind ("<!--", 0) != 0 && rest.rfind ("<![CDATA[", 0) != 0)
                return false;
        }
        else
        {
            insideRoot = true;
        }
    }
    return true;
}
} // namespace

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
    if (last < 0 || text[last] != '>' || ! holdsOnlyWhatOurDocumentsUse (text, text + numBytes))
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

double readXmlNumber (const juce::String& text)
{
    auto s = text.trimStart().toStdString();
    if (! s.empty() && s[0] == '+')
        s.erase (0, 1);
    double value = 0.0;
    const auto error = std::from_chars (s.data(), s.data() + s.size(), value).ec;
    if (error == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN();
    return error == std::errc() ? value : 0.0;
}

int readXmlInt (const juce::String& text, int outOfRange)
{
    const auto s = text.trimStart().toStdString();
    long long value = 0;
    const auto error = std::from_chars (s.data(), s.data() + s.size(), value).ec;
    if (error == std::errc::result_out_of_range
        || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return outOfRange;
    return error == std::errc() ? (int) value : 0;
}
