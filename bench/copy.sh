#!/bin/bash
# Speed and memory of qvtype and qvget against debugfs and dd, on whole-disk
# images whose partition 2 holds the files, with 4 KiB and 1 KiB blocks.
#
#   bench/copy.sh [BUILD_DIR]     (default: build)
#
# Images are made once in $QV_BENCH_DIR (default /tmp/qv-bench) and reused.
# RUNS (default 5) runs of each command, page cache warm; medians in seconds.
set -euo pipefail
export PATH=/usr/sbin:/sbin:$PATH LC_ALL=C

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
WORK=${QV_BENCH_DIR:-/tmp/qv-bench}
RUNS=${RUNS:-5}
QVTYPE=$BUILD/programs/qvtype
QVGET=$BUILD/programs/qvget
MIB=$((1024 * 1024))
mkdir -p "$WORK"
. "$SRC/bench/lib.sh"
# qvget, debugfs dump and the file runs write here; each timed run starts
# without it, and with the last run's bytes already on the disk, so that
# its writeback does not fall into the next.
BEFORE_RUN=clear_out
clear_out() { rm -f "$WORK/out" && sync -f "$WORK"; }

# The files: 1 GiB of random bytes, 1 GiB with four data blocks, 200 MiB of
# text in short lines and 200 MiB in long ones; 64 MiB for callgrind and
# 1 MiB for the memory comparison.
make_tree() {
    local tree=$WORK/tree
    [ -f "$tree/.done" ] && return
    rm -rf "$tree" && mkdir -p "$tree"
    head -c $((1024 * MIB)) /dev/urandom >"$tree/big"
    truncate -s $((1024 * MIB)) "$tree/sparse"
    for at in 0 100 40000 262000; do
        head -c 4096 /dev/urandom | dd of="$tree/sparse" bs=4096 seek=$at conv=notrunc status=none
    done
    { yes 'The quick brown fox jumps over the lazy dog, line after line.' || true; } |
        head -c $((200 * MIB)) >"$tree/text"
    head -c $((64 * MIB)) "$tree/big" >"$tree/mid"
    head -c $MIB "$tree/big" >"$tree/small"
    touch "$tree/.done"
}

# Lines of 4,500 bytes, whose LFs fall anywhere in a buffer.  Apart from
# make_tree, so that a tree made before it gets it too (and new images).
make_long_text() {
    local line
    [ -f "$WORK/tree/long" ] && return
    line=$(printf 'The quick brown fox jumps over the lazy dog. %.0s' {1..100})
    { yes "$line" || true; } | head -c $((200 * MIB)) >"$WORK/long.tmp"
    mv "$WORK/long.tmp" "$WORK/tree/long"
}

# Text mode against binary for one file, through a pipe and into a file.
text_ratios() {
    local file=$1 what=$2 pipe_b pipe_t file_b file_t
    pipe_b=$(median_to '|' "$QVTYPE" -b "$file")
    pipe_t=$(median_to '|' "$QVTYPE" "$file")
    file_b=$(median_to "$WORK/out" "$QVTYPE" -b "$file")
    file_t=$(median_to "$WORK/out" "$QVTYPE" "$file")
    printf '  %-16s pipe %s / %s = %s (<= 1.5x)   file %s / %s = %s (<= 1.5x)\n' "$what" \
        "$pipe_t" "$pipe_b" "$(ratio "$pipe_t" "$pipe_b")" \
        "$file_t" "$file_b" "$(ratio "$file_t" "$file_b")"
}

instructions() {
    pinned valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

make_tree
make_long_text
for bs in 4096 1024; do disk_image "$WORK/disk-$bs.img" $((1800 * 1024)) "$WORK/tree" -b "$bs"; done

for bs in 4096 1024; do
    image=$WORK/disk-$bs.img
    dev=$(partition_device "$image")
    export QVDISK81=$image
    cat "$image" >/dev/null  # page cache warm
    # dd reads the big file's bytes where they lie, one block per read.
    first=$(debugfs -R "bmap /big 0" "$dev" 2>/dev/null)
    blocks=$((1024 * MIB / bs))
    echo "== $bs-byte blocks (times: median of $RUNS runs, seconds)"

    dd_big=$(median dd if="$image" of=/dev/null bs=$bs skip=$((4096 * 512 / bs + first)) count=$blocks)
    type_big=$(median "$QVTYPE" -b /big)
    cat_big=$(median debugfs -R "cat /big" "$dev")
    get_big=$(median "$QVGET" /big "$WORK/out")
    dump_big=$(median debugfs -R "dump /big $WORK/out" "$dev")
    printf '1 GiB file:   dd %s  qvtype -b %s  debugfs cat %s  qvget %s  debugfs dump %s\n' \
        "$dd_big" "$type_big" "$cat_big" "$get_big" "$dump_big"

    type_sparse=$(median "$QVTYPE" -b /sparse)
    cat_sparse=$(median debugfs -R "cat /sparse" "$dev")
    printf '1 GiB sparse: qvtype -b %s  debugfs cat %s\n' "$type_sparse" "$cat_sparse"

    text_b=$(median "$QVTYPE" -b /text)
    text_t=$(median "$QVTYPE" /text)
    cat_text=$(median debugfs -R "cat /text" "$dev")
    printf '200 MiB text: qvtype -b %s  qvtype (text mode) %s  debugfs cat %s\n' \
        "$text_b" "$text_t" "$cat_text"

    printf 'ratios:       qvtype -b / dd %s (target <= 1.15x)   debugfs cat / dd %s\n' \
        "$(ratio "$type_big" "$dd_big")" "$(ratio "$cat_big" "$dd_big")"
    printf '              text mode / binary %s (<= 1.5x)   sparse qvtype / debugfs %s (<= 1x)\n' \
        "$(ratio "$text_t" "$text_b")" "$(ratio "$type_sparse" "$cat_sparse")"
    printf '              qvget / debugfs dump %s (<= 1x)\n' "$(ratio "$get_big" "$dump_big")"
    echo "text mode / binary, 200 MiB, seconds through a pipe to cat and into a file on $WORK:"
    text_ratios /text "62-byte lines"
    text_ratios /long "4500-byte lines"

    ins_type=$(instructions "$QVTYPE" -b /mid)
    ins_cat=$(instructions debugfs -R "cat /mid" "$dev")
    printf 'instructions, 64 MiB: qvtype -b %s  debugfs cat %s  ratio %s (<= 0.33x)\n' \
        "$ins_type" "$ins_cat" "$(ratio "$ins_type" "$ins_cat")"

    printf 'peak RSS (KiB): qvtype -b 1 MiB %s, 1 GiB %s; qvget 1 MiB %s, 1 GiB %s (< 4096)\n' \
        "$(peak_rss_kib "$QVTYPE" -b /small)" "$(peak_rss_kib "$QVTYPE" -b /big)" \
        "$(peak_rss_kib "$QVGET" /small "$WORK/out")" "$(peak_rss_kib "$QVGET" /big "$WORK/out")"
    rm -f "$WORK/out"
done
