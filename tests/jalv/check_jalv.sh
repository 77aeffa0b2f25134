#!/usr/bin/env bash
# jalv runs the built LV2 plug-in on a dummy JACK server of this check's own. Controls are set as a
# user would: the "output" parameter on jalv's command line, the "Sidechain Classic" preset and the
# "enabled" port on its standard input. veska_jack_loop plays a voice and a saw carrier into the
# plug-in's main and side-chain inputs and records its output, which must match veska-render's
# rendering of the same files with the same settings; switched off, the plug-in must pass the voice.
#
#   check_jalv.sh BUNDLE_DIR URI VESKA_JACK_LOOP VESKA_RENDER
set -euo pipefail
bundle="$1"
uri="$2"
loop="$3"
render="$4"

tolerance=1e-4 # the same float processing on both sides; only block boundaries differ
attempts=3     # an xrun on a loaded machine spoils a recording, not the plug-in

work="$(mktemp -d)"
server="veska-jalv-$$"
host="veska-jalv-host-$$"
jackd_pid=""
jalv_pid=""

stop() {
    local pid="$1"
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
}

cleanup() {
    exec 3>&- 2>/dev/null || true
    stop "$jalv_pid"
    stop "$jackd_pid"
    if [ -n "${VESKA_KEEP_JALV_WORK:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# jalv finds the bundle through LV2_PATH only; the user's own plug-in folders stay out of it.
mkdir -p "$work/lv2"
cp -R "$bundle" "$work/lv2/"
export LV2_PATH="$work/lv2"

"$loop" signals "$work"
"$render" "$work/voice.wav" -o "$work/reference.wav" --preset "Sidechain Classic" --set output=-6 \
    --sidechain "$work/carrier.wav" --format float --tail 0.5 --block 1024 --quiet

start_server() {
    # A long client timeout: a busy machine makes a cycle late, which must not throw a client out.
    jackd -n "$server" --no-realtime -t 20000 -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 200); do
        if jack_lsp -s "$server" >/dev/null 2>&1; then
            return 0
        fi
        kill -0 "$jackd_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "jackd did not start:"
    cat "$work/jackd.log"
    return 1
}

start_jalv() {
    rm -f "$work/jalv.in"
    mkfifo "$work/jalv.in"
    # jalv's console passes parameter (patch property) changes to the plug-in only with -s, which
    # here shows no window; its standard input reaches control ports and presets.
    env -u DISPLAY jalv -x -s -n "$host" -c vocoder_output=-6 "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$work/jalv.in"
    for _ in $(seq 300); do
        if jack_lsp -s "$server" 2>/dev/null | grep -q "^$host:audio_out_2$"; then
            # The preset and the port travel through jalv's standard input.
            echo "preset $uri:preset11" >&3
            echo "enabled = 1" >&3
            sleep 1
            return 0
        fi
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "jalv did not load the plug-in:"
    cat "$work/jalv.log"
    return 1
}

for attempt in $(seq "$attempts"); do
    start_server
    start_jalv
    set +e
    "$loop" play "$server" "$host" "$work"
    played=$?
    if [ "$played" -eq 0 ]; then
        mv "$work/recorded.wav" "$work/vocoded.wav"
        # Switched off through its "enabled" port, the plug-in passes its main input through.
        echo "enabled = 0" >&3
        sleep 1
        "$loop" play "$server" "$host" "$work"
        played=$?
    fi
    set -e
    exec 3>&-
    stop "$jalv_pid"; jalv_pid=""
    stop "$jackd_pid"; jackd_pid=""
    if [ "$played" -eq 0 ]; then
        "$loop" compare "$work/vocoded.wav" "$work/reference.wav" "$tolerance"
        "$loop" compare "$work/recorded.wav" "$work/voice.wav" "$tolerance"
        exit 0
    fi
    if [ "$played" -ne 3 ]; then
        echo "jalv log:"
        cat "$work/jalv.log"
        exit 1
    fi
    echo "attempt $attempt had an xrun; trying again"
done
echo "every attempt had an xrun"
exit 1
