#!/usr/bin/env bash
# Runs a Windows test program under Wine (Debian package wine64) and passes its exit code on:
#   scripts/wine-run.sh PROGRAM.exe [ARG...]
#
# Network: started in this machine's own network namespace, the program runs in a fresh one that
# has only loopback; started inside a lab's namespace (lab/lab.sh), it uses that lab's network.
#
# Each run has a Wine prefix of its own, hard-linked from a template prefix that the first run
# makes (several seconds) under $VX_WINE_HOME (default ~/.cache/vantorix-wine). Wine opens the
# program's sockets and lists the interfaces in its server process, so the server must start in
# the program's namespace: a prefix of its own gives each run a server of its own.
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

# Never this machine's own network: move into a new namespace first.
if [ -z "${VX_WINE_ISOLATED:-}" ] &&
    { [ ! -r /proc/1/ns/net ] || [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; }; then
    isolate=(unshare --net)
    [ "$(id -u)" -eq 0 ] || isolate=(unshare --map-root-user --net)
    VX_WINE_ISOLATED=1 exec "${isolate[@]}" "$0" "$@" ||
        { say "cannot create a network namespace"; exit 2; }
fi
[ -z "${VX_WINE_ISOLATED:-}" ] || ip link set lo up 2>/dev/null

mkdir -p "$home" || { say "cannot create $home"; exit 2; }
template="$home/template-$("$wine" --version 2>/dev/null | tr -c 'a-zA-Z0-9.\n-' _)"

# One run makes the template; the others wait for it.
if [ ! -d "$template" ]; then
    exec 9>"$home/lock"
    flock 9
    if [ ! -d "$template" ]; then
        fresh=$(mktemp -d "$home/new.XXXXXX") || { say "cannot create a prefix in $home"; exit 2; }
        WINEPREFIX=$fresh "$wine" wineboot --init >/dev/null 2>&1
        WINEPREFIX=$fresh "$wineserver" -w
        if [ ! -f "$fresh/system.reg" ]; then
            rm -rf "$fresh"
            say "Wine could not create a prefix"
            exit 2
        fi
        mv "$fresh" "$template"
    fi
    exec 9>&-
fi

prefix=$(mktemp -d "$home/run.XXXXXX") || { say "cannot create a prefix in $home"; exit 2; }
# Ends the run's Wine processes (its server above all) before the prefix goes.
cleanup() {
    local status=$?
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
    WINEPREFIX=$prefix "$wineserver" -w 2>/dev/null
    rm -rf "$prefix"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Wine replaces the registry files rather than writing into them, so links are safe to share.
cp -al "$template/." "$prefix/" || { say "cannot copy the template prefix"; exit 2; }

WINEPREFIX=$prefix "$wine" "$@"
