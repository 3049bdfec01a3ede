#!/usr/bin/env bash
# Checks the built plug-in bundles as a host would find them, and that every
# program's resources folder holds the faceplate images, the factory presets and
# the manual that the window, the preset bar and the menu open from it.
#   check-bundles.sh ARTEFACTS LV2_URI [RENDER_BIN_DIR]
set -euo pipefail
artefacts=$1
uri=$2
render_bin=${3:-}
name="Zorvel Daviru Talkbox Revuduvi"
source_resources="$(cd "$(dirname "$0")/../.." && pwd)/resources"

vst3="$artefacts/VST3/$name.vst3"
so="$vst3/Contents/x86_64-linux/$name.so"
[ -f "$so" ] || { echo "missing VST3 binary: $so"; exit 1; }
symbols=$(nm -D --defined-only "$so")
grep -q ' GetPluginFactory$' <<< "$symbols" || { echo "VST3 binary exports no GetPluginFactory"; exit 1; }
[ -d "$vst3/Contents/Resources" ] || { echo "VST3 bundle has no Contents/Resources"; exit 1; }

lv2="$artefacts/LV2/$name.lv2"
[ -f "$lv2/manifest.ttl" ] || { echo "missing LV2 manifest"; exit 1; }
listed=$(LV2_PATH="$artefacts/LV2" lv2ls)
grep -qx "$uri" <<< "$listed" || { echo "lv2ls does not list $uri (it lists: $listed)"; exit 1; }

# The files the faceplate renderer reads from a resources folder (its knob, mouth
# and LED tables), four quality strips each.
faceplate_files=(Zorvel_Base.png Zorvel_Shadows.png)
for knob in Knob_EQ_Mix Knob_EQ_Gain Knob_EQ_Lo Knob_EQ_Mid Knob_EQ_Hi \
            Knob_Color_Mix Knob_Color_Gain Knob_Color_Type Knob_Color_Drive Knob_Color_Tone \
            Knob_Comp_Mix Knob_Comp_Gain Knob_Comp_Thresh Knob_Comp_Att Knob_Comp_Rls \
            Knob_Space_Mix Knob_Space_Gain Knob_Space_Type Knob_Space_Tail Knob_Space_Width; do
    for q in 1 2 3 4; do
        faceplate_files+=("Knob_Strips/${knob}_q$q.png")
    done
done
for q in 1 2 3 4; do
    faceplate_files+=("Mouth_Strips/Mouth_q$q.png")
done
for led in LED_1 LED_2 LED_3 LED_EQ LED_COLOR LED_COMP LED_SPACE; do
    faceplate_files+=("LED_Lit/$led.png")
done

# Every factory preset of the source tree goes with every program.
preset_files=()
for preset in "$source_resources"/Presets/*.zorv; do
    [ -f "$preset" ] && preset_files+=("Presets/$(basename "$preset")")
done
[ ${#preset_files[@]} -gt 0 ] || { echo "no factory presets (*.zorv) in $source_resources/Presets"; exit 1; }

# The manual the menu's Manual and Help items open: a page of its own, with its
# help section, that sends the reader to no outside address.
manual=Manual/manual.html
check_manual() {
    local what=$1 page=$2
    if ! grep -q '<html' "$page" || ! grep -q 'id="help"' "$page"; then
        echo "$what: $page is not the manual page (no <html> or no help section)"
        return 1
    elif grep -Eiq 'https?:|www\.' "$page"; then
        echo "$what: $page points to an outside address:"
        grep -Ein 'https?:|www\.' "$page" | sed 's/^/    /'
        return 1
    fi
}

failed=0
check_resources() {
    local what=$1 folder=$2 missing=()
    if [ ! -d "$folder" ]; then
        echo "$what: no resources folder at $folder"
        failed=1
        return
    fi
    for f in "${faceplate_files[@]}" "${preset_files[@]}" "$manual"; do
        [ -s "$folder/$f" ] || missing+=("$f")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$what: ${#missing[@]} resource file(s) missing or empty in $folder:"
        printf '    %s\n' "${missing[@]}"
        failed=1
    elif check_manual "$what" "$folder/$manual"; then
        echo "$what: ${#faceplate_files[@]} faceplate images, ${#preset_files[@]} presets and the manual in $folder"
    else
        failed=1
    fi
}

check_resources "VST3 bundle" "$vst3/Contents/Resources"
check_resources "LV2 bundle" "$lv2/Resources"
[ -x "$artefacts/Standalone/$name" ] || { echo "missing Standalone program: $artefacts/Standalone/$name"; failed=1; }
check_resources "Standalone" "$artefacts/Standalone/Resources"
if [ -n "$render_bin" ]; then
    [ -x "$render_bin/zorvel-render" ] || { echo "missing zorvel-render in $render_bin"; failed=1; }
    check_resources "zorvel-render" "$render_bin/Resources"
fi
[ "$failed" = 0 ] || exit 1
echo "bundles ok: VST3 at $vst3, LV2 $uri"
