#!/usr/bin/env bash
# Checks the built LV2 bundle with the LV2 reference tools: lv2info must find the plug-in by its URI
# in a standard folder with its presets, class, maintainer address, side-chain ports and units, and
# lv2_validate must find no error (its exit code says nothing, so its summary line is read).
set -euo pipefail
bundle="$1"
uri="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# lv2_validate cannot take paths with spaces, and lilv looks plug-ins up in the standard folders.
mkdir -p "$work/home/.lv2"
cp -R "$bundle" "$work/home/.lv2/veska.lv2"

# The system's LV2 specifications come along: hosts read class labels and units from them.
info="$(HOME="$work/home" LV2_PATH="$work/home/.lv2:/usr/lib/lv2" lv2info "$uri")"
grep -q "Name: *VESKA Vocoder" <<<"$info" || { echo "lv2info did not find VESKA Vocoder at $uri"; echo "$info"; exit 1; }
presets=$(sed -n '/Presets:/,$p' <<<"$info" | grep -c -E '^\s+\S' || true)
[ "$presets" -ge 11 ] || { echo "lv2info lists $presets presets, expected 11"; exit 1; }

# Four audio inputs (main and side chain), two outputs, MIDI in, state out.
for symbol in audio_in_1 audio_in_2 audio_in_3 audio_in_4 audio_out_1 audio_out_2 in out; do
    grep -q -E "Symbol: +$symbol\$" <<<"$info" || { echo "lv2info shows no port $symbol"; exit 1; }
done

fail() { echo "$1"; exit 1; }

# Hosts list the plug-in under its class; doap:Project alone showed as "Prijekt" (doap's German label).
grep -q -E '^\s+Class: +Spectral Plugin$' <<<"$info" || fail "lv2info shows $(grep -E 'Class:' <<<"$info" | head -n 1), expected Spectral Plugin"
grep -q -E '^\s+Author Email: +mailto:support@veska\.audio$' <<<"$info" || fail "lv2info shows $(grep -E 'Author Email:' <<<"$info"), expected mailto:support@veska.audio"

# Port blocks of lv2info: "Port N:" and its indented lines up to the next one.
port_block() {
    awk -v symbol="$1" '
        /^\tPort [0-9]+:$/ { if (found) exit; block = ""; inport = 1 }
        inport { block = block $0 "\n" }
        inport && $0 ~ "Symbol: +" symbol "$" { found = 1 }
        END { if (found) printf "%s", block }
    ' <<<"$info"
}
# The two side-chain inputs say so and sit in the "Sidechain" group, a side chain of the main input;
# the main inputs do not.
for symbol in audio_in_3 audio_in_4; do
    grep -q 'http://lv2plug.in/ns/lv2core#isSideChain' <<<"$(port_block "$symbol")" || fail "port $symbol is not marked lv2:isSideChain"
done
for symbol in audio_in_1 audio_in_2; do
    ! grep -q 'isSideChain' <<<"$(port_block "$symbol")" || fail "main input $symbol is marked as a side chain"
done

# The rest is read as triples (sordi parses each file as a host does) and matched statement by
# statement, so the prefixes and layout of the files do not matter.
bundle_dir="$work/home/.lv2/veska.lv2"
triples() { sordi "file://$bundle_dir/$1" 2>/dev/null; }
all="$(for f in "$bundle_dir"/*.ttl; do sordi "file://$f" 2>/dev/null; done)"
lv2='http://lv2plug.in/ns/lv2core#'
pg='http://lv2plug.in/ns/ext/port-groups#'
has() { grep -q -F -- "$1" <<<"$all"; }

has "<$uri:input_group_2> <${lv2}name> \"Sidechain\"" || fail "no input group named Sidechain"
has "<$uri:input_group_2> <${pg}sideChainOf> <$uri:input_group_1>" || fail "the Sidechain group is not a side chain of the main input group"

# Every parameter with a unit carries it, as a user reads the value.
units='http://lv2plug.in/ns/extensions/units#'
while read -r parameter unit; do
    has "<$uri:$parameter> <${units}unit> <${units}$unit>" || fail "parameter $parameter has no unit $unit"
done <<'UNITS'
note midiNote
formant semitone12TET
wave pc
noise pc
ensemble pc
attack ms
release ms
sibilance pc
resonance pc
mix pc
width pc
output db
UNITS
# Choices and toggles have no unit: their scale points name the values.
for parameter in source chord bands octave snap hold gain_match compare; do
    ! has "<$uri:$parameter> <${units}unit>" || fail "choice or toggle $parameter carries a unit"
done

# Factory presets: the manifest names each one with its label and the file that holds it, and holds
# no preset state itself; presets.ttl holds the state of all eleven.
pset='http://lv2plug.in/ns/ext/presets#'
state='http://lv2plug.in/ns/ext/state#'
manifest="$(triples manifest.ttl)"
preset_file="$(triples presets.ttl)"
[ -n "$preset_file" ] || fail "the bundle has no presets.ttl"
for i in $(seq 1 11); do
    preset="<$uri:preset$i>"
    grep -q -F "$preset <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <${pset}Preset>" <<<"$manifest" || fail "manifest does not list preset $i"
    grep -q -F "$preset <http://www.w3.org/2000/01/rdf-schema#seeAlso> <file://$bundle_dir/presets.ttl>" <<<"$manifest" || fail "manifest does not send preset $i to presets.ttl"
    ! grep -q -F "$preset <${state}state>" <<<"$manifest" || fail "manifest holds the state of preset $i"
    grep -q -F "$preset <${state}state>" <<<"$preset_file" || fail "presets.ttl holds no state for preset $i"
    # Ardour 7.3 files a preset without a comment as a user preset.
    grep -q -F "$preset <http://www.w3.org/2000/01/rdf-schema#comment>" <<<"$all" || fail "preset $i has no rdfs:comment"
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
