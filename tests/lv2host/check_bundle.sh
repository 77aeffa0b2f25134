#!/usr/bin/env bash
# Checks the built LV2 bundle with the LV2 reference tools: lv2info must find the plug-in by its URI
# in a standard folder with its presets, and lv2_validate must find no error (its exit code says
# nothing, so its summary line is read).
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

# Four audio inputs (main and side chain), two outputs, MIDI in, state out.
for symbol in audio_in_1 audio_in_2 audio_in_3 audio_in_4 audio_out_1 audio_out_2 in out; do
    grep -q -E "Symbol: +$symbol\$" <<<"$info" || { echo "lv2info shows no port $symbol"; exit 1; }
done

report="$(lv2_validate "$work"/home/.lv2/veska.lv2/*.ttl 2>&1 || true)"
summary="$(grep -E '^Found [0-9]+ errors' <<<"$report" || true)"
[ -n "$summary" ] || { echo "lv2_validate printed no summary"; echo "$report"; exit 1; }
echo "$summary"

case "$summary" in
    "Found 0 errors"*) ;;
    *) echo "lv2_validate found errors:"; grep -A4 -E '^error:' <<<"$report" | head -n 60; exit 1 ;;
esac
echo "LV2 bundle OK"
