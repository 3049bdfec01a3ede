#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

/** One call made on a recording reverb fake. */
struct ReverbCall
{
    /** The fake that was called. */
    const void* object;
    /** Member function name, e.g. "setRSFactor". */
    std::string name;
    /** Arguments in order (sample count for processreplace). */
    std::vector<double> args;
};

/** Program-wide log of every call made on any recording fake, in call order. */
inline std::vector<ReverbCall>& reverbCallLog()
{
    static std::vector<ReverbCall> log;
    return log;
}

/** Stand-in for the freeverb3 reverb classes: records every call into reverbCallLog() and, in
    processreplace, writes the input scaled by leftGain and rightGain to the outputs so signal paths can be traced.
    Has the union of the setters that the engines call on the early and late reverbs. */
class RecordingReverb
{
public:
    /** Left output = leftGain * left input in processreplace. */
    float leftGain = 1.0f;
    /** Right output = rightGain * right input in processreplace. */
    float rightGain = 1.0f;

    /** Recorded. */
    void setSampleRate (float v) { record ("setSampleRate", { v }); }
    /** Recorded. */
    void mute() { record ("mute", {}); }
    /** Recorded. */
    void setRSFactor (float v) { record ("setRSFactor", { v }); }
    /** Recorded. */
    void setPreDelay (float v) { record ("setPreDelay", { v }); }
    /** Recorded. */
    void setwidth (float v) { record ("setwidth", { v }); }
    /** Recorded. */
    void setrt60 (float v) { record ("setrt60", { v }); }
    /** Recorded. */
    void setidiffusion1 (float v) { record ("setidiffusion1", { v }); }
    /** Recorded. */
    void setidiffusion2 (float v) { record ("setidiffusion2", { v }); }
    /** Recorded. */
    void setodiffusion1 (float v) { record ("setodiffusion1", { v }); }
    /** Recorded. */
    void setdiffusion1 (float v) { record ("setdiffusion1", { v }); }
    /** Recorded. */
    void setdiffusion2 (float v) { record ("setdiffusion2", { v }); }
    /** Recorded. */
    void setapfeedback (float v) { record ("setapfeedback", { v }); }
    /** Recorded. */
    void setmodulationnoise1 (float v) { record ("setmodulationnoise1", { v }); }
    /** Recorded. */
    void setmodulationnoise2 (float v) { record ("setmodulationnoise2", { v }); }
    /** Recorded. */
    void setbassap (float fc, float bw) { record ("setbassap", { fc, bw }); }
    /** Recorded. */
    void setspin (float v) { record ("setspin", { v }); }
    /** Recorded. */
    void setcrossfeed (float v) { record ("setcrossfeed", { v }); }
    /** Recorded. */
    void setxover_low (float v) { record ("setxover_low", { v }); }
    /** Recorded. */
    void setrt60_factor_low (float v) { record ("setrt60_factor_low", { v }); }
    /** Recorded. */
    void setloopdamp (float v) { record ("setloopdamp", { v }); }
    /** Recorded. */
    void setrt60_factor_high (float v) { record ("setrt60_factor_high", { v }); }
    /** Recorded. */
    void setwander (float v) { record ("setwander", { v }); }
    /** Recorded. */
    void setspinfactor (float v) { record ("setspinfactor", { v }); }
    /** Recorded. */
    void setlfofactor (float v) { record ("setlfofactor", { v }); }
    /** Recorded. */
    void setdccutfreq (float v) { record ("setdccutfreq", { v }); }
    /** Recorded. */
    void setspindiff (float v) { record ("setspindiff", { v }); }
    /** Recorded. */
    void setspinlimit (float v) { record ("setspinlimit", { v }); }

    /** Recorded with the sample count; writes the scaled input. */
    void processreplace (const float* inL, const float* inR, float* outL, float* outR, long n)
    {
        record ("processreplace", { static_cast<double> (n) });

        for (long i = 0; i < n; ++i)
        {
            outL[i] = leftGain * inL[i];
            outR[i] = rightGain * inR[i];
        }
    }

private:
    void record (const char* name, std::initializer_list<double> args) const
    {
        reverbCallLog().push_back ({ this, name, args });
    }
};

/** A call as a test expects it: the fake's label ("late", "hall.early"), the name and the arguments. */
struct ExpectedCall
{
    /** Label of the fake. */
    std::string who;
    /** Member function name. */
    std::string name;
    /** Arguments, compared with a relative tolerance. */
    std::vector<double> args;
};

/** The logged calls with each fake pointer replaced by its label; calls on unlabelled objects are dropped. */
inline std::vector<ExpectedCall> labelledCalls (const std::map<const void*, std::string>& labels)
{
    std::vector<ExpectedCall> result;

    for (const auto& call : reverbCallLog())
    {
        const auto it = labels.find (call.object);

        if (it != labels.end())
            result.push_back ({ it->second, call.name, call.args });
    }

    return result;
}

/** One call per line, for failure messages. */
inline std::string describeCalls (const std::vector<ExpectedCall>& calls)
{
    std::string text;

    for (const auto& c : calls)
    {
        text += "  " + c.who + "." + c.name + "(";

        for (size_t i = 0; i < c.args.size(); ++i)
        {
            char number[32];
            std::snprintf (number, sizeof (number), "%s%.7g", i > 0 ? ", " : "", c.args[i]);
            text += number;
        }

        text += ")\n";
    }

    return text;
}

/** Checks order, names and arguments (relative tolerance 2e-5, absolute 1e-9). */
inline ::testing::AssertionResult callsMatch (const std::vector<ExpectedCall>& actual, const std::vector<ExpectedCall>& expected)
{
    bool same = actual.size() == expected.size();

    for (size_t i = 0; same && i < actual.size(); ++i)
    {
        same = actual[i].who == expected[i].who && actual[i].name == expected[i].name
            && actual[i].args.size() == expected[i].args.size();

        for (size_t a = 0; same && a < actual[i].args.size(); ++a)
            same = std::abs (actual[i].args[a] - expected[i].args[a]) <= 2.0e-5 * std::abs (expected[i].args[a]) + 1.0e-9;
    }

    if (same)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "calls:\n" << describeCalls (actual) << "expected:\n" << describeCalls (expected);
}
