#!/usr/bin/env bash
# Whole-process benchmark of 'velantrix carve' against a plain sequential read, foremost and
# photorec on one disk image with planted files (page cache warm). Not a test: run it by hand.
#
#   bench/carve_bench.sh [SIZE_MIB] [WORK_DIR]      (defaults: 1024 and /tmp/velantrix-bench)
#
# Prints, per tool, the wall time, the peak memory (when GNU time is installed) and how many
# planted files it recovered byte for byte (their SHA-256 among the files it wrote).
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${1:-1024}"
work="$(realpath -m "${2:-/tmp/velantrix-bench}")"
cli="$PWD/build/release/src/cli/velantrix"

# The peer tools are needed here only, not by the build or the tests.
if ! command -v foremost >/dev/null || ! command -v photorec >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends foremost testdisk >/dev/null
fi
[ -x "$cli" ] || scripts/build release

mkdir -p "$work"
image="$work/planted-${size_mib}m.img"
manifest="$work/planted-${size_mib}m.tsv"
if [ ! -f "$image" ] || [ ! -f "$manifest" ]; then
    echo "making $image"
    python3 tests/fixtures/make_carve_image.py "$image" "$manifest" \
        --size $((size_mib << 20)) --random-filler --repeat
fi
planted=$(wc -l <"$manifest")
echo "$planted files planted in $size_mib MiB"
cat "$image" >/dev/null  # warm the page cache

timed() {  # timed NAME COMMAND...: wall seconds and peak memory of one run
    local name="$1"; shift
    local start end peak=""
    start=$(date +%s.%N)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>"$work/$name.err" || true
        peak="$(tail -1 "$work/peak") KiB peak"
    else
        "$@" >/dev/null 2>"$work/$name.err" || true
    fi
    end=$(date +%s.%N)
    printf '%-28s %8.2f s  %s\n' "$name" "$(echo "$end - $start" | bc)" "$peak"
}

exact() {  # exact FOLDER: planted files found byte for byte below FOLDER
    find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u >"$work/found"
    cut -f4 "$manifest" | sort -u >"$work/planted"
    local hits distinct
    hits=$(comm -12 "$work/found" "$work/planted" | wc -l)
    distinct=$(wc -l <"$work/planted")
    echo "$hits of $distinct distinct planted files recovered exactly"
}

fresh() { rm -rf "$1"; mkdir -p "$1"; }

timed "sequential read (dd)" dd if="$image" of=/dev/null bs=1M
timed "velantrix --list-only" "$cli" carve --image "$image" --mode signature --list-only --no-thorough

fresh "$work/velantrix"
timed "velantrix --dest" "$cli" carve --image "$image" --mode signature --dest "$work/velantrix/out" --no-thorough
fresh "$work/velantrix-trim"
timed "velantrix --dest --trim" "$cli" carve --image "$image" --mode signature --dest "$work/velantrix-trim/out" --no-thorough --trim
echo "velantrix --trim: $(exact "$work/velantrix-trim")"

fresh "$work/foremost"
timed "foremost" foremost -Q -i "$image" -o "$work/foremost/out"
echo "foremost: $(exact "$work/foremost")"

fresh "$work/photorec"
# PhotoRec writes its log (photorec.log) into the folder it runs in: run it in its own.
timed "photorec" env -C "$work/photorec" photorec /log /d "$work/photorec/out" /cmd "$image" search
echo "photorec: $(exact "$work/photorec")"
