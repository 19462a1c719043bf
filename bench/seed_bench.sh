#!/usr/bin/env bash
# A large seed, as a user gives it: `tarnivel-server install --dev --seed <file>` on a
# fresh directory with a seed of 250,000 rows, then one of 1,000,000 (a fifth relations,
# a tenth products, the rest sent invoices of one line each, which the hooks number,
# total and book), each timed from the start of the process to its line "seeded
# administration ...". The seed's rows go into the administration in one transaction.
# Printed for each: the seconds, the process's CPU time by then (user and system) and its
# peak resident memory at that line, as
#   ratio seed_<rows>_seconds <seconds> goal <=<goal>
#   ratio seed_<rows>_peak_mib <MiB> goal <=<goal>
# with the goals 20 s for 250,000 rows and 120 s and 2,560 MiB for 1,000,000.
#
# Usage: bench/seed_bench.sh [rows ...; default 250000 1000000]
# Environment: BUILD (the build directory holding tarnivel-server, default build),
# TARNIVEL_BENCH_TMP (scratch, default /var/tmp). Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD:-build}"
port="$(python3 bench/free_ports.py)"
server="$build/tarnivel-server"
[[ -x "$server" ]] || { echo "seed_bench: no $server (build the target tarnivel-server)" >&2; exit 1; }
counts=("$@")
((${#counts[@]})) || counts=(250000 1000000)

work="$(mktemp -d "${TARNIVEL_BENCH_TMP:-/var/tmp}/seed-bench-XXXXXX")"
pid=""
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The goals: seconds, and the peak in MiB (none for the smaller seed).
goal_seconds() { if (($1 >= 1000000)); then echo 120; elif (($1 >= 250000)); then echo 20; else echo 60; fi; }
goal_peak_mib() { if (($1 >= 1000000)); then echo 2560; else echo ""; fi; }

seed_once() {
  local rows=$1
  rm -rf "$work/server" "$work/seed.json" "$work/server.log"
  python3 bench/wholesale_seed.py "$rows" "$work/seed.json"

  local start end
  start=$(date +%s.%N)
  "$server" install --dev --dir "$work/server" --port "$port" --seed "$work/seed.json" >"$work/server.log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null && ! grep -q '^seeded administration' "$work/server.log"; do sleep 0.1; done
  end=$(date +%s.%N)
  grep -q '^seeded administration' "$work/server.log" || { cat "$work/server.log" >&2; exit 1; }
  local peak_kib cpu_ticks
  peak_kib=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  # The process's CPU time by then, user and system (every thread's), in clock ticks.
  cpu_ticks=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12, $13 }' || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
  grep '^seeded administration' "$work/server.log" | sed 's/^/  /'
  local seconds
  seconds=$(python3 -c "print(f'{$end - $start:.1f}')")
  echo "  install --dev --seed: $seconds s"
  if [[ -n "$cpu_ticks" ]]; then
    local tick user system
    tick=$(getconf CLK_TCK)
    # Beside the wall clock: CPU time near it is one thread busy the whole install.
    read -r user system <<<"$cpu_ticks"
    echo "  its CPU by then: $(python3 -c "print(f'{$user / $tick:.1f} s user, {$system / $tick:.1f} s system')")"
  fi
  [[ -n "$peak_kib" ]] && echo "  the server's peak memory (resident): $((peak_kib / 1024)) MiB"
  echo "ratio seed_${rows}_seconds $seconds goal <=$(goal_seconds "$rows")"
  local peak_goal
  peak_goal=$(goal_peak_mib "$rows")
  [[ -n "$peak_goal" && -n "$peak_kib" ]] && echo "ratio seed_${rows}_peak_mib $((peak_kib / 1024)) goal <=$peak_goal"
  return 0
}

for rows in "${counts[@]}"; do
  echo "== a seed of $rows rows"
  seed_once "$rows"
done
