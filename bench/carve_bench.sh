#!/usr/bin/env bash
# Whole-process benchmark of 'velantrix carve' against a plain sequential read, foremost and
# photorec on one disk image with planted files (page cache warm). Not a test: run it by hand.
#
#   [RUNS=5] bench/carve_bench.sh [SIZE_MIB] [WORK_DIR]   (defaults: 1024 and /tmp/velantrix-bench)
#
# Runs every command once per round, RUNS rounds, and prints the median wall time and peak
# memory (when GNU time is installed) of each, the ratios the carving aims at, and how many
# planted files each tool recovered byte for byte (their SHA-256 among the files it wrote).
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

runs="${RUNS:-5}"
source bench/timing.sh

exact() {  # exact FOLDER: planted files found byte for byte below FOLDER
    find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u >"$work/found"
    cut -f4 "$manifest" | sort -u >"$work/planted"
    local hits distinct
    hits=$(comm -12 "$work/found" "$work/planted" | wc -l)
    distinct=$(wc -l <"$work/planted")
    echo "$hits of $distinct distinct planted files recovered exactly"
}

# A quarter of the image, for the peak memory in the image size.
small="$work/planted-quarter.img"
[ -f "$small" ] || head -c $((size_mib << 18)) "$image" >"$small"

names=(dd list-general list-both list-quarter write-trim write-report foremost photorec)
for name in "${names[@]}"; do rm -f "$work/$name.runs"; done
# Each round runs every command once, so that the ratios compare runs made side by side.
for round in $(seq "$runs"); do
    echo "round $round of $runs"
    timed dd dd if="$image" of=/dev/null bs=1M
    timed list-general "$cli" carve --image "$image" --mode signature --list-only --no-thorough
    timed list-both "$cli" carve --image "$image" --mode signature --list-only
    timed list-quarter "$cli" carve --image "$small" --mode signature --list-only
    fresh "$work/velantrix-trim"
    timed write-trim "$cli" carve --image "$image" --mode signature \
        --dest "$work/velantrix-trim/out" --trim
    fresh "$work/velantrix-report"
    timed write-report "$cli" carve --image "$image" --mode signature \
        --dest "$work/velantrix-report/out" --trim \
        --report "$work/velantrix-report/r.csv" --dfxml "$work/velantrix-report/r.xml"
    fresh "$work/foremost"
    timed foremost foremost -Q -i "$image" -o "$work/foremost/out"
    fresh "$work/photorec"
    # PhotoRec writes its log (photorec.log) into the folder it runs in: run it in its own.
    timed photorec env -C "$work/photorec" photorec /log /d "$work/photorec/out" /cmd "$image" \
        search
done

echo "medians of $runs rounds (wall seconds, peak KiB):"
for name in "${names[@]}"; do
    printf '  %-14s %8s s %9s KiB\n' "$name" "$(median "$name" 1)" "$(median "$name" 2)"
done
echo "list-only, General pass / dd:             $(ratio list-general dd)   (aim: at most 1.25)"
echo "list-only, both passes / General alone:   $(ratio list-both list-general)   (aim: at most 1.3)"
echo "writing with --report and --dfxml / without: $(ratio write-report write-trim)   (aim: at most 1.2)"
echo "foremost / velantrix writing (--trim):    $(ratio foremost write-trim)   (aim: at least 10)"
echo "velantrix writing (--trim) / photorec:    $(ratio write-trim photorec)   (aim: at most 0.5)"
echo "peak memory, whole image vs a quarter:    $(median list-both 2) vs $(median list-quarter 2) KiB"
echo "velantrix --trim: $(exact "$work/velantrix-trim")"
echo "foremost: $(exact "$work/foremost")"
echo "photorec: $(exact "$work/photorec")"
