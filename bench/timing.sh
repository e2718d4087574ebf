# Timing helpers the whole-process benchmarks share; source it after setting $work.
# timed NAME COMMAND...: one run; appends "wall_seconds peak_KiB" to $work/NAME.runs
timed() {
    local name="$1"; shift
    local start end peak=0
    start=$(date +%s.%N)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>"$work/$name.err" || true
        peak="$(tail -1 "$work/peak")"
    else
        "$@" >/dev/null 2>"$work/$name.err" || true
    fi
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $peak" >>"$work/$name.runs"
}
median() {  # median NAME COLUMN
    cut -d' ' -f"$2" "$work/$1.runs" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
ratio() { echo "scale=2; $(median "$1" 1) / $(median "$2" 1)" | bc; }
fresh() { rm -rf "$1"; mkdir -p "$1"; }
