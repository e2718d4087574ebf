#!/usr/bin/env bash
# Whole-process benchmark of saving: 'velantrix basic --save' on an NTFS image with and without
# --report and --dfxml, against a plain read of the image (page cache warm). Not a test: run it
# by hand.
#
#   [RUNS=5] bench/save_bench.sh [SMALL_FILES] [WORK_DIR]   (defaults: 4000 and /tmp/velantrix-bench)
#
# Makes (once, kept in WORK_DIR) an MBR image with one NTFS partition written through ntfs-3g:
# SMALL_FILES files of 1 to 64 KiB in folders of 200 and 48 files of 4 MiB, a tenth of the small
# ones deleted. Needs root (FUSE), mkntfs, ntfs-3g, sfdisk. Prints the median wall time and peak
# memory of each command over RUNS rounds and the cost of the reports.
set -euo pipefail
cd "$(dirname "$0")/.."
small_files="${1:-4000}"
work="$(realpath -m "${2:-/tmp/velantrix-bench}")"
cli="$PWD/build/release/src/cli/velantrix"
[ -x "$cli" ] || scripts/build release
mkdir -p "$work"

image="$work/save-${small_files}.img"
if [ ! -f "$image" ]; then
    echo "making $image"
    vol="$image.volume"
    mnt="$(mktemp -d)"
    truncate -s $((300 + small_files * 48 / 1024))M "$vol"
    mkntfs -F -Q -q -p 2048 -H 255 -S 63 "$vol" 2>/dev/null
    ntfs-3g "$vol" "$mnt"
    for ((i = 0; i < small_files; i++)); do
        folder="$mnt/folder-$((i / 200))"
        [ -d "$folder" ] || mkdir "$folder"
        head -c $(((i * 7919 % 64 + 1) * 1024)) /dev/urandom >"$folder/file-$i.bin"
    done
    mkdir "$mnt/large"
    for ((i = 0; i < 48; i++)); do
        head -c 4M /dev/urandom >"$mnt/large/large-$i.bin"
    done
    for ((i = 0; i < small_files; i += 10)); do
        rm "$mnt/folder-$((i / 200))/file-$i.bin"
    done
    umount "$mnt"
    rmdir "$mnt"
    truncate -s 1M "$image"
    cat "$vol" >>"$image"
    rm "$vol"
    echo 'start=2048, type=7' | sfdisk -q "$image"
fi
cat "$image" >/dev/null  # warm the page cache

runs="${RUNS:-5}"
source bench/timing.sh
names=(dd save save-report)
for name in "${names[@]}"; do rm -f "$work/$name.runs"; done
# Each round runs every command once, so that the ratios compare runs made side by side.
for round in $(seq "$runs"); do
    echo "round $round of $runs"
    timed dd dd if="$image" of=/dev/null bs=1M
    fresh "$work/save"
    timed save "$cli" basic --image "$image" --partition 1 --save "$work/save/out"
    fresh "$work/save-report"
    timed save-report "$cli" basic --image "$image" --partition 1 --save "$work/save-report/out" \
        --report "$work/save-report/r.csv" --dfxml "$work/save-report/r.xml"
done

echo "medians of $runs rounds (wall seconds, peak KiB):"
for name in "${names[@]}"; do
    printf '  %-12s %8s s %9s KiB\n' "$name" "$(median "$name" 1)" "$(median "$name" 2)"
done
echo "files saved: $(find "$work/save/out" -type f | wc -l), $(du -sm "$work/save/out" | cut -f1) MiB"
echo "save with --report and --dfxml / without: $(ratio save-report save)   (aim: at most 1.2)"
