#!/usr/bin/env bash
# Records what the command line prints and writes for the sample disk and the test images, so
# that a change meant to keep behaviour (a restructuring, a rename) can be checked to keep it:
#   record-outputs.sh CLI IMAGES_DIR OUT_DIR
# Run it once before and once after the change with the same IMAGES_DIR (the images are made
# there on the first run and reused, so their times stay the same), then `diff -r` the two
# OUT_DIRs. Paths below OUT_DIR are written as "OUT" so that two OUT_DIRs compare equal.
set -euo pipefail
cli="$(realpath "$1")" images="$(realpath -m "$2")" out="$(realpath -m "$3")"
top="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$images" "$out"

[ -f "$images/sample.img" ] || zstd -q -d -f "$top/samples/sample-disk.img.zst" -o "$images/sample.img"
[ -f "$images/ntfs.img" ] || zstd -q -d -f "$top/tests/fixtures/ntfs/basic-search.img.zst" -o "$images/ntfs.img"
[ -f "$images/saving.img" ] || zstd -q -d -f "$top/tests/fixtures/ntfs/saving.img.zst" -o "$images/saving.img"
for kind in fat16 fat32; do
    [ -f "$images/$kind.img" ] || bash "$top/tests/fixtures/fat/make-fat-image.sh" "$kind" "$images/$kind.img"
done

# run NAME ARGS...: stdout, stderr and the exit code of one command, paths made comparable.
run() {
    local name="$1"; shift
    local code=0
    (cd "$out" && "$cli" "$@") >"$out/$name.out" 2>"$out/$name.err" </dev/null || code=$?
    echo "$code" >"$out/$name.code"
    # Throughput differs from run to run.
    sed -i -E "s|$out|OUT|g; s|[0-9.]+ MB/s|N MB/s|g" "$out/$name.out" "$out/$name.err"
}
# tree NAME DIR: every file below DIR with its SHA-256, and every folder.
tree() {
    (cd "$2" && find . -type d | LC_ALL=C sort && find . -type f -print0 | LC_ALL=C sort -z |
        xargs -0 -r sha256sum) >"$out/$1.tree"
    rm -rf "$2"
}

all=()
for img in sample ntfs saving fat16 fat32; do all+=(--image "$images/$img.img"); done
run disks disks --images-only "${all[@]}"
for img in sample ntfs saving fat16 fat32; do
    for part in 1 2; do
        run "params-$img-$part" params --image "$images/$img.img" --partition "$part"
    done
done
for pair in sample:1 sample:2 ntfs:1 saving:1 fat16:1 fat32:1; do
    img="${pair%%:*}" part="${pair##*:}" name="${pair/:/-}"
    run "basic-$name" basic --image "$images/$img.img" --partition "$part" \
        --write-log "$out/$name.ZOR"
    run "log-$name" log "$out/$name.ZOR" --image "$images/$img.img"
    # A log holds the time of the search ("QVK_Miscellaneous"): its size is kept, and its
    # contents through what loading it prints and saves.
    stat -c %s "$out/$name.ZOR" >"$out/$name.ZOR.size"
    run "save-$name" basic --image "$images/$img.img" --partition "$part" \
        --save "$out/saved-$name" --on-collision rename
    tree "save-$name" "$out/saved-$name"
    run "log-save-$name" log "$out/$name.ZOR" --image "$images/$img.img" \
        --save "$out/log-saved-$name" --on-collision rename
    tree "log-save-$name" "$out/log-saved-$name"
    rm "$out/$name.ZOR"
done
for mode in signature photo; do
    run "carve-list-$mode" carve --image "$images/sample.img" --mode "$mode" --list-only
    run "carve-dest-$mode" carve --image "$images/sample.img" --mode "$mode" \
        --dest "$out/carved-$mode" --trim
    tree "carve-dest-$mode" "$out/carved-$mode"
done
echo "recorded in $out"
