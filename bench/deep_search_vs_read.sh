#!/usr/bin/env bash
# Whole-process benchmark: Deep Search ('velantrix deep --fs NTFS' and '--fs FAT32') over a whole
# disk image against a plain sequential read of it (dd, 512 KiB blocks, the batch size of the
# scans), run in turn in the same run of this script, with 'fls -r -p' of the same volume quoted as
# a reference point. Also prints the peak resident memory of each Deep Search on the image and on
# an image of twice the size holding the same files: memory follows the finds, not the range.
#   bench/deep_search_vs_read.sh [SIZE-MiB] [WORKDIR]
# Makes (once, kept in WORKDIR) MBR images with one volume of SIZE MiB (default 1100): NTFS
# written through ntfs-3g (root, FUSE) and FAT32 through mtools, each holding 100 folders of 20
# files, the rest of the volume filled with random bytes so that no command reads holes. Needs
# mkntfs, ntfs-3g, mkfs.fat, mtools, sfdisk, fls, /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib="${1:-1100}"
work="${2:-build/bench}"
cli=build/release/src/cli/velantrix
mkdir -p "$work"
[ -x "$cli" ] || scripts/build release >/dev/null

fill() {  # fill FOLDER: 100 folders of 20 small files, then random bytes up to the volume's end
    local root="$1" d f
    head -c 20000 /dev/urandom >"$work/payload"
    for ((d = 0; d < 100; d++)); do
        mkdir -p "$root/folder-$d"
        for ((f = 0; f < 20; f++)); do
            cp "$work/payload" "$root/folder-$d/file-$f.bin"
        done
    done
    rm -f "$work/payload"
}

make_ntfs() {  # make_ntfs OUTPUT MIB
    local out="$1" mib="$2" vol="$1.volume" mnt
    [ -f "$out" ] && return
    mnt="$(mktemp -d)"
    truncate -s "${mib}M" "$vol"
    mkntfs -F -Q -q -p 2048 -H 255 -S 63 "$vol" 2>/dev/null
    ntfs-3g "$vol" "$mnt"
    fill "$mnt"
    dd if=/dev/urandom of="$mnt/filler.bin" bs=1M count=$((mib - 120)) status=none || true
    umount "$mnt"
    rmdir "$mnt"
    truncate -s 1M "$out"
    cat "$vol" >>"$out"
    rm "$vol"
    echo 'start=2048, type=7' | sfdisk -q "$out"
}

make_fat32() {  # make_fat32 OUTPUT MIB
    local out="$1" mib="$2" vol="$1.volume" stage="$work/fat-stage"
    [ -f "$out" ] && return
    truncate -s "${mib}M" "$vol"
    mkfs.fat -F 32 -s 8 -h 2048 "$vol" >/dev/null
    rm -rf "$stage"
    mkdir -p "$stage"
    fill "$stage"
    export MTOOLS_SKIP_CHECK=1
    mcopy -s -i "$vol" "$stage"/* ::/
    rm -rf "$stage"
    head -c "$((mib - 120))M" /dev/urandom >"$work/filler"
    mcopy -i "$vol" "$work/filler" ::/filler.bin
    rm -f "$work/filler"
    truncate -s 1M "$out"
    cat "$vol" >>"$out"
    rm "$vol"
    echo 'start=2048, type=c' | sfdisk -q "$out"
}

# median_of CMD...: the median wall-clock seconds and the peak resident KiB of five runs
median_of() {
    local i stats times=() peak=0 t m
    stats="$(mktemp)"
    for i in 1 2 3 4 5; do
        /usr/bin/time -o "$stats" -f '%e %M' "$@" >/dev/null 2>&1 || true
        read -r t m <"$stats"
        times+=("$t")
        ((m > peak)) && peak=$m
    done
    rm -f "$stats"
    printf '%s\n' "${times[@]}" | sort -g | sed -n 3p | tr '\n' ' '
    echo "$peak"
}

report() {  # report NAME IMAGE FS FLS-TYPE
    local name="$1" image="$2" fs="$3" type="$4" bytes deep read fls
    bytes=$(stat -c %s "$image")
    read -r read _ < <(median_of dd if="$image" of=/dev/null bs=512K)
    read -r deep deep_kib < <(median_of "$cli" deep --image "$image" --fs "$fs")
    read -r fls _ < <(median_of fls -r -p -f "$type" -o 2048 "$image")
    awk -v n="$name" -v d="$deep" -v r="$read" -v f="$fls" -v b="$bytes" -v k="$deep_kib" 'BEGIN{
        printf "%s, %d MiB image\n", n, b / 1048576;
        printf "  velantrix deep: %.2f s (%.0f MiB/s), peak %d KiB\n", d, b / 1048576 / d, k;
        printf "  dd bs=512K:     %.2f s (%.0f MiB/s)\n", r, b / 1048576 / r;
        printf "  deep throughput / read throughput: %.0f%%\n", 100 * r / d;
        printf "  fls -r -p (reference, reads the file system only): %.2f s\n", f }'
}

ntfs="$work/deep-ntfs-${size_mib}M.img"
fat="$work/deep-fat32-${size_mib}M.img"
make_ntfs "$ntfs" "$size_mib"
make_fat32 "$fat" "$size_mib"
report "NTFS" "$ntfs" NTFS ntfs
report "FAT32" "$fat" FAT32 fat32

# The same files on a volume of twice the size: the peak memory must not double with the range.
ntfs2="$work/deep-ntfs-$((2 * size_mib))M.img"
make_ntfs "$ntfs2" "$((2 * size_mib))"
read -r _ small_kib < <(median_of "$cli" deep --image "$ntfs" --fs NTFS)
read -r _ large_kib < <(median_of "$cli" deep --image "$ntfs2" --fs NTFS)
echo "NTFS peak memory: ${small_kib} KiB over ${size_mib} MiB, ${large_kib} KiB over $((2 * size_mib)) MiB"
