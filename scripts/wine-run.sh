#!/usr/bin/env bash
# Runs a Windows test program under Wine (Debian package wine64) and passes its exit code on:
#   scripts/wine-run.sh PROGRAM.exe [ARG...]
#
# Network: started inside a named network namespace (a lab's, made by lab/lab.sh with `ip netns
# add`), the program uses that namespace's network; started anywhere else, this machine's own
# namespace above all, it runs in a fresh one that has only loopback.
#
# Each run has a Wine prefix of its own, hard-linked (its registry files copied) from a template
# prefix that the first run makes (several seconds) under $VX_WINE_HOME (default
# ~/.cache/vantorix-wine). Wine opens the program's sockets and lists the interfaces in its server
# process, so the server must start in the program's namespace: a prefix of its own gives each run
# a server of its own. Every Wine process of a run lives in a process namespace of the run, so
# none outlives it.
set -u

wine=${VX_WINE:-/usr/lib/wine/wine64}
wineserver=${VX_WINESERVER:-/usr/lib/wine/wineserver64}
home=${VX_WINE_HOME:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-wine}

say() { echo "wine-run.sh: $*" >&2; }
[ $# -ge 1 ] || { say "usage: scripts/wine-run.sh PROGRAM.exe [ARG...]"; exit 2; }
[ -x "$wine" ] || { say "no Wine at $wine (Debian package wine64)"; exit 2; }

export WINEDEBUG=-all
# No Mono or Gecko installer: console test programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# Inside the run's namespaces: the Wine session itself. When it ends, the kernel ends every
# process left in the namespace, a Wine service still starting up included.
if [ "${1:-}" = "--in-namespace" ]; then
    shift
    prefix=$1
    shift
    ip link set lo up 2>/dev/null
    WINEPREFIX=$prefix "$wine" "$@"
    status=$?
    # A new prefix is complete only once Wine has ended by itself; a test run is simply ended.
    if [ -n "${VX_WINE_SETTLE:-}" ]; then
        WINEPREFIX=$prefix "$wineserver" -w
    else
        WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    fi
    exit $status
fi

# A new process namespace always; a new network namespace unless already in a named one.
namespaces=(--pid --fork --kill-child)
[ -n "$(ip netns identify 2>/dev/null)" ] || namespaces+=(--net)
[ "$(id -u)" -eq 0 ] || namespaces+=(--map-root-user)

mkdir -p "$home" || { say "cannot create $home"; exit 2; }
# Bumped whenever templates are made or used differently, so that no older one is used, nor shared
# with an older runner.
readonly template_layout=3
version=$("$wine" --version 2>/dev/null | tr -cs 'a-zA-Z0-9.' -)
template="$home/template-$template_layout-${version%-}"

# Wine keeps a folder per server under /tmp, named after the prefix's device and inode; a server
# that was ended leaves it behind.
remove_server_folder() {
    local folder
    folder="${TMPDIR:-/tmp}/$(cat "$1/wineserver" 2>/dev/null)/$(stat -c 'server-%d-%i' "$1" |
        awk -F- '{ printf "%s-%x-%x", $1, $2, $3 }')"
    case $folder in */wine-*/server-*) rm -rf "$folder" ;; esac
}

# A prefix is usable once its registry holds the network driver's service: GetAdaptersAddresses
# fails without it. A start that was cut short leaves a registry without it.
complete() { grep -q 'Services\\\\nsiproxy\]' "$1/system.reg" 2>/dev/null; }

# One run makes the template; the others wait for it.
if ! complete "$template"; then
    exec 9>"$home/lock"
    flock 9
    for attempt in 1 2 3; do
        complete "$template" && break
        rm -rf "$template"
        fresh=$(mktemp -d "$home/new.XXXXXX") || { say "cannot create a prefix in $home"; exit 2; }
        VX_WINE_SETTLE=1 unshare "${namespaces[@]}" "$0" --in-namespace "$fresh" wineboot --init >/dev/null 2>&1
        remove_server_folder "$fresh"
        if complete "$fresh"; then
            mv "$fresh" "$template"
        else
            say "Wine's prefix came out incomplete (attempt $attempt)"
            rm -rf "$fresh"
        fi
    done
    complete "$template" || { say "Wine could not create a prefix"; exit 2; }
    exec 9>&-
fi

prefix=$(mktemp -d "$home/run.XXXXXX") || { say "cannot create a prefix in $home"; exit 2; }
session=""
cleanup() {
    local status=$?
    [ -z "$session" ] || { kill "$session" 2>/dev/null; wait "$session" 2>/dev/null; }
    remove_server_folder "$prefix"
    rm -rf "$prefix"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Links to the template, except the registry files: Wine writes a file that has several links in
# place, which would change the template under every other run.
{ cp -al "$template/." "$prefix/" && cp --remove-destination "$template"/*.reg "$prefix/"; } ||
    { say "cannot copy the template prefix"; exit 2; }

unshare "${namespaces[@]}" "$0" --in-namespace "$prefix" "$@" &
session=$!
wait "$session"
status=$?
session=""
exit $status
