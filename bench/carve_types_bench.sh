#!/usr/bin/env bash
# Per-type recovery of 'velantrix carve --trim' against PhotoRec in its default mode, on two
# images with planted files: the thirty-odd types written by real tools (bench/make_types_image.py)
# and the twelve types of tests/fixtures/make_carve_image.py. Not a test: run it by hand.
#
#   bench/carve_types_bench.sh [WORK_DIR] [TYPES_MIB] [PLANTED_MIB]
#                              (defaults: /tmp/velantrix-bench, 256 and 1024)
#
# Prints, per type: files planted, files velantrix wrote byte for byte, files PhotoRec wrote
# byte for byte (a planted file counts when its SHA-256 is among the files a tool wrote).
set -euo pipefail
cd "$(dirname "$0")/.."
work="$(realpath -m "${1:-/tmp/velantrix-bench}")"
types_mib="${2:-256}"
planted_mib="${3:-1024}"
cli="$PWD/build/release/src/cli/velantrix"
bench="$PWD/bench"

if ! command -v photorec >/dev/null || ! command -v ffmpeg >/dev/null; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get install -y -qq --no-install-recommends testdisk imagemagick ffmpeg sox lame \
        flac vorbis-tools sqlite3 bzip2 xz-utils zstd p7zip-full fonts-dejavu-core >/dev/null
fi
[ -x "$cli" ] || scripts/build release
mkdir -p "$work"

# Both images and their manifests, as "type<TAB>sha256" lines in $work/NAME.planted.
types_img="$work/types-${types_mib}m.img"
if [ ! -f "$types_img" ] || [ ! -f "$work/types-${types_mib}m.tsv" ]; then
    echo "making $types_img"
    python3 "$bench/make_types_image.py" "$types_img" "$work/types-${types_mib}m.tsv" \
        --size $((types_mib << 20)) --work "$work/types-files"
fi
cut -f2,5 "$work/types-${types_mib}m.tsv" >"$work/types.planted"

planted_img="$work/planted-${planted_mib}m.img"
if [ ! -f "$planted_img" ] || [ ! -f "$work/planted-${planted_mib}m.tsv" ]; then
    echo "making $planted_img"
    python3 tests/fixtures/make_carve_image.py "$planted_img" "$work/planted-${planted_mib}m.tsv" \
        --size $((planted_mib << 20)) --random-filler --repeat
fi
cut -f1,4 "$work/planted-${planted_mib}m.tsv" | tr 'A-Z' 'a-z' >"$work/planted.planted"

fresh() { rm -rf "$1"; mkdir -p "$1"; }

hashes() {  # hashes FOLDER: the SHA-256 of every file below FOLDER, one a line
    find "$1" -type f -print0 | xargs -0 -r sha256sum | cut -d' ' -f1 | sort -u
}

table() {  # table PLANTED OURS PHOTOREC: the per-type counts and their totals
    python3 - "$@" <<'EOF'
import sys
from collections import defaultdict
planted = [line.split() for line in open(sys.argv[1])]
ours = set(open(sys.argv[2]).read().split())
theirs = set(open(sys.argv[3]).read().split())
rows = defaultdict(lambda: [0, 0, 0])
for kind, digest in planted:
    row = rows[kind]
    row[0] += 1
    row[1] += digest in ours
    row[2] += digest in theirs
print(f"{'type':8} {'planted':>8} {'velantrix':>10} {'photorec':>9}")
for kind in sorted(rows):
    p, o, t = rows[kind]
    print(f"{kind:8} {p:8} {o:10} {t:9}{'   <' if o < t else ''}")
print(f"{'total':8} {sum(r[0] for r in rows.values()):8} {sum(r[1] for r in rows.values()):10}"
      f" {sum(r[2] for r in rows.values()):9}")
EOF
}

for name in ${BENCH_IMAGES:-types planted}; do
    img="$work/$name-$([ $name = types ] && echo "$types_mib" || echo "$planted_mib")m.img"
    echo "== $img ($(wc -l <"$work/$name.planted") files planted)"
    out="$work/$name-velantrix"
    fresh "$out"
    # Signature Search (both passes) and Video Search hold different types: run both.
    for mode in signature video; do
        "$cli" carve --image "$img" --mode "$mode" --trim --dest "$out/$mode" \
            >"$out/$mode.out" 2>"$out/$mode.err" || echo "velantrix $mode failed: see $out/$mode.err"
    done
    hashes "$out" >"$work/$name.ours"
    pr="$work/$name-photorec"
    fresh "$pr"
    # PhotoRec writes its log (photorec.log) into the folder it runs in: run it in its own.
    env -C "$pr" photorec /log /d "$pr/out" /cmd "$img" search >/dev/null 2>&1 || true
    hashes "$pr" >"$work/$name.photorec"
    table "$work/$name.planted" "$work/$name.ours" "$work/$name.photorec"
done
