#!/usr/bin/env bash
# Whole-process benchmark: Basic Search on a FAT32 partition ('velantrix basic', whose cost is
# the directory-cluster scan of the whole data area) against a plain sequential read of the same
# image with the same block size (dd, 256 KiB), run in turn in the same run of this script.
#   bench/fat_scan_vs_read.sh [SIZE-MiB] [WORKDIR]
# Makes (once, kept in WORKDIR) an MBR image with one FAT32 partition of SIZE MiB (default 1100)
# and clusters of one sector, holding 200 folders of 10 files each, every file 64 KiB of data.
# Needs mkfs.fat, mtools, sfdisk, /usr/bin/time. Prints the best of five wall-clock times of
# each command, the throughput of each, and the scan's share of the read's throughput.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${1:-1100}"
work="${2:-build/bench}"
cli=build/release/src/cli/velantrix
mkdir -p "$work"
[ -x "$cli" ] || scripts/build release >/dev/null

image="$work/fat32-${size_mib}M.img"
if [ ! -f "$image" ]; then
    vol="$image.volume"
    truncate -s "${size_mib}M" "$vol"
    mkfs.fat -F 32 -s 1 -h 2048 "$vol" >/dev/null
    export MTOOLS_SKIP_CHECK=1
    head -c 65536 /dev/urandom >"$work/payload"
    for ((d = 0; d < 200; d++)); do
        mmd -i "$vol" "::/folder-$d"
        for ((f = 0; f < 10; f++)); do
            mcopy -i "$vol" "$work/payload" "::/folder-$d/file-$f.bin"
        done
    done
    # Fill the rest of the data area with bytes, so that neither command reads holes.
    rest=$(( $(stat -c %s "$vol") / 1048576 - 200 ))
    head -c "$((rest > 0 ? rest : 0))M" /dev/urandom >"$work/filler" || true
    mcopy -i "$vol" "$work/filler" ::/filler.bin 2>/dev/null || true
    rm -f "$work/payload" "$work/filler"
    truncate -s 1M "$image"
    cat "$vol" >>"$image"
    rm "$vol"
    echo 'start=2048, type=c' | sfdisk -q "$image"
fi

best_of() {  # best_of CMD...: the fastest wall-clock seconds of five runs
    local best="" i t stats
    stats="$(mktemp)"
    for i in 1 2 3 4 5; do
        /usr/bin/time -o "$stats" -f '%e' "$@" >/dev/null 2>&1
        t="$(tail -1 "$stats")"
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then
            best="$t"
        fi
    done
    rm -f "$stats"
    echo "$best"
}

bytes=$(stat -c %s "$image")
scan=$(best_of "$cli" basic --image "$image" --partition 1)
read=$(best_of dd if="$image" of=/dev/null bs=256K)
echo "image: $image ($((bytes / 1048576)) MiB)"
awk -v s="$scan" -v r="$read" -v b="$bytes" 'BEGIN{
    printf "velantrix basic: %.2f s (%.0f MiB/s)\n", s, b / 1048576 / s;
    printf "dd bs=256K:      %.2f s (%.0f MiB/s)\n", r, b / 1048576 / r;
    printf "scan throughput / read throughput: %.0f%%\n", 100 * r / s }'
