/*
 * Defines the tables that place the faceplate's artwork and controls. Tables are matched by index
 * alone: the renderer builds file names from knobNames[i] and ledNames[k], so reordering one table
 * means reordering its rectangles too. The header's extern declarations give these const objects
 * external linkage; without them each would be private to this file.
 */
#include "FaceplateLayout.h"

namespace FaceplateLayout
{
    // Spelling must match the strip files exactly: a name without a file leaves null images, and
    // drawQ then draws nothing.
    const char* const knobNames[numEffectKnobs] = {
        "Knob_EQ_Mix", "Knob_EQ_Gain", "Knob_EQ_Lo", "Knob_EQ_Mid", "Knob_EQ_Hi",
        "Knob_Color_Mix", "Knob_Color_Gain", "Knob_Color_Type", "Knob_Color_Drive", "Knob_Color_Tone",
        "Knob_Comp_Mix", "Knob_Comp_Gain", "Knob_Comp_Thresh", "Knob_Comp_Att", "Knob_Comp_Rls",
        "Knob_Space_Mix", "Knob_Space_Gain", "Knob_Space_Type", "Knob_Space_Tail", "Knob_Space_Width"
    };

    // Five entries per name group, two on the upper row and three below. A short list would still
    // compile, leaving empty rectangles at the end.
    const juce::Rectangle<float> knobSrc[numEffectKnobs] = {
        { 339.0f, 841.0f, 47.0f, 42.0f },  { 410.0f, 841.0f, 46.0f, 42.0f },
        { 302.0f, 901.0f, 48.0f, 43.0f },  { 373.0f, 901.0f, 48.0f, 43.0f },  { 444.0f, 901.0f, 47.0f, 43.0f },
        { 694.0f, 841.0f, 44.0f, 42.0f },  { 765.0f, 840.0f, 43.0f, 43.0f },
        { 658.0f, 901.0f, 44.0f, 43.0f },  { 729.0f, 901.0f, 44.0f, 43.0f },  { 800.0f, 901.0f, 43.0f, 43.0f },
        { 1112.0f, 840.0f, 43.0f, 43.0f }, { 1182.0f, 841.0f, 44.0f, 42.0f },
        { 1077.0f, 901.0f, 43.0f, 43.0f }, { 1148.0f, 901.0f, 43.0f, 43.0f }, { 1218.0f, 901.0f, 44.0f, 43.0f },
        { 1464.0f, 841.0f, 46.0f, 42.0f }, { 1534.0f, 841.0f, 47.0f, 42.0f },
        { 1429.0f, 901.0f, 47.0f, 43.0f }, { 1499.0f, 901.0f, 48.0f, 43.0f }, { 1570.0f, 901.0f, 48.0f, 43.0f }
    };

    // Centred across the design width: 827 + 266 / 2 = 960.
    const juce::Rectangle<float> mouthSrc { 827.0f, 201.0f, 266.0f, 239.0f };

    const char* const ledNames[numLeds] = {
        "LED_1", "LED_2", "LED_3", "LED_EQ", "LED_COLOR", "LED_COMP", "LED_SPACE"
    };

    // Rectangles may overlap: LED_2 spans x 113 to 1807 and y 1 to 688, enclosing LED_1 and LED_3.
    const juce::Rectangle<float> ledSrc[numLeds] = {
        { 634.0f, 207.0f, 653.0f, 209.0f },
        { 113.0f, 1.0f, 1694.0f, 687.0f },
        { 607.0f, 589.0f, 706.0f, 79.0f },
        { 178.0f, 789.0f, 365.0f, 181.0f },
        { 584.0f, 799.0f, 331.0f, 171.0f },
        { 1005.0f, 799.0f, 331.0f, 171.0f },
        { 1377.0f, 788.0f, 365.0f, 182.0f }
    };

    // The five bar rectangles abut, each starting where the last ends: 688 + 44 = 732, so resizing
    // one means shifting its neighbours.
    const juce::Rectangle<float> burgerSrc   { 688.0f, 89.0f, 44.0f, 44.0f };
    const juce::Rectangle<float> saveSrc     { 732.0f, 89.0f, 44.0f, 44.0f };
    const juce::Rectangle<float> dropdownSrc { 776.0f, 89.0f, 363.0f, 44.0f };
    const juce::Rectangle<float> prevSrc     { 1139.0f, 89.0f, 46.0f, 44.0f };
    const juce::Rectangle<float> nextSrc     { 1185.0f, 89.0f, 46.0f, 44.0f };

    // Two groups of five, three above two; entry 5, control 25, starts the right-hand group.
    const juce::Rectangle<float> synthKnobSrc[numSynthKnobs] = {
        { 319.0f, 221.0f, 47.0f, 41.0f },  { 409.0f, 221.0f, 47.0f, 41.0f },  { 499.0f, 221.0f, 48.0f, 41.0f },
        { 364.0f, 305.0f, 47.0f, 40.0f },  { 454.0f, 305.0f, 48.0f, 40.0f },
        { 1373.0f, 221.0f, 48.0f, 41.0f }, { 1464.0f, 221.0f, 47.0f, 41.0f }, { 1554.0f, 221.0f, 47.0f, 41.0f },
        { 1418.0f, 305.0f, 48.0f, 40.0f }, { 1509.0f, 305.0f, 47.0f, 40.0f }
    };
}
