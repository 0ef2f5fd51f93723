# shellcheck shell=bash
# Debian's source packages through a private apt state: its own source list, lists and caches, so
# that fetching sources changes nothing of the host's apt. Sourced by scripts/test-windows.sh and
# tests/support/debian-sources_test.sh; it only defines functions.

# NAME_VERSION of the source package that PACKAGE (installed) was built from, as Debian names the
# files; package names hold no underscore.
installed_source() {
    dpkg-query -W -f='${source:Package}_${source:Version}' "$1"
}

# private_sources ETC_APT_DIR OUT_DIR
# Writes into OUT_DIR (a sources.list.d folder) a deb-src entry for each enabled entry that apt
# reads under ETC_APT_DIR: its one-line entries into OUT_DIR/deb-src.list, its deb822 entries into
# OUT_DIR/deb-src.sources, each with its options (signed-by and the like). deb entries become
# deb-src, deb-src entries stay as they are, repeated ones are written once. Left out: CD-ROM
# entries, and deb entries of flat repositories (suite "./"), which may lack the Release file that
# would tell apt that they hold no sources: apt-get update fails on those. Debian's archive is
# neither; any other repository without sources costs a warning of apt-get update. Fails, saying
# so, when no entry is left.
private_sources() {
    local etc=$1 out=$2 list parts
    # Where apt reads its lists, below ETC_APT_DIR unless its configuration names other places.
    eval "$(apt-config -o Dir::Etc="$etc" shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
    parts=${parts%/}
    local one_line=() deb822=() file
    [ ! -f "$list" ] || one_line+=("$list")
    if [ -d "$parts" ]; then
        # apt's own choice and order: these two extensions, names of these characters only.
        local LC_ALL=C
        for file in "$parts"/*; do
            [ -f "$file" ] || continue
            case ${file##*/} in
                *[!A-Za-z0-9_.-]*) ;;
                *.list) one_line+=("$file") ;;
                *.sources) deb822+=("$file") ;;
            esac
        done
    fi
    mkdir -p "$out"
    rm -f "$out"/*.list "$out"/*.sources
    if [ ${#one_line[@]} -gt 0 ]; then
        awk '
            { sub(/\r$/, "") }
            $1 != "deb" && $1 != "deb-src" { next }
            {
                rest = $0
                sub(/^[ \t]*deb(-src)?[ \t]+/, "", rest)
                sub(/[ \t]+$/, "", rest)
                plain = rest
                sub(/^\[[^]]*\][ \t]*/, "", plain)
                split(plain, words, /[ \t]+/)
                if (words[1] ~ /^cdrom:/ || ($1 == "deb" && words[2] ~ /\/$/)) next
                key = rest
                gsub(/[ \t]+/, " ", key)
                if (!seen[key]++) print "deb-src " rest
            }' "${one_line[@]}" >"$out/deb-src.list"
    fi
    if [ ${#deb822[@]} -gt 0 ]; then
        # A paragraph ends at a blank line or at the end of its file; comment lines are dropped
        # wherever they are, continuation lines (a leading space or tab) stay with their field.
        # Field names are read in any case, as apt does.
        awk '
            function flush(   i, keep, text) {
                if (count == 0) return
                keep = deb_src || (deb && !flat)
                if (enabled ~ /^(no|false|off|without|disable)$/ || cdrom) keep = 0
                text = ""
                for (i = 1; i <= count; i++) text = text lines[i] "\n"
                if (keep && !seen[text]++) {
                    if (written++) printf "\n"
                    printf "%s", text
                }
                count = 0; deb = 0; deb_src = 0; flat = 0; enabled = ""; cdrom = 0
            }
            FNR == 1 { flush() }
            { sub(/\r$/, "") }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            /^[ \t]/ { if (count) lines[++count] = $0; next }
            {
                name = tolower(substr($0, 1, index($0, ":") - 1))
                value = substr($0, index($0, ":") + 1)
                if (name == "types") {
                    n = split(value, words, /[ \t]+/)
                    for (i = 1; i <= n; i++) {
                        if (words[i] == "deb") deb = 1
                        if (words[i] == "deb-src") deb_src = 1
                    }
                    lines[++count] = "Types: deb-src"
                    next
                }
                if (name == "enabled") { enabled = tolower(value); gsub(/[ \t]/, "", enabled) }
                if (name == "uris" && value ~ /(^|[ \t])cdrom:/) cdrom = 1
                if (name == "suites" && value ~ /\/([ \t]|$)/) flat = 1
                lines[++count] = $0
            }
            END { flush() }' "${deb822[@]}" >"$out/deb-src.sources"
    fi
    # Files without an entry would only make apt warn.
    [ -s "$out/deb-src.list" ] || rm -f "$out/deb-src.list"
    [ -s "$out/deb-src.sources" ] || rm -f "$out/deb-src.sources"
    if [ ! -e "$out/deb-src.list" ] && [ ! -e "$out/deb-src.sources" ]; then
        echo "no enabled entry in $list or $parts to take Debian's archive from" >&2
        return 1
    fi
}

# private_apt DIR ETC_APT_DIR
# Makes DIR the private state of apt: the source list (private_sources), the lists, the caches
# and DIR/apt.conf, which every later command names: apt-get -c DIR/apt.conf ...
# The host's hooks on apt-get update are cleared: they would refresh the host's own caches.
private_apt() {
    local dir=$1 etc=$2
    private_sources "$etc" "$dir/sources.list.d" || return 1
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    cat >"$dir/apt.conf" <<EOF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State::Lists "$dir/lists";
Dir::Cache "$dir/cache";
Dir::Cache::pkgcache "$dir/cache/pkgcache.bin";
Dir::Cache::srcpkgcache "$dir/cache/srcpkgcache.bin";
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
}

# check_source DIR NAME_VERSION PACKAGE
# Succeeds when the source index of the private state DIR holds NAME at VERSION, the source of
# the installed PACKAGE; otherwise says in one line what the host has, what the archive has and
# how to bring the host to it.
check_source() {
    local dir=$1 name=${2%%_*} version=${2#*_} package=$3 found
    found=$(apt-cache -c "$dir/apt.conf" showsrc --only-source "$name" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    grep -qxF -- "$version" <<<"$found" && return 0
    if [ -z "$found" ]; then
        echo "the installed $package is $version; no archive in apt's sources has the source package $name" >&2
        return 1
    fi
    local newest="" v
    for v in $found; do
        if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done
    if dpkg --compare-versions "$newest" gt "$version"; then
        echo "the installed $package is $version, the archive's source $name is $newest:" \
             "bring the host to it with: apt-get update && apt-get install --only-upgrade $package" >&2
    else
        echo "the installed $package is $version, newer than the archive's source $name $newest:" \
             "add the archive that $version comes from to apt's sources" >&2
    fi
    return 1
}
