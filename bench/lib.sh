# What the benchmarks share: their whole-disk images and their timings.
# Sourced after WORK, RUNS and QVDISK81 (when used) are set.

# disk_image IMAGE FS_KIB TREE [MKE2FS OPTIONS...]: a whole-disk image whose
# partition 1 is a small placeholder and partition 2, from sector 4096, an
# ext2 file system holding TREE.  Made once, then reused until a file is
# added to TREE.
disk_image() {
    local image=$1 fs_kib=$2 tree=$3
    shift 3
    [ -f "$image.done" ] && [ ! "$tree" -nt "$image.done" ] && return
    rm -f "$image" "$image.fs"
    mke2fs -q -F -t ext2 "$@" -d "$tree" "$image.fs" "${fs_kib}k" >/dev/null
    truncate -s $(((4096 + fs_kib * 2) * 512)) "$image"
    printf 'label: dos\nstart=2048, size=2048, type=6\nstart=4096, type=83\n' |
        sfdisk -q --no-reread --no-tell-kernel "$image" >/dev/null
    dd if="$image.fs" of="$image" bs=1M seek=2 conv=notrunc,sparse status=none
    rm -f "$image.fs"
    touch "$image.done"
}

# debugfs's name for partition 2 of such an image.
partition_device() { echo "$1?offset=$((4096 * 512))"; }

# Every command runs in the same small environment: the BIOS stand-in looks
# its image up in the environment on each request, as a DOS program's small
# environment would be searched, so the caller's shell must not weigh in.
pinned() { env -i PATH="$PATH" QVDISK81="${QVDISK81:-}" "$@"; }

now() { echo "${EPOCHREALTIME/./}"; }

# Median wall time of RUNS runs of a command, in seconds, its standard
# output into the file OUT, or, when OUT is "|", through a pipe into cat,
# which drains it to /dev/null.  BEFORE_RUN, when set, runs untimed before each run.
median_to() {
    local out=$1 times=() t0 t1
    shift
    for ((i = 0; i < RUNS; i++)); do
        ${BEFORE_RUN:-:}
        t0=$(now)
        if [ "$out" = "|" ]; then
            pinned "$@" 2>/dev/null | cat >/dev/null
        else
            pinned "$@" >"$out" 2>/dev/null
        fi
        t1=$(now)
        times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e6 }'
}

median() { median_to /dev/null "$@"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

peak_rss_kib() { pinned /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
