#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Parses XML text from outside (a host's state blob, a preset file) only when
    it is valid UTF-8: the framework's parser reads past the end of text that
    holds invalid sequences. Returns null for invalid UTF-8, unparsable text, or
    text that does not end with its root element's '>' (a cut-off document), and
    text holding what the framework's parser mishandles and our documents never
    use: a processing instruction after the root's start tag, a document type, or
    a reference other than the five named ones and character numbers. */
std::unique_ptr<juce::XmlElement> parseUtf8Xml (const char* text, int numBytes);

/** Reads a file and parses it as above; null when it cannot be read. */
std::unique_ptr<juce::XmlElement> parseUtf8XmlFile (const juce::File& file);

/** Unwraps the framework's binary state envelope ("VC2!", a 32-bit little-endian
    length, the text, cut to the bytes present and at its first 0 byte) and parses
    the text as above. Null when the magic, the length or the text is wrong. */
std::unique_ptr<juce::XmlElement> parseStateEnvelope (const void* data, int sizeInBytes);

/** Reads a number from an attribute's text as the framework does (white space,
    then the longest leading number; 0 when there is none) without its parser's
    overflow on long exponents. NaN when the number is beyond a double's range,
    and the text's own value for "nan" and "inf". */
double readXmlNumber (const juce::String& text);

/** Reads a whole number as the framework does (white space, an optional '-',
    digits; 0 when there are none). `outOfRange` when it does not fit an int. */
int readXmlInt (const juce::String& text, int outOfRange);
