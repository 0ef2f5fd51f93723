#!/usr/bin/env bash
# The Windows program and its tests: cross-compiles every library, their tests and the program
# build-windows/vantorix-common.exe for x86-64 Windows with mingw-w64, and runs the tests under
# Wine (scripts/wine-run.sh), those that open sockets inside labs (lab/lab.sh); among them the
# program end to end, compared with the Linux program in the same labs. Needs root, like the lab.
#
# Debian ships no Windows build of Boost.Program_options, Boost.Regex or jsoncpp: they are built
# here from Debian's own source packages, the versions the Linux build uses, and kept with the
# downloads in a cache outside the work tree ($VX_WINDOWS_DEPS, by default
# ~/.cache/vantorix-windows-deps).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64-posix googletest wine64 xz-utils

jobs=$(nproc)
cache=${VX_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/vantorix-windows-deps}

say() { echo "test-windows.sh: $*" >&2; }
# shellcheck source=scripts/debian-sources.sh
source scripts/debian-sources.sh

# Fetches (once) Debian's sources of the libraries, builds them with cmake/windows-libraries and
# the project's toolchain file, and prints the folder that holds the result. Every step works in a
# folder NAME.partial that is renamed to NAME only when the step is complete, so an interrupted
# download, unpacking or build is simply done again.
windows_libraries() {
    mkdir -p "$cache"
    exec 8>"$cache/lock"
    flock 8
    rm -rf "$cache"/*.partial

    # The source packages, in the versions, of the very libraries the Linux build links.
    local boost_package=libboost-program-options1.74-dev jsoncpp_package=libjsoncpp-dev boost jsoncpp
    boost=$(installed_source "$boost_package")
    jsoncpp=$(installed_source "$jsoncpp_package")
    local key
    key=$({ echo "$boost $jsoncpp"; x86_64-w64-mingw32-g++-posix --version
            cat cmake/windows-libraries/CMakeLists.txt cmake/mingw-w64-x86_64.cmake; } | sha256sum | cut -c1-16)
    local libraries="$cache/libraries-$key"
    if [ -d "$libraries" ]; then
        echo "$libraries"
        return
    fi

    local updated="" source package etc why
    for source in "$boost" "$jsoncpp"; do
        [ ! -d "$cache/$source" ] || continue
        package=$boost_package
        [ "$source" = "$boost" ] || package=$jsoncpp_package
        if [ -z "$updated" ]; then
            # A private deb-src list for the archives apt already uses, and apt's own state apart
            # from the host's; apt checks every file it fetches against the signed source index.
            eval "$(apt-config shell etc Dir::Etc/d)"
            why=$(private_apt "$cache/apt" "$etc" 2>&1) || { say "$why"; return 1; }
            say "apt-get update (the source index)"
            apt-get -c "$cache/apt/apt.conf" update -qq >&2 ||
                say "apt-get update failed for some repository (above); going on with the index it has"
            updated=1
        fi
        why=$(check_source "$cache/apt" "$source" "$package" 2>&1) || { say "$why"; return 1; }
        say "fetching $source"
        mkdir -p "$cache/$source.partial/src"
        (cd "$cache/$source.partial" &&
            apt-get -c "$cache/apt/apt.conf" source --download-only -qq "${source%%_*}=${source#*_}" >&2)
        # Only what is compiled: Boost's orig tarball holds all of Boost (60 MB packed).
        local compiled=('*/include/json/*' '*/src/lib_json/*')
        [ "$source" != "$boost" ] || compiled=('*/libs/program_options/src/*' '*/libs/regex/src/*')
        tar -xf "$cache/$source.partial"/*.orig.tar.* -C "$cache/$source.partial/src" --strip-components=1 \
            --wildcards "${compiled[@]}"
        # The orig tarball is the library only while no Debian patch changes those sources.
        local patched
        patched=$(tar -xf "$cache/$source.partial"/*.debian.tar.* -O --wildcards 'debian/patches/*' 2>/dev/null |
            grep -E '^\+\+\+ ' || true)
        if grep -qE 'libs/(program_options|regex)/src/|src/lib_json/|include/json/' <<<"$patched"; then
            say "Debian patches the library sources of $source; this script does not apply them"
            return 1
        fi
        mv "$cache/$source.partial" "$cache/$source"
    done

    say "building Boost.Program_options, Boost.Regex and jsoncpp for Windows"
    local work="$libraries.partial"
    cmake -S cmake/windows-libraries -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
        -DVX_BOOST_SOURCES="$cache/$boost/src" -DVX_JSONCPP_SOURCES="$cache/$jsoncpp/src" \
        -DCMAKE_INSTALL_PREFIX="$work/prefix" >/dev/null
    # Boost's own notes (deprecation messages) would bury this script's output.
    cmake --build "$work/build" -j"$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; return 1; }
    cmake --install "$work/build" >/dev/null
    mv "$work/prefix" "$libraries"
    rm -rf "$work"
    echo "$libraries"
}

echo "== Windows libraries"
libraries=$(windows_libraries)

# The lab tests run against the lab's simulator, a host program, and compare the Windows program
# with the Linux one; a host build makes both and the host side of those tests.
echo "== build (host programs for the Windows tests)"
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DWERROR=ON >/dev/null
cmake --build build -j"$jobs" --target controller-sim vantorix-common WindowsProgram_lab_test
echo "== build-windows"
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DWERROR=ON -DVX_WINDOWS_LIBRARIES="$libraries" >/dev/null
cmake --build build-windows -j"$jobs"
ctest --test-dir build-windows --output-on-failure --timeout 300 -j"$jobs"
