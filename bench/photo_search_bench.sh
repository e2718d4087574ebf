#!/usr/bin/env bash
# Whole-process benchmark of Photo Search through its window (offscreen, both passes, every
# picture written and shown as a thumbnail) against 'velantrix carve --mode photo' on the 1 GiB
# planted image of bench/carve_bench.sh (page cache warm), and the window's peak memory on a
# second image of the same size crowded with pictures, which must stay as flat as on the first.
# Not a test: run it by hand.
#
#   bench/photo_search_bench.sh [RUNS] [WORK_DIR]      (defaults: 3 and /tmp/velantrix-bench)
#
# Prints each run, then the median wall time and peak memory of each program and the ratio of
# the window's time to the command's (at most 1.25 is the aim).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
work="$(realpath -m "${2:-/tmp/velantrix-bench}")"
cli="$PWD/build/release/src/cli/velantrix"
window="$PWD/build/release/tests/gui/photo_search_window"

[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
cmake --build --preset release --target velantrix photo_search_window >/dev/null

mkdir -p "$work"
image="$work/planted-1024m.img"
if [ ! -f "$image" ] || [ ! -f "$work/planted-1024m.tsv" ]; then
    echo "making $image"
    python3 tests/fixtures/make_carve_image.py "$image" "$work/planted-1024m.tsv" \
        --size $((1024 << 20)) --random-filler --repeat
fi
# The same pictures, one every 64 sectors of another 1 GiB: about 40 times as many.
crowded="$work/pictures-1024m.img"
if [ ! -f "$crowded" ]; then
    echo "making $crowded"
    python3 - "$crowded" <<'EOF'
import sys
sys.path.insert(0, "tests/fixtures")
import make_carve_image as planted

size = 1024 << 20
makers = [make for ext, make in planted.MAKERS if ext in ("JPG", "PNG", "GIF", "BMP")]
with open(sys.argv[1], "wb") as image:
    image.truncate(size)
    for n, sector in enumerate(range(64, size // 512 - 64, 64)):
        image.seek(sector * 512)
        image.write(makers[n % len(makers)](n))
EOF
fi

export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.*=false'
timed() {  # timed NAME COMMAND...: one run; appends "seconds KiB" to $work/NAME.runs
    local name="$1"; shift
    /usr/bin/time -f '%e %M' -o "$work/peak" "$@" >"$work/$name.out" 2>"$work/$name.err"
    tail -1 "$work/peak" >>"$work/$name.runs"
    printf '%-26s %8s s %8s KiB peak  %s\n' "$name" $(tail -1 "$work/peak") \
        "$(tail -1 "$work/$name.out" | grep -v '^General pass' || true)"
}
median() {  # median FILE COLUMN
    cut -d' ' -f"$2" "$1" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
fresh() { rm -rf "$1"; mkdir -p "$1"; }

rm -f "$work"/window.runs "$work"/cli.runs "$work"/window-crowded.runs
for image_file in "$image" "$crowded"; do cat "$image_file" >/dev/null; done
for _ in $(seq "$runs"); do
    fresh "$work/photo-window"
    timed window "$window" "$image" "$work/photo-window"
    fresh "$work/photo-cli"
    timed cli "$cli" carve --image "$image" --mode photo --dest "$work/photo-cli"
    fresh "$work/photo-crowded"
    timed window-crowded "$window" "$crowded" "$work/photo-crowded"
done
rm -rf "$work/photo-window" "$work/photo-cli" "$work/photo-crowded"

echo "medians of $runs runs:"
for name in window cli window-crowded; do
    printf '  %-24s %8s s %8s KiB peak\n' "$name" "$(median "$work/$name.runs" 1)" \
        "$(median "$work/$name.runs" 2)"
done
echo "  window / cli time: $(echo "scale=2; $(median "$work/window.runs" 1) / \
$(median "$work/cli.runs" 1)" | bc) (aim: at most 1.25)"
