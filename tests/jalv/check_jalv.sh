#!/usr/bin/env bash
# jalv runs the built LV2 plug-in on a dummy JACK server of this check's own. Controls are set as a
# user would: the "output" parameter on jalv's command line, the "Sidechain Classic" preset and the
# "enabled" port on its standard input. veska_jack_loop plays a voice and a saw carrier into the
# plug-in's main and side-chain inputs and records its output, which must match veska-render's
# rendering of the same files with the same settings; switched off, the plug-in must pass the voice.
#
#   check_jalv.sh BUNDLE_DIR URI VESKA_JACK_LOOP VESKA_RENDER
set -euo pipefail

# Every JACK server and client of a user shares what lies in /dev/shm, the metadata database among
# it: a Berkeley DB whose lock, held by a JACK program that was killed, stays held, and from then on
# every JACK server of that user waits on it for good, whoever started it. Where it may make a mount
# namespace, the check runs in one of its own with a /dev/shm of its own, shared with no other run.
if [ -z "${VESKA_JALV_OWN_SHM:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private env VESKA_JALV_OWN_SHM=1 bash -c \
        'mount -t tmpfs -o size=2g,mode=1777 tmpfs /dev/shm || echo "sharing /dev/shm: no tmpfs of its own"
         exec bash "$0" "$@"' "$0" "$@"
fi
bundle="$1"
uri="$2"
loop="$3"
render="$4"

tolerance=1e-4 # the same float processing on both sides; only block boundaries differ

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

# The server's ports: status 0, 1 while it cannot be reached, 2 once it is stuck. A JACK client waits
# for its server's answer without a limit of its own; a server that gives none in a minute is stuck,
# and the check says so rather than wait for good.
ports() {
    local answer=0
    timeout 60 jack_lsp -s "$server" 2>/dev/null || answer=$?
    if [ "$answer" -eq 124 ]; then
        echo "jackd did not answer jack_lsp within 60 s:"
        cat "$work/jackd.log"
        return 2
    fi
    [ "$answer" -eq 0 ] || return 1
}

# The recordings run with the server freewheeling (see veska_jack_loop), so no deadline is involved;
# the long client timeout keeps a busy machine's slow cycles outside freewheeling from throwing a
# client out. Each wait below polls for its condition; the counts only end a stuck run.
start_server() {
    jackd -n "$server" --no-realtime -t 20000 -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
    jackd_pid=$!
    for _ in $(seq 1200); do
        local listing answer=0
        listing="$(ports)" || answer=$?
        [ "$answer" -ne 0 ] || return 0
        [ "$answer" -ne 2 ] || { echo "$listing"; return 1; }
        kill -0 "$jackd_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "jackd did not start:"
    cat "$work/jackd.log"
    return 1
}

# jalv's console prints its "> " prompt before it reads each line, so after n commands it has
# carried them all out (a preset fully restored, a port value set) once n + 1 prompts are out.
# stdbuf makes jalv write them at once rather than when its output buffer fills.
commands_sent=0
send() {
    echo "$1" >&3
    commands_sent=$((commands_sent + 1))
    for _ in $(seq 1200); do
        if [ "$(grep -o '> ' "$work/jalv.log" | wc -l)" -gt "$commands_sent" ]; then
            return 0
        fi
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "jalv did not carry out \"$1\":"
    cat "$work/jalv.log"
    return 1
}

start_jalv() {
    rm -f "$work/jalv.in"
    mkfifo "$work/jalv.in"
    # jalv's console passes parameter (patch property) changes to the plug-in only with -s, which
    # here shows no window; its standard input reaches control ports and presets.
    env -u DISPLAY stdbuf -o0 jalv -x -s -n "$host" -c vocoder_output=-6 "$uri" <"$work/jalv.in" \
        >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    exec 3>"$work/jalv.in"
    for _ in $(seq 1200); do
        local listing answer=0
        listing="$(ports)" || answer=$?
        [ "$answer" -ne 2 ] || { echo "$listing"; return 1; }
        if grep -q "^$host:audio_out_2$" <<<"$listing"; then
            # The preset and the port travel through jalv's standard input. A user lists the
            # presets before choosing one; the listing is also what makes jalv read presets.ttl,
            # where the factory presets' state lives ("preset" alone finds only the manifest).
            send "presets"
            send "preset $uri:preset11"
            send "enabled = 1"
            return 0
        fi
        kill -0 "$jalv_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "jalv did not load the plug-in:"
    cat "$work/jalv.log"
    return 1
}

start_server
start_jalv
set +e
"$loop" play "$server" "$host" "$work"
played=$?
if [ "$played" -eq 0 ]; then
    mv "$work/recorded.wav" "$work/vocoded.wav"
    # Switched off through its "enabled" port, the plug-in passes its main input through.
    send "enabled = 0" && "$loop" play "$server" "$host" "$work"
    played=$?
fi
set -e
exec 3>&-
stop "$jalv_pid"; jalv_pid=""
stop "$jackd_pid"; jackd_pid=""
if [ "$played" -ne 0 ]; then
    echo "jalv log:"
    cat "$work/jalv.log"
    exit 1
fi
"$loop" compare "$work/vocoded.wav" "$work/reference.wav" "$tolerance"
"$loop" compare "$work/recorded.wav" "$work/voice.wav" "$tolerance"
