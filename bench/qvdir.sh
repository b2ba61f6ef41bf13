#!/bin/bash
# Speed and memory of qvdir -l and -lt against debugfs "ls -l" on directories
# of 2,000, 20,000 and 100,000 entries in partition 2 of a whole-disk image.
#
#   bench/qvdir.sh [BUILD_DIR]     (default: build)
#
# The image is made once in $QV_BENCH_DIR (default /tmp/qv-bench) and reused.
# RUNS (default 5) runs of each command, page cache warm; medians in seconds.
set -euo pipefail
export PATH=/usr/sbin:/sbin:$PATH LC_ALL=C

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$SRC/build}" && pwd)
WORK=${QV_BENCH_DIR:-/tmp/qv-bench}
RUNS=${RUNS:-5}
QVDIR=$BUILD/programs/qvdir
SIZES="2000 20000 100000"
mkdir -p "$WORK"
. "$SRC/bench/lib.sh"

# Names in no particular order and modification times spread over ten
# years, so that both sorts have work to do.
make_tree() {
    local tree=$WORK/dirs
    [ -f "$tree/.done" ] && return
    rm -rf "$tree" && mkdir -p "$tree"
    for n in $SIZES; do
        mkdir "$tree/d$n"
        perl -e '
            my ($dir, $n) = @ARGV;
            srand(42);
            for my $i (1 .. $n) {
                my $name = sprintf("%s/%08x-%d", $dir, int(rand(2**32)), $i);
                open(my $f, ">", $name) or die "$name: $!";
                close($f);
                my $t = 1400000000 + int(rand(315360000));
                utime($t, $t, $name) or die;
            }' "$tree/d$n" "$n"
    done
    touch "$tree/.done"
}

make_tree
# 4 KiB blocks and 512 MiB: four block groups, one descriptor block, and
# inodes enough for every entry.
IMAGE=$WORK/dir.img
disk_image "$IMAGE" $((512 * 1024)) "$WORK/dirs" -b 4096 -N 131072
DEVICE=$(partition_device "$IMAGE")
export QVDISK81=$IMAGE

# The listings agree before anything is timed.
for n in $SIZES; do
    lines=$("$QVDIR" -l /d$n | wc -l)
    [ "$lines" -eq "$n" ] || { echo "qvdir -l /d$n: $lines lines, not $n" >&2; exit 1; }
done

printf '%-8s %10s %10s %10s %8s %8s %11s %11s\n' entries debugfs "qvdir -l" "qvdir -lt" \
    "-l" "-lt" "RSS -l KiB" "KiB/entry"
prev_l=""
for n in $SIZES; do
    d=$(median debugfs -R "ls -l /d$n" "$DEVICE")
    l=$(median "$QVDIR" -l /d$n)
    t=$(median "$QVDIR" -lt /d$n)
    rss=$(peak_rss_kib "$QVDIR" -l /d$n)
    printf '%-8s %10s %10s %10s %8s %8s %11s' "$n" "$d" "$l" "$t" "$(ratio "$l" "$d")" \
        "$(ratio "$t" "$d")" "$rss"
    if [ -n "$prev_l" ]; then
        awk -v r1="$prev_rss" -v r2="$rss" -v n1="$prev_n" -v n2="$n" \
            'BEGIN { printf " %11.2f", (r2 - r1) / (n2 - n1) }'
    fi
    echo
    prev_l=$l prev_rss=$rss prev_n=$n
done
echo "ratios: qvdir time / debugfs time (below 1.00x: qvdir is faster)"
echo "KiB/entry: growth of peak memory per added entry"

# Growth with n: the time per entry, which n log n keeps nearly flat.
echo
printf '%-8s %14s %14s\n' entries "-l us/entry" "-lt us/entry"
for n in $SIZES; do
    l=$(median "$QVDIR" -l /d$n)
    t=$(median "$QVDIR" -lt /d$n)
    awk -v n="$n" -v l="$l" -v t="$t" 'BEGIN { printf "%-8s %14.2f %14.2f\n", n, l * 1e6 / n, t * 1e6 / n }'
done
