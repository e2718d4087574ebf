#!/usr/bin/env bash
# Whole-process benchmark: the partition searches over a disk image whose table was deleted,
# against a plain sequential read of it (dd, 512 KiB blocks) in the same run: the Advanced disk
# search (every sector, 512-sector batches), the logical-drive search of the image taken as a
# drive (1024-sector batches), and, for its cost in reads, the Standard search. Medians of seven.
# The Advanced search is timed twice: through a small program that drives the engine alone, and
# as 'velantrix find-partitions --mode advanced', which lists the disk's table first and prints.
#   bench/partition_search_vs_read.sh [SIZE-MiB] [WORKDIR]
# Makes (once, kept in WORKDIR) an image of SIZE MiB (default 1100) of random bytes holding an
# NTFS, a FAT32 and a FAT16 volume, whose MBR was then deleted and zeroed. Needs sfdisk,
# mkfs.fat and mkntfs.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${1:-1100}"
work="${2:-build/bench}"
program=build/release/tests/integration/partition_search_bench
cli=build/release/src/cli/velantrix
mkdir -p "$work"
[ -x "$program" ] || cmake --build --preset release --target partition_search_bench >/dev/null
[ -x "$cli" ] || cmake --build --preset release --target velantrix >/dev/null
PATH="$PATH:/usr/sbin:/sbin"
source tests/fixtures/volume-lib.sh

image="$work/lost-partitions-${size_mib}M.img"
if [ ! -f "$image" ]; then
    head -c "${size_mib}M" /dev/urandom >"$image.part"
    sfdisk --quiet --no-reread --no-tell-kernel "$image.part" <<TABLE
label: dos
start=2048, size=409600, type=7
start=411648, size=409600, type=c
start=823296, size=65536, type=6
TABLE
    put_volume "$image.part" ntfs 2048 409600
    put_volume "$image.part" fat32 411648 409600
    put_volume "$image.part" fat16 823296 65536
    sfdisk --quiet --no-reread --no-tell-kernel --delete "$image.part"
    dd if=/dev/zero of="$image.part" bs=512 count=1 conv=notrunc status=none
    mv "$image.part" "$image"
fi

median_of() {  # median_of CMD...: the median wall-clock seconds of seven runs
    local i t0 t1 times=()
    for i in 1 2 3 4 5 6 7; do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        times+=("$(((t1 - t0) / 1000))")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 4p | awk '{ printf "%.3f", $1 / 1e6 }'
}

bytes=$(stat -c %s "$image")
echo "Finds (Advanced):"
"$program" advanced "$image"
read_s=$(median_of dd if="$image" of=/dev/null bs=512K)
advanced_s=$(median_of "$program" advanced "$image")
cli_s=$(median_of "$cli" find-partitions --image "$image" --mode advanced)
drive_s=$(median_of "$program" drive "$image")
standard_s=$(median_of "$program" standard "$image")
awk -v b="$bytes" -v r="$read_s" -v a="$advanced_s" -v c="$cli_s" -v d="$drive_s" -v s="$standard_s" 'BEGIN{
    mib = b / 1048576;
    printf "%d MiB image\n", mib;
    printf "  dd bs=512K:              %.3f s (%.0f MiB/s)\n", r, mib / r;
    printf "  Advanced disk search:    %.3f s (%.0f MiB/s), %.0f%% of the read\n", a, mib / a, 100 * r / a;
    printf "  find-partitions (CLI):   %.3f s (%.0f MiB/s), %.0f%% of the read\n", c, mib / c, 100 * r / c;
    printf "  logical-drive search:    %.3f s (%.0f MiB/s), %.0f%% of the read\n", d, mib / d, 100 * r / d;
    printf "  Standard disk search:    %.3f s\n", s }'
echo "  Standard, $("$program" standard "$image" 2>&1 >/dev/null | tail -1) of $((bytes / 512))"
