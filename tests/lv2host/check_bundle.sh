#!/usr/bin/env bash
# Checks the built LV2 bundle with the LV2 reference tools: lv2info must find the plug-in by its URI
# in a standard folder, and lv2_validate may report only the known quirks of JUCE's generated
# description (parameters described with port properties, presets keyed by its program property,
# doap terms on the plug-in), never a malformed URI or a broken file.
set -euo pipefail
bundle="$1"
uri="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# lv2_validate cannot take paths with spaces, and lilv looks plug-ins up in the standard folders.
mkdir -p "$work/home/.lv2"
cp -R "$bundle" "$work/home/.lv2/veska.lv2"

info="$(HOME="$work/home" LV2_PATH="$work/home/.lv2" lv2info "$uri")"
grep -q "Name: *VESKA Vocoder" <<<"$info" || { echo "lv2info did not find VESKA Vocoder at $uri"; echo "$info"; exit 1; }
presets=$(sed -n '/Presets:/,$p' <<<"$info" | grep -c -E '^\s+\S' || true)
[ "$presets" -ge 11 ] || { echo "lv2info lists $presets presets, expected 11"; exit 1; }

report="$(lv2_validate "$work"/home/.lv2/veska.lv2/*.ttl 2>&1 || true)"
summary="$(grep -E '^Found [0-9]+ errors' <<<"$report" || true)"
[ -n "$summary" ] || { echo "lv2_validate printed no summary"; echo "$report"; exit 1; }
echo "$summary"

known='^error: (Property <[^>]*:Program> has no label|Use of undefined property|Subject not in domain <http://lv2plug.in/ns/lv2core#Port>|Subject not in domain <http://usefulinc.com/ns/doap#Project>|Object not in range <http://lv2plug.in/ns/lv2core#(ExtensionData|Feature)>)$'
unexpected="$(grep -E '^error:' <<<"$report" | grep -v -E "$known" || true)"
if [ -n "$unexpected" ]; then
    echo "lv2_validate found errors beyond JUCE's known ones:"
    echo "$unexpected"
    exit 1
fi
undefined_other="$(grep -A2 -E '^error: Use of undefined property' <<<"$report" | grep -E '^\s+https?://' | grep -v -E ':Program$' | grep -v -E "^\s+$uri(:preset[0-9]+)?$" || true)"
if [ -n "$undefined_other" ]; then
    echo "undefined properties besides the program key:"
    echo "$undefined_other"
    exit 1
fi
echo "LV2 bundle OK"
