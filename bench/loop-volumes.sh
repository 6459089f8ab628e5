# Sourced by the baseline scripts: scratch loop volumes, an empty page cache before each timed
# run, and the best of several runs, for our benchmarks and for the tools they are compared
# with. Everything made is unmounted, detached and deleted when the script ends, however it ends.
#   loop_volumes_setup NAME   work folder /tmp/moravela-bench-NAME.*, volumes below
#                             /media/moravela-bench-NAME-<pid>/; sets $work and $top
#   volume NAME FS MIB        a MIB MiB volume formatted with FS, mounted at $top/NAME
#   cold                      writes everything out and empties the page cache
#   best BEFORE AFTER CMD...  best wall time in seconds of $runs runs of CMD, each from an
#                             empty cache; BEFORE and AFTER are evaluated around it, untimed
#   ours NAME                 best real time in seconds of the benchmark NAME of $bench over
#                             $runs repetitions, each from an empty cache ("failed" if none ran)

loop_volumes_setup() {
  local name=$1
  work=$(mktemp -d "/tmp/moravela-bench-$name.XXXXXX")
  # Each volume is mounted at /media/<folder>/<volume>, where a desktop mounts a user's disks:
  # a disk mounted one level deeper reads as not connected to the runs that pin their folders.
  top_parent=/media/moravela-bench-$name-$$
  top=$top_parent
  mounts=()
  devices=()
  trap loop_volumes_cleanup EXIT
}

loop_volumes_cleanup() {
  set +e
  for m in "${mounts[@]}"; do (umount "$m" 2>/dev/null || umount -l "$m") && rmdir "$m"; done
  for d in "${devices[@]}"; do losetup -d "$d"; done
  rm -rf "$work"
  rmdir "$top" "$top_parent" 2>/dev/null
}

volume() {
  local name=$1 fs=$2 img="$work/$1.img" dev
  truncate -s "$3M" "$img"
  case $fs in
    btrfs | xfs) "mkfs.$fs" -q -f "$img" >/dev/null ;;
    *) "mkfs.$fs" -q "$img" ;;
  esac
  dev=$(losetup --find --show "$img")
  devices+=("$dev")
  mkdir -p "$top/$name"
  mount "$dev" "$top/$name"
  mounts+=("$top/$name")
}

cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }

best() {
  local before=$1 after=$2; shift 2
  local best_s="" s e t
  for _ in $(seq "$runs"); do
    eval "$before"
    cold
    s=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    e=$EPOCHREALTIME
    eval "$after"
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$t < $best_s" | bc -l)" -eq 1 ]; then best_s=$t; fi
  done
  printf "%.3f" "$best_s"
}

ours() {
  local name=$1 out="$work/$1.csv"
  MORAVELA_BENCH_COLD=1 "$bench" --benchmark_filter="^$name/" --benchmark_repetitions="$runs" \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1 || true
  awk -F, -v n="\"$name/iterations:1/real_time\"" '
    $1 == n { t = $3 / 1000; if (best == "" || t < best) best = t }
    END { if (best == "") print "failed"; else printf "%.3f", best }' "$out"
}
