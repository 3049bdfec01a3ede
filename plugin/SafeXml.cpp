#include "SafeXml.h"

std::unique_ptr<juce::XmlElement> parseUtf8Xml (const char* text, int numBytes)
{
    if (text == nullptr || numBytes <= 0 || ! juce::CharPointer_UTF8::isValidString (text, numBytes))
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
