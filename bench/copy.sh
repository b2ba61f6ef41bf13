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

# The files: 1 GiB of random bytes, 1 GiB with four data blocks, 200 MiB of
# text; 64 MiB for callgrind and 1 MiB for the memory comparison.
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

# disk-BS.img: partition 1 small, partition 2 the ext2 file system.
make_image() {
    local bs=$1 image=$WORK/disk-$1.img
    [ -f "$image.done" ] && return
    local fs_kib=$((1500 * 1024))
    rm -f "$image" "$image.fs"
    mke2fs -q -F -t ext2 -b "$bs" -d "$WORK/tree" "$image.fs" "${fs_kib}k"
    truncate -s $(((4096 + fs_kib * 2) * 512)) "$image"
    printf 'label: dos\nstart=2048, size=2048, type=6\nstart=4096, type=83\n' |
        sfdisk -q --no-reread --no-tell-kernel "$image" >/dev/null
    dd if="$image.fs" of="$image" bs=1M seek=2 conv=notrunc,sparse status=none
    rm -f "$image.fs"
    touch "$image.done"
}

now() { echo "${EPOCHREALTIME/./}"; }

# Every command runs in the same small environment: the BIOS stand-in looks
# its image up in the environment on each request, as a DOS program's small
# environment would be searched, so the caller's shell must not weigh in.
pinned() { env -i PATH="$PATH" QVDISK81="$QVDISK81" "$@"; }

# Median wall time of RUNS runs of a command, in seconds.
median() {
    local times=() t0 t1
    for ((i = 0; i < RUNS; i++)); do
        rm -f "$WORK/out"
        t0=$(now)
        pinned "$@" >/dev/null 2>&1
        t1=$(now)
        times+=($((t1 - t0)))
    done
    rm -f "$WORK/out"
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e6 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

instructions() {
    pinned valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }'
}

peak_rss_kib() { pinned /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

make_tree
for bs in 4096 1024; do make_image $bs; done

for bs in 4096 1024; do
    image=$WORK/disk-$bs.img
    dev="$image?offset=$((4096 * 512))"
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

    ins_type=$(instructions "$QVTYPE" -b /mid)
    ins_cat=$(instructions debugfs -R "cat /mid" "$dev")
    printf 'instructions, 64 MiB: qvtype -b %s  debugfs cat %s  ratio %s (<= 0.33x)\n' \
        "$ins_type" "$ins_cat" "$(ratio "$ins_type" "$ins_cat")"

    printf 'peak RSS (KiB): qvtype -b 1 MiB %s, 1 GiB %s; qvget 1 MiB %s, 1 GiB %s (< 4096)\n' \
        "$(peak_rss_kib "$QVTYPE" -b /small)" "$(peak_rss_kib "$QVTYPE" -b /big)" \
        "$(peak_rss_kib "$QVGET" /small "$WORK/out")" "$(peak_rss_kib "$QVGET" /big "$WORK/out")"
    rm -f "$WORK/out"
done
