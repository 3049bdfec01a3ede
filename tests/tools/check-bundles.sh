#!/usr/bin/env bash
# Checks the built plug-in bundles as a host would find them.
set -euo pipefail
artefacts=$1
uri=$2
name="Zorvel Daviru Talkbox Revuduvi"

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
echo "bundles ok: VST3 at $vst3, LV2 $uri"
