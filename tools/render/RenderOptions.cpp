/*
 * Turns the command line into a filled RenderOptions or a single error message, and supplies the
 * usage text. Parsing is one left-to-right pass in which an option that takes a value also
 * consumes the argument after it. Numeric text goes through one strict converter, and each option
 * then applies its own range before storing the result. The first problem ends the pass, so fields
 * set by earlier arguments stay set in the result. Files are only resolved to paths here; whether
 * they exist is not checked.
 */
#include "RenderOptions.h"

namespace
{
// Accepts text only if all of it, apart from outer whitespace, is one finite number: "48000" and
// "4.8e4" pass, "48k" and "" do not.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const double value = std::strtod (start, &end);
    // NaN must be rejected here, because it compares false with both limits in the callers' range
    // checks and would pass them.
    if (end == start || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

juce::String RenderOptions::usage()
{
    return "usage: zorvel-render --voice IN.wav --midi IN.mid --out OUT.wav [--sample-rate R] [--block N]\n"
           "                     [--channels 1|2] [--set ID=VALUE]... [--preset FILE.zorv]\n"
           "                     [--state-in FILE] [--state-out FILE] [--tail SECONDS]\n"
           "                     [--automate ID=VALUE@SECONDS]...";
}

std::optional<juce::String> RenderOptions::parse (const juce::StringArray& args, RenderOptions& r)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances the loop index, so the value is not read again as an option. The next argument
        // is taken whatever it looks like, even if it starts with dashes.
        const auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        const auto fileValue = [&] (juce::File& dest) -> std::optional<juce::String>
        {
            auto v = value();
            if (! v || v->isEmpty())
                return arg + " needs a file name";
            // A relative name is resolved against the working directory; an absolute path is kept
            // as it is.
            dest = juce::File::getCurrentWorkingDirectory().getChildFile (*v);
            return std::nullopt;
        };

        std::optional<juce::String> error;
        if (arg == "--voice")
            error = fileValue (r.voice);
        else if (arg == "--midi")
            error = fileValue (r.midi);
        else if (arg == "--out")
            error = fileValue (r.out);
        else if (arg == "--preset")
            error = fileValue (r.preset);
        else if (arg == "--state-in")
            error = fileValue (r.stateIn);
        else if (arg == "--state-out")
            error = fileValue (r.stateOut);
        else if (arg == "--sample-rate")
        {
            auto v = value();
            auto n = v ? parseNumber (*v) : std::nullopt;
            if (! n || *n < 8000.0 || *n > 384000.0)
                return "--sample-rate needs a rate from 8000 to 384000 Hz, got '" + v.value_or ("") + "'";
            r.sampleRate = *n;
        }
        else if (arg == "--block")
        {
            auto v = value();
            auto n = v ? parseNumber (*v) : std::nullopt;
            // The range is checked before the cast to int, so the conversion cannot overflow;
            // 512.5 fails the whole-number test.
            if (! n || *n != std::floor (*n) || *n < 1 || *n > 65536)
                return "--block needs a whole number of samples from 1 to 65536, got '" + v.value_or ("") + "'";
            r.blockSize = (int) *n;
        }
        else if (arg == "--channels")
        {
            auto v = value();
            if (! v || (*v != "1" && *v != "2"))
                return "--channels must be 1 or 2, got '" + v.value_or ("") + "'";
            r.outputChannels = v->getIntValue();
        }
        else if (arg == "--tail")
        {
            auto v = value();
            auto n = v ? parseNumber (*v) : std::nullopt;
            if (! n || *n < 0.0 || *n > 60.0)
                return "--tail needs seconds from 0 to 60, got '" + v.value_or ("") + "'";
            r.tailSeconds = *n;
        }
        else if (arg == "--set")
        {
            auto v = value();
            if (! v || ! v->containsChar ('='))
                return "--set needs ID=VALUE, got '" + v.value_or ("") + "'";
            // Splitting at the first '=' lets the value contain more of them: "a=b=c" gives "a"
            // and "b=c".
            r.parameterSettings.emplace_back (v->upToFirstOccurrenceOf ("=", false, false).trim(),
                                              v->fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--automate")
        {
            auto v = value();
            const auto text = v.value_or ("");
            const auto at = text.lastIndexOfChar ('@');
            const auto setting = text.substring (0, at);
            auto seconds = at > 0 ? parseNumber (text.substring (at + 1)) : std::nullopt;
            if (! v || ! setting.containsChar ('=') || ! seconds || *seconds < 0.0)
                return "--automate needs ID=VALUE@SECONDS (seconds from 0), got '" + text + "'";
            r.automations.push_back ({ setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                       setting.fromFirstOccurrenceOf ("=", false, false).trim(), *seconds });
        }
        else
            error = "unknown option '" + arg + "'";

        if (error)
            return error;
    }

    // Tested after the loop so the options may come in any order; a default File means the option
    // was not given.
    if (r.voice == juce::File() || r.midi == juce::File() || r.out == juce::File())
        return juce::String ("--voice, --midi and --out are required");
    return std::nullopt;
}
