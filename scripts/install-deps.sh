#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the lab need, and only those missing.
# Extra package names may be given as arguments.
set -euo pipefail

packages=(cmake make g++ libboost-dev libboost-program-options-dev libboost-regex-dev
          libjsoncpp-dev libgtest-dev iproute2 "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
