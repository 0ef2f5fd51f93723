#!/usr/bin/env bash
# The private apt state of scripts/test-windows.sh (scripts/debian-sources.sh).
#   tests/support/debian-sources_test.sh local     the source lists it makes from each layout of
#                                                  /etc/apt, byte for byte, and its line on a
#                                                  version missing from a local archive
#   tests/support/debian-sources_test.sh archive   on a one-line sources.list as a standard Debian
#                                                  12 install has, inside a private mount
#                                                  namespace: the private apt-get update and
#                                                  apt-get source --print-uris of the installed
#                                                  versions succeed, and the host's /var/cache/apt
#                                                  stays as it was
# The second needs root and Debian's archive; it follows the rule of every namespace test
# (tests/support/in-lab.sh): without root it is skipped (exit code 77) unless CI is "true".
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=scripts/debian-sources.sh
source "$root/scripts/debian-sources.sh"
tmp=$(mktemp -d /tmp/vx-debian-sources.XXXXXX)
# apt downloads as its own user _apt where it may.
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each layout writes its /etc/apt into $etc and what private_sources must make into $want.
layout_one_line() {
    cat >"$etc/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main
EOF
    cat >"$want/deb-src.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
deb-src http://deb.debian.org/debian bookworm-updates main
EOF
}
# As the installer writes it: the CD-ROM line commented out, deb-src beside each deb.
layout_one_line_with_deb_src() {
    cat >"$etc/sources.list" <<'EOF'
#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 NETINST with firmware 20240210-11:27]/ bookworm contrib main non-free-firmware

deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware
deb-src  http://deb.debian.org/debian/  bookworm-updates main non-free-firmware
EOF
    cat >"$want/deb-src.list" <<'EOF'
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://security.debian.org/debian-security bookworm-security main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm-updates main non-free-firmware
EOF
}
# As container images have it, with a comment inside an entry; and entries that apt skips.
layout_deb822() {
    mkdir -p "$etc/sources.list.d"
    cat >"$etc/sources.list.d/debian.sources" <<'EOF'
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg


types: deb deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
Enabled: no
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
EOF
    printf 'Types: deb\nURIs: http://ignored.example/\nSuites: x\nComponents: y\n' \
        >"$etc/sources.list.d/ignored.sources.disabled"
    cat >"$want/deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
}
# sources.list, .list and .sources files together, read in apt's order; the same entry in two
# files is written once; a CD-ROM and a flat repository are left out.
layout_both() {
    mkdir -p "$etc/sources.list.d"
    cat >"$etc/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/ bookworm main
EOF
    echo 'deb [trusted=yes] file:/srv/local-debs ./' >"$etc/sources.list.d/b-local.list"
    echo 'deb-src http://deb.debian.org/debian bookworm main' >"$etc/sources.list.d/a-src.list"
    echo 'deb http://ignored.example/debian bookworm main' >"$etc/sources.list.d/bad name.list"
    printf 'Types: deb\nURIs: https://repo.example.com/apt\nSuites: stable\nComponents: main\n' \
        >"$etc/sources.list.d/z-vendor.sources"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\n\n%s\n' \
        'Types: deb
URIs: cdrom:[Debian_12_DVD]/
Suites: bookworm
Components: main' >"$etc/sources.list.d/security.sources"
    cat >"$want/deb-src.list" <<'EOF'
deb-src http://deb.debian.org/debian bookworm main
EOF
    cat >"$want/deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main

Types: deb-src
URIs: https://repo.example.com/apt
Suites: stable
Components: main
EOF
}
# A local mirror whose key is named in the entry, in both forms; a key given inline keeps its
# continuation lines.
layout_mirror_signed_by() {
    mkdir -p "$etc/sources.list.d"
    cat >"$etc/sources.list" <<'EOF'
deb [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] http://mirror.example.net/debian bookworm main contrib
EOF
    cat >"$etc/sources.list.d/mirror.sources" <<'EOF'
Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZZZZZRYJKwYBBAHaRw8BAQdA
 -----END PGP PUBLIC KEY BLOCK-----
EOF
    cat >"$want/deb-src.list" <<'EOF'
deb-src [arch=amd64 signed-by=/usr/share/keyrings/mirror.gpg] http://mirror.example.net/debian bookworm main contrib
EOF
    cat >"$want/deb-src.sources" <<'EOF'
Types: deb-src
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZZZZZRYJKwYBBAHaRw8BAQdA
 -----END PGP PUBLIC KEY BLOCK-----
EOF
}
# Nothing apt would fetch from: no list at all, and a list of comments and disabled entries.
layout_none() {
    :
}
layout_none_enabled() {
    mkdir -p "$etc/sources.list.d"
    echo '# deb http://deb.debian.org/debian bookworm main' >"$etc/sources.list"
    printf 'Types: deb\nEnabled: false\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n' \
        >"$etc/sources.list.d/debian.sources"
}

lists() {
    local layout etc want out message
    for layout in one_line one_line_with_deb_src deb822 both mirror_signed_by none none_enabled; do
        etc=$tmp/$layout/etc want=$tmp/$layout/want out=$tmp/$layout/out
        mkdir -p "$etc" "$want"
        "layout_$layout"
        if [ -z "$(ls -A "$want")" ]; then
            if message=$(private_sources "$etc" "$out" 2>&1); then
                fail "$layout: made a list from no entry"
            elif [ "$message" != "no enabled entry in $etc/sources.list or $etc/sources.list.d to take Debian's archive from" ]; then
                fail "$layout: message: $message"
            fi
            [ -z "$(ls -A "$out" 2>/dev/null)" ] || fail "$layout: files made: $(ls -A "$out")"
            continue
        fi
        # Left from an earlier run: replaced, not added to.
        mkdir -p "$out" && echo 'deb-src http://stale.example/ x y' >"$out/debian-src.list"
        private_sources "$etc" "$out" || { fail "$layout: private_sources failed"; continue; }
        diff -r "$want" "$out" >"$tmp/diff" || { fail "$layout: the list differs (want, made):"; cat "$tmp/diff"; }
    done
}

# check_source against a local archive (a flat one: its deb-src entry is kept as it is) whose
# source index holds boost1.74 in two versions and no libjsoncpp.
versions() {
    local repo=$tmp/repo etc=$tmp/versions/etc state=$tmp/versions/state
    mkdir -p "$repo" "$etc"
    local version
    for version in 1.74.0+ds1-9 1.74.0+ds1-21; do
        printf 'Package: boost1.74\nBinary: libboost-program-options1.74-dev\nVersion: %s\n' "$version"
        printf 'Maintainer: Test <test@example.org>\nArchitecture: any\nFormat: 3.0 (quilt)\nDirectory: pool\n'
        printf 'Files:\n d41d8cd98f00b204e9800998ecf8427e 0 boost1.74_%s.dsc\n\n' "$version"
    done >"$repo/Sources"
    printf 'Origin: Test\nSuite: test\nSHA256:\n %s %s Sources\n' \
        "$(sha256sum <"$repo/Sources" | cut -d' ' -f1)" "$(stat -c %s "$repo/Sources")" >"$repo/Release"
    echo "deb-src [trusted=yes] file:$repo ./" >"$etc/sources.list"
    if ! { private_apt "$state" "$etc" && apt-get -c "$state/apt.conf" update -qq; } >"$tmp/update.log" 2>&1; then
        fail "the update from the local archive"
        cat "$tmp/update.log"
        return
    fi
    local package=libboost-program-options1.74-dev source want got
    while IFS='|' read -r source want; do
        got=$(check_source "$state" "$source" "$package" 2>&1) && got="ok"
        [ "$got" = "$want" ] || fail "$source: want: $want"$'\n'"  got: $got"
    done <<EOF
boost1.74_1.74.0+ds1-21|ok
boost1.74_1.74.0+ds1-9|ok
boost1.74_1.74.0+ds1-20|the installed $package is 1.74.0+ds1-20, the archive's source boost1.74 is 1.74.0+ds1-21: bring the host to it with: apt-get update && apt-get install --only-upgrade $package
boost1.74_1.74.0+ds1-21+b1~local|the installed $package is 1.74.0+ds1-21+b1~local, newer than the archive's source boost1.74 1.74.0+ds1-21: add the archive that 1.74.0+ds1-21+b1~local comes from to apt's sources
libjsoncpp_1.9.5-4|the installed $package is 1.9.5-4; no archive in apt's sources has the source package libjsoncpp
EOF
}

# The host's and the test's apt, in a private mount namespace whose /etc/apt is a one-line
# sources.list, Debian's keyrings as the package ships them and this machine's apt settings (a
# proxy, say), plus caches kept as apt keeps them by default and update hooks that leave a mark.
apt_run() {
    if ! unshare --mount true 2>/dev/null; then
        if [ "${CI:-}" = true ]; then
            echo "no mount namespace can be made here (root needed), and CI=true"
            exit 1
        fi
        echo "skipped: no mount namespace can be made here (root needed)"
        exit 77
    fi
    local etc=$tmp/etc
    mkdir -p "$etc/apt.conf.d" "$etc/sources.list.d" "$etc/trusted.gpg.d" "$etc/preferences.d"
    cat >"$etc/sources.list" <<'EOF'
deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian-security bookworm-security main
deb http://deb.debian.org/debian bookworm-updates main
EOF
    local keys
    keys=$(dpkg -L debian-archive-keyring | grep '^/etc/apt/trusted.gpg.d/.')
    # shellcheck disable=SC2086 # one path a line, no spaces
    cp $keys "$etc/trusted.gpg.d/"
    cp /etc/apt/apt.conf.d/* "$etc/apt.conf.d/" 2>/dev/null || true
    cat >"$etc/apt.conf.d/zz-debian-sources-test" <<EOF
Dir::Cache::pkgcache "pkgcache.bin";
Dir::Cache::srcpkgcache "srcpkgcache.bin";
APT::Update::Pre-Invoke { "touch $tmp/hook-ran"; };
APT::Update::Post-Invoke { "touch $tmp/hook-ran"; };
APT::Update::Post-Invoke-Success { "touch $tmp/hook-ran"; };
EOF
    local before after
    before=$(cd /var/cache/apt && find . -type f -print0 | sort -z | xargs -0r sha256sum)
    mkdir -p "$tmp/download"
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private bash -c '
        set -euo pipefail
        mount --bind "$1" /etc/apt
        source "$2/scripts/debian-sources.sh"
        state=$3/state
        eval "$(apt-config shell etc Dir::Etc/d)"
        private_apt "$state" "$etc"
        echo "private list:"; cat "$state"/sources.list.d/*
        apt-get -c "$state/apt.conf" update -qq
        for package in libboost-program-options1.74-dev libjsoncpp-dev; do
            source=$(installed_source "$package")
            check_source "$state" "$source" "$package"
            uris=$(cd "$3/download" && apt-get -c "$state/apt.conf" source --print-uris -qq "${source%%_*}=${source#*_}")
            echo "$uris"
            # Debian names the files NAME_VERSION without the epoch.
            file=${source%%_*}_${source#*_}
            file=${file/_*:/_}
            grep -qE "^.http://deb.debian.org/debian/pool/main/.* ${file//+/\\+}\.dsc " <<<"$uris" ||
                { echo "no .dsc of $source among the URIs"; exit 1; }
            grep -qE "^.http://deb.debian.org/debian/pool/main/.* ${source%%_*}_[^ ]*\.orig\.tar\." <<<"$uris" ||
                { echo "no orig tarball of $source among the URIs"; exit 1; }
        done
        [ -s "$state/cache/srcpkgcache.bin" ] || { echo "no source cache in the private state"; exit 1; }
    ' debian-sources "$etc" "$root" "$tmp" || fail "the private apt on a one-line sources.list"
    after=$(cd /var/cache/apt && find . -type f -print0 | sort -z | xargs -0r sha256sum)
    if [ "$before" != "$after" ]; then
        fail "/var/cache/apt changed:"
        diff <(echo "$before") <(echo "$after") || true
    fi
    [ ! -e "$tmp/hook-ran" ] || fail "apt ran the host's update hooks"
    [ -z "$(ls -A "$tmp/download")" ] || fail "apt-get source --print-uris downloaded: $(ls -A "$tmp/download")"
}

case ${1:-} in
    local) lists; versions ;;
    archive) apt_run ;;
    *) echo "usage: $0 local|archive" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "passed"
