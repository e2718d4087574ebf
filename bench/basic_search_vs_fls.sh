#!/usr/bin/env bash
# Whole-process benchmark: Basic Search ('velantrix basic') against The Sleuth Kit's 'fls -r -p'
# on the same NTFS image, and the peak memory of Basic Search per MFT record.
#   bench/basic_search_vs_fls.sh [FILES] [WORKDIR]
# Makes (once, kept in WORKDIR) two MBR images with one NTFS partition written through ntfs-3g:
# a large one with FILES files (default 20000) in folders of 500, a tenth of them deleted, and a
# small one with a tenth as many. Needs root (FUSE), mkntfs, ntfs-3g, sfdisk, fls, /usr/bin/time.
# Prints the best of five wall-clock times of each command, their ratio, the peak resident memory
# of each, and the growth of Basic Search's peak memory per record between the two images.
set -euo pipefail
cd "$(dirname "$0")/.."
files="${1:-20000}"
work="${2:-build/bench}"
cli=build/release/src/cli/velantrix
mkdir -p "$work"
[ -x "$cli" ] || scripts/build release >/dev/null

make_image() {  # make_image OUTPUT FILES
    local out="$1" count="$2" mnt vol
    [ -f "$out" ] && return
    mnt="$(mktemp -d)"
    vol="$out.volume"
    truncate -s $((64 + count / 40))M "$vol"
    mkntfs -F -Q -q -p 2048 -H 255 -S 63 "$vol" 2>/dev/null
    ntfs-3g "$vol" "$mnt"
    local i
    for ((i = 0; i < count; i++)); do
        if ((i % 500 == 0)); then
            mkdir -p "$mnt/folder-$((i / 500))/sub"
        fi
        echo "$i" >"$mnt/folder-$((i / 500))/sub/file-$i.txt"
    done
    for ((i = 0; i < count; i += 10)); do
        rm "$mnt/folder-$((i / 500))/sub/file-$i.txt"
    done
    umount "$mnt"
    rmdir "$mnt"
    truncate -s 1M "$out"
    cat "$vol" >>"$out"
    rm "$vol"
    echo 'start=2048, type=7' | sfdisk -q "$out"
}

# best_of CMD...: prints "seconds peak-kB" of the fastest of five runs.
best_of() {
    local best="" rss="" i out stats
    stats="$(mktemp)"
    for i in 1 2 3 4 5; do
        /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1
        out="$(tail -1 "$stats")"
        if [ -z "$best" ] || awk -v a="${out% *}" -v b="$best" 'BEGIN{exit !(a<b)}'; then
            best="${out% *}"
        fi
        rss="${out#* }"
    done
    rm -f "$stats"
    echo "$best $rss"
}

records() {  # records IMAGE: MFT records of the volume (the $MFT's size / 1024)
    "$cli" basic --image "$1" --partition 1 2>/dev/null | awk -F'\t' '$5=="Root/$MFT"{print $3/1024}'
}

large="$work/ntfs-$files.img"
small="$work/ntfs-$((files / 10)).img"
make_image "$large" "$files"
make_image "$small" $((files / 10))

read -r ours ours_kb < <(best_of "$cli" basic --image "$large" --partition 1)
read -r fls fls_kb < <(best_of fls -r -p -o 2048 "$large")
read -r _ small_kb < <(best_of "$cli" basic --image "$small" --partition 1)
large_records="$(records "$large")"
small_records="$(records "$small")"

echo "image: $large ($files files, $large_records MFT records)"
echo "velantrix basic: ${ours} s, peak ${ours_kb} kB"
echo "fls -r -p:       ${fls} s, peak ${fls_kb} kB"
awk -v a="$ours" -v b="$fls" 'BEGIN{printf "time ratio (basic / fls): %.2f\n", (b > 0 ? a / b : 0)}'
awk -v a="$ours_kb" -v b="$small_kb" -v n="$large_records" -v m="$small_records" \
    'BEGIN{printf "peak memory growth: %.0f bytes per MFT record\n", (a - b) * 1024 / (n - m)}'
