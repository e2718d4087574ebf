#!/usr/bin/env bash
# Benchmark: how responsive the Basic Search window stays while it lists a folder of COUNT files
# (default 10000). Makes (once, kept in WORKDIR) an MBR image with one FAT32 partition holding
# the folder MANY, then runs bench's listing_responsiveness under the offscreen platform, which
# prints the rows listed, the time the listing took and the longest pause of the window's event
# loop meanwhile. A pause well under 100 ms means the window kept painting while it filled.
#   bench/listing_responsiveness.sh [COUNT] [WORKDIR]
# Needs mkfs.fat, mtools and sfdisk.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-10000}"
work="${2:-build/bench}"
program=build/release/tests/gui/listing_responsiveness
mkdir -p "$work"
[ -x "$program" ] || scripts/build release >/dev/null

image="$work/many-files-$count.img"
if [ ! -f "$image" ]; then
    vol="$image.volume"
    files="$work/many-files-$count"
    rm -rf "$files" && mkdir -p "$files"
    for i in $(seq -f "%06g" 1 "$count"); do
        printf 'file %s\n' "$i" >"$files/F$i.TXT"
    done
    truncate -s 64M "$vol"
    mkfs.fat -F 32 -s 1 -h 2048 "$vol" >/dev/null
    export MTOOLS_SKIP_CHECK=1
    mmd -i "$vol" ::/MANY
    mcopy -i "$vol" "$files"/* ::/MANY/
    truncate -s $((2048 * 512 + 64 * 1024 * 1024)) "$image"
    sfdisk --quiet --no-reread --no-tell-kernel "$image" <<<"start=2048, type=c"
    dd if="$vol" of="$image" bs=512 seek=2048 conv=notrunc,sparse status=none
    rm -rf "$vol" "$files"
fi
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' "$program" "$image" MANY
