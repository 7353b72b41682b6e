#!/usr/bin/env bash
# Scan throughput: kx_am scanning a directory of small files through scan
# control (the scan driver sends each file as real-time scan would), beside
# clamd and clamdscan on the same files.
#   tests/bench/scan_throughput.sh BUILD_DIR [--files N] [--threads T] [--peer]
# BUILD_DIR is a build tree whose installation lies inside it (KX_INSTALL_BIN_DIR
# and KX_INSTALL_BASE_DIR under BUILD_DIR), with kx_am and scan_demo_modules
# built. Figures mean something only from an optimized build without
# sanitizers; the script asserts nothing about speed. It fails unless every
# side denies (or reports) every test file and nothing else.
#
# Both sides get the same files (N of 1 to 16 KiB, seeded, each unique, with a
# few copies of the standard antivirus test file among them), one signature
# (the test file's), no archive extraction, no hashing and no cache that could
# answer; start-up (pattern or database load, kx_am's first generation) lies
# outside the timed window. Without --peer the peer is not run. With --peer,
# tools/bench/peers/install_clamav.sh installs Debian's clamav-daemon and
# clamdscan when missing, and the script starts its own clamd in the
# foreground on a private configuration and a local socket in its temp
# directory. It ends only the processes it started, by their pid, and removes
# its temp directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)

usage() { echo "usage: $0 BUILD_DIR [--files N] [--threads T] [--peer]" >&2; exit 2; }
[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
n_files=20000
threads=$(nproc)
peer=0
while [ $# -gt 0 ]; do
  case "$1" in
    --files) [ $# -ge 2 ] || usage; n_files=$2; shift 2 ;;
    --threads) [ $# -ge 2 ] || usage; threads=$2; shift 2 ;;
    --peer) peer=1; shift ;;
    *) usage ;;
  esac
done
case "$n_files" in ''|*[!0-9]*) usage ;; esac
case "$threads" in ''|*[!0-9]*) usage ;; esac
[ "$n_files" -ge 1 ] && [ "$threads" -ge 1 ] || usage

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
bin_dir=$(cache_value KX_INSTALL_BIN_DIR)
base_dir=$(cache_value KX_INSTALL_BASE_DIR)
build_type=$(cache_value CMAKE_BUILD_TYPE)
sanitize=$(cache_value KX_SANITIZE)
lib_dir="${bin_dir}lib/"
kx_am="${bin_dir}kx_am"
keld_ptn="$build/src/outside/libkeld/keld_ptn"
mapping="$build/mapping/feature_set_mapping.scan_demo.cfg"
for f in "$kx_am" "$keld_ptn" "$mapping" "${lib_dir}liborvd_scan_driver.so" "${lib_dir}liborvd_bridge_double.so"; do
  [ -e "$f" ] || { echo "$0: $f is missing; build kx_am, keld_ptn and scan_demo_modules in $build" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kx_scan_bench.XXXXXX")
kx_pid=""
clamd_pid=""
cleanup() {  # only the processes this script started, by their pid
  if [ -n "$kx_pid" ] && kill -0 "$kx_pid" 2>/dev/null; then kill -KILL "$kx_pid" 2>/dev/null || true; wait "$kx_pid" 2>/dev/null || true; fi
  if [ -n "$clamd_pid" ] && kill -0 "$clamd_pid" 2>/dev/null; then kill -KILL "$clamd_pid" 2>/dev/null || true; wait "$clamd_pid" 2>/dev/null || true; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

files="$scratch/files"
mkdir -p "$files"
test_hex=$(awk -F'\t' '$1 == "sig" && $2 == "KELD_Test_File" { print $9 }' "$top/src/outside/libkeld/patterns/main.ptn")
[ -n "$test_hex" ] || { echo "$0: no KELD_Test_File signature in main.ptn" >&2; exit 1; }
n_test=$(( n_files / 5000 + 3 ))

# The files: seeded random sizes and content, each one unique (its index is
# in it), and the test file, built from the signature's own bytes.
python3 - "$files" "$n_files" "$n_test" "$test_hex" <<'PY'
import os, random, sys
where, n, n_test, test_hex = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(20261219)
for i in range(n):
    sub = os.path.join(where, "d%02d" % (i % 50))
    os.makedirs(sub, exist_ok=True)
    size = rng.randint(1024, 16384)
    head = ("file %d of the scan benchmark\n" % i).encode()
    body = rng.randbytes(size - len(head)) if hasattr(rng, "randbytes") else bytes(rng.getrandbits(8) for _ in range(size - len(head)))
    with open(os.path.join(sub, "f%06d.bin" % i), "wb") as out:
        out.write(head + body)
test = bytes.fromhex(test_hex)
for i in range(n_test):
    with open(os.path.join(where, "d%02d" % (i % 50), "test-%03d.com" % i), "wb") as out:
        out.write(test)
PY
total=$(( n_files + n_test ))
echo "== $total files under $files ($n_files of 1 to 16 KiB, $n_test test files)"

# Our side's one-signature main pattern.
{ printf 'KELDPTN\t1\t1\t0\n'; grep -P '^sig\tKELD_Test_File\t' "$top/src/outside/libkeld/patterns/main.ptn"; } >"$scratch/bench.ptn"
"$keld_ptn" make "$scratch/bench.ptn" "$scratch/bench.kpf" >/dev/null

# The profile: deny access for the test file's type (Test_Virus, index 3),
# no archive layer, no hashing; the sniffer and the exclusion rules stay on.
description="$scratch/description.json"
cat >"$description" <<EOF
{
  "global": {"maxFileScanSize": 100},
  "machines": [{
    "uuid": "0000-0000-0000",
    "realtime_scan_index": 0,
    "profiles": [{
      "config_id": 7,
      "active_action_enable": 0,
      "scanlayer_decompress": 0,
      "hash_config": {"flags": 0, "max_file_size_mb": 0},
      "action_by_type": [25, 25, 25, 0, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25],
      "action_2nd_by_type": [25, 25, 25, 0, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25, 25]
    }]
  }]
}
EOF

# Checks a side's list of flagged paths against the test files: every test
# file flagged, nothing else.
check_flagged() {  # side, file of flagged paths (one a line)
  python3 - "$1" "$2" "$n_test" <<'PY'
import os, sys
side, listed, n_test = sys.argv[1], sys.argv[2], int(sys.argv[3])
paths = [l.rstrip("\n") for l in open(listed) if l.strip()]
wrong = [p for p in paths if not os.path.basename(p).startswith("test-")]
found = {p for p in paths if os.path.basename(p).startswith("test-")}
if wrong or len(found) != n_test:
    print("%s: %d of %d test files flagged, %d other file(s) flagged%s" %
          (side, len(found), n_test, len(wrong), (": " + wrong[0]) if wrong else ""), file=sys.stderr)
    sys.exit(1)
PY
}

declare -A ours_rate ours_found
# One run of kx_am with the scan driver over the files with the given threads.
run_ours() {
  local t=$1 run="$scratch/ours-$1"
  local work="$run/am" log_dir="$run/log" out="$run/scanned.jsonl"
  mkdir -p "$log_dir"
  "$top/tools/kx_am_install/prepare_work_dir.sh" --scan "${base_dir}am" "$work" "$mapping" \
    "${lib_dir}liborvd_bridge_double.so=config=$description,record=$run/detections.jsonl" \
    "${lib_dir}liborvd_scan_driver.so=dir=$files,threads=$t,out=$out" >/dev/null
  rm -f -- "$work"/'kpf$zrq.'[0-9][0-9][0-9]
  cp -- "$scratch/bench.kpf" "$work/kpf\$zrq.010"
  "$kx_am" -n -v "${KX_BENCH_LOG_LEVEL:-3}" -d "$work" -g "$log_dir" -f "$work/kx_am.ini" >"$log_dir/kx_am.out" 2>&1 &
  kx_pid=$!
  local done_line="" waited=0
  # Generous: the sanitizer build is many times slower.
  while [ $waited -lt 36000 ]; do
    done_line=$(grep -m 1 "\[SCAN_DRIVER\] done:" "$log_dir/kx_am.log" 2>/dev/null || true)
    [ -n "$done_line" ] && break
    kill -0 "$kx_pid" 2>/dev/null || break
    sleep 0.05
    waited=$((waited + 1))
  done
  local status=0
  if kill -0 "$kx_pid" 2>/dev/null; then kill -TERM "$kx_pid"; fi
  wait "$kx_pid" || status=$?
  kx_pid=""
  if [ -z "$done_line" ]; then
    echo "kx_am ($t thread(s)): the scan driver did not finish" >&2
    tail -n 40 "$log_dir/kx_am.out" "$log_dir/kx_am.log" >&2 || true
    exit 1
  fi
  [ "$status" -eq 0 ] || { echo "kx_am ($t thread(s)) ended with status $status" >&2; exit 1; }
  local line=${done_line#*\[SCAN_DRIVER\] done: }; line=${line%% |*}
  echo "== kx_am, $t thread(s): $line"
  local f a d e ms
  read -r f a d e ms < <(sed -E 's/files=([0-9]+) allowed=([0-9]+) denied=([0-9]+) errors=([0-9]+) elapsed_ms=([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$line")
  if [ "$f" -ne "$total" ] || [ "$e" -ne 0 ]; then
    echo "kx_am ($t thread(s)): $f of $total files scanned, $e error(s)" >&2; exit 1
  fi
  python3 -c 'import json,sys
for l in open(sys.argv[1]):
    r = json.loads(l)
    if r["action"] == "deny": print(r["path"])' "$out" >"$run/denied.txt"
  check_flagged "kx_am ($t thread(s))" "$run/denied.txt"
  ours_found[$t]=$d
  ours_rate[$t]=$(python3 -c 'import sys; print("%.0f" % (int(sys.argv[1]) * 1000.0 / max(int(sys.argv[2]), 1)))' "$f" "$ms")
}

thread_counts=(1)
[ "$threads" -gt 1 ] && thread_counts+=("$threads")
for t in "${thread_counts[@]}"; do run_ours "$t"; done

declare -A peer_rate peer_found
# With one thread only the single-stream run happens: its label is set last.
peer_label=([$threads]="clamdscan --multiscan --fdpass" [1]="clamdscan")
if [ "$peer" -eq 1 ]; then
  "$top/tools/bench/peers/install_clamav.sh"
  db="$scratch/clamdb"
  mkdir -p "$db" "$scratch/clamtmp"
  printf 'KELD_Test_File:0:0:%s\n' "$test_hex" >"$db/bench.ndb"
  conf="$scratch/clamd.conf"
  cat >"$conf" <<EOF
LocalSocket $scratch/clamd.sock
LocalSocketMode 600
DatabaseDirectory $db
TemporaryDirectory $scratch/clamtmp
LogFile $scratch/clamd.log
Foreground yes
DisableCache yes
MaxThreads $threads
MaxQueue $(( threads * 4 + 100 ))
ScanArchive no
SelfCheck 0
EOF
  clamd --config-file="$conf" >"$scratch/clamd.out" 2>&1 &
  clamd_pid=$!
  for _ in $(seq 1 1200); do
    [ -S "$scratch/clamd.sock" ] && break
    kill -0 "$clamd_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -S "$scratch/clamd.sock" ]; then
    echo "clamd did not open its socket" >&2; cat "$scratch/clamd.out" "$scratch/clamd.log" >&2 || true; exit 1
  fi
  run_peer() {  # thread count, clamdscan options...
    local t=$1; shift
    local started ended status=0
    started=$(date +%s.%N)
    clamdscan --config-file="$conf" --no-summary --infected "$@" "$files" >"$scratch/clamdscan-$t.out" 2>&1 || status=$?
    ended=$(date +%s.%N)
    # 1: something was found; anything else is a failure.
    if [ "$status" -ne 1 ]; then
      echo "clamdscan $* ended with status $status" >&2; tail -n 20 "$scratch/clamdscan-$t.out" >&2; exit 1
    fi
    sed -n 's/: KELD_Test_File\(\.UNOFFICIAL\)\? FOUND$//p' "$scratch/clamdscan-$t.out" >"$scratch/clamdscan-$t.found"
    check_flagged "clamdscan $*" "$scratch/clamdscan-$t.found"
    peer_found[$t]=$(wc -l <"$scratch/clamdscan-$t.found")
    peer_rate[$t]=$(python3 -c 'import sys; print("%.0f" % (int(sys.argv[1]) / max(float(sys.argv[3]) - float(sys.argv[2]), 1e-6)))' "$total" "$started" "$ended")
    echo "== ${peer_label[$t]}: ${peer_found[$t]} found, ${peer_rate[$t]} files/s"
  }
  run_peer 1
  [ "$threads" -gt 1 ] && run_peer "$threads" --multiscan --fdpass
  kill -TERM "$clamd_pid"
  wait "$clamd_pid" || true
  clamd_pid=""
fi

echo
echo "Scan throughput: $total files ($n_test test files), build type ${build_type:-?}${sanitize:+, KX_SANITIZE=$sanitize}"
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s | %-14s | %-12s | %-32s | %-12s | %-9s | %s\n' threads "kx_am files/s" "kx_am found" peer "peer files/s" "peer found" "kx_am/peer"
for t in "${thread_counts[@]}"; do
  if [ "$peer" -eq 1 ]; then
    ratio=$(python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / max(float(sys.argv[2]), 1e-9)))' "${ours_rate[$t]}" "${peer_rate[$t]}")
    printf '%-8s | %14s | %12s | %-32s | %12s | %9s | %s\n' "$t" "${ours_rate[$t]}" "${ours_found[$t]}" "${peer_label[$t]}" "${peer_rate[$t]}" "${peer_found[$t]}" "$ratio"
  else
    printf '%-8s | %14s | %12s | %-32s | %12s | %9s | %s\n' "$t" "${ours_rate[$t]}" "${ours_found[$t]}" "(not run)" - - -
  fi
done
[ "$peer" -eq 1 ] || echo "The peer was not run (--peer runs clamd and clamdscan on the same files)."
