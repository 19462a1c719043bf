#!/usr/bin/env bash
# One large administration, measured from outside the process as a user meets it: a
# wholesale seed of 1,000,000 rows (bench/wholesale_seed.py) installed with
# `install --dev --seed`, stopped as soon as it serves (which may cut its first backup),
# then
#   start      `run` until its first hourly cycle has made the administration's backup
#              (a backup left under ".part" by the stop must be gone by then)
#   restart    `run` again, no backup due: the opening alone, until it serves
#   copy       `cp -a` of the server's and the administration's directories (the peer)
#   backup     the console command `backup`
#   restore    the console command `restore` of that backup
#   sizes      the administration's page file and log beside SQLite holding the same rows,
#              and the rows' own JSON (bench/sqlite_sizes.cpp); then where the page
#              file's bytes go: its leaves' fill and their entries' bytes (bench/page_census.cpp)
#   query      pages of a query over a table of as many relations, with the server's peak
#              anonymous memory (bench/query_page_bench.cpp, its figures named large_query_)
# each with its seconds, the peak of its anonymous memory (RssAnon, sampled every 5 ms)
# and its peak resident size (VmHWM). Printed as
#   ratio <what>_peak_anon_mib <MiB> goal <=64
#   ratio backup_vs_copy <backup seconds / copy seconds> goal <=1.5
# The page file and the log are mapped or read through the page cache: what is resident
# of them is the kernel's to drop, not the process's own, so the goal is on anonymous
# memory.
#
# Usage: bench/large_administration_bench.sh [rows; default 1000000]
# Environment: BUILD (the build directory holding tarnivel-server, default build),
# TARNIVEL_BENCH_TMP (scratch, default /var/tmp). Needs python3.
set -euo pipefail
cd "$(dirname "$0")/.."

build="${BUILD:-build}"
server="$(realpath "$build/tarnivel-server" 2>/dev/null || true)"
[[ -x "$server" ]] || { echo "large_administration_bench: no $build/tarnivel-server (build the target tarnivel-server)" >&2; exit 1; }
rows="${1:-1000000}"
port="$(python3 bench/free_ports.py)"

work="$(mktemp -d "${TARNIVEL_BENCH_TMP:-/var/tmp}/large-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
dir="$work/server"

# measure <name> <stop condition> <command ...>: runs the command, samples its memory
# until it ends or the condition holds, and prints the figures. Conditions: "exit";
# "serving" (its output says it serves; then 3 s more); "backup:<base>" (it serves, the
# base holds a finished backup and no backup beside it has been under way for 1 s).
cat >"$work/measure.py" <<'EOF_MEASURE'
import os, signal, subprocess, sys, time
name, until, command = sys.argv[1], sys.argv[2], sys.argv[3:]
out_path = os.environ["MEASURE_OUT"]
with open(out_path, "wb") as out:
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT)
    peak_anon = peak_rss = 0
    served_at = None
    stop_at = None
    def status():
        try:
            with open(f"/proc/{child.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            return int(fields["RssAnon"].split()[0]), int(fields["VmHWM"].split()[0])
        except (OSError, KeyError, ValueError):
            return None
    quiet_since = None
    def cutting(backups):
        try:
            return any(n.endswith(".part") for b in os.listdir(backups)
                       for n in os.listdir(os.path.join(backups, b)))
        except OSError:
            return False
    def finished_backup(base):
        try:
            return any(not n.endswith(".part") and os.path.isfile(os.path.join(base, n, "backup.json"))
                       for n in os.listdir(base))
        except OSError:
            return False
    while child.poll() is None:
        s = status()
        if s:
            peak_anon, peak_rss = max(peak_anon, s[0]), max(peak_rss, s[1])
        if until != "exit":
            if served_at is None:
                with open(out_path, "rb") as f:
                    if b"\nserving " in f.read():
                        served_at = time.monotonic() - started
            if served_at is not None and stop_at is None:
                if until == "serving":
                    stop_at = time.monotonic() + 3
                elif until.startswith("backup:") and finished_backup(until[7:]):
                    # The cycle backs up the server's own database after the
                    # administrations: it is over once nothing is under ".part" for 1 s.
                    if cutting(os.path.dirname(until[7:])):
                        quiet_since = None
                    elif quiet_since is None:
                        quiet_since = time.monotonic()
                    elif time.monotonic() - quiet_since >= 1:
                        stop_at = time.monotonic()
            if stop_at is not None and time.monotonic() >= stop_at:
                child.send_signal(signal.SIGTERM)
                child.wait()
                break
        time.sleep(0.005)
    seconds = time.monotonic() - started
    if until == "exit" and child.returncode != 0:
        sys.stdout.write(open(out_path).read())
        sys.exit(f"{name}: exit code {child.returncode}")
    shown = served_at if served_at is not None else seconds
    print(f"  {name}: {shown:.1f} s, peak anonymous {peak_anon / 1024:.1f} MiB, peak resident {peak_rss / 1024:.1f} MiB")
    print(f"ratio {name}_peak_anon_mib {peak_anon / 1024:.1f} goal <=64")
    with open(os.environ["MEASURE_SECONDS"], "w") as f:
        f.write(f"{seconds:.3f}\n")
EOF_MEASURE
measure() { MEASURE_OUT="$work/$1.out" MEASURE_SECONDS="$work/$1.seconds" python3 "$work/measure.py" "$@"; }

echo "== one administration of $rows rows"
python3 bench/wholesale_seed.py "$rows" "$work/seed.json"
measure install serving "$server" install --dev --dir "$dir" --port "$port" --seed "$work/seed.json" |
  grep -v '^ratio' || true
grep '^seeded administration' "$work/install.out" | sed 's/^/  /'
du -sh "$dir/administrations/1/log" "$dir/administrations/1/pages" | sed 's/^/  /'
cut_before=$(find "$dir/backups" -maxdepth 2 -name '*.part' 2>/dev/null | wc -l)

measure start "backup:$dir/backups/1" "$server" run --dir "$dir" --port "$port"
cut_after=$(find "$dir/backups" -maxdepth 2 -name '*.part' 2>/dev/null | wc -l)
echo "  backups under .part: $cut_before after the stop, $cut_after after the next start"
find "$dir/backups" -maxdepth 2 -name '*.part' | sed "s|^$dir/|    left: |"
measure restart serving "$server" run --dir "$dir" --port "$port"

start=$(date +%s.%N)
mkdir "$work/copy"
cp -a "$dir/server" "$dir/administrations/1" "$work/copy/"
sync -f "$work/copy"
end=$(date +%s.%N)
copy=$(python3 -c "print(f'{$end - $start:.3f}')")
echo "  plain copy of the server's and the administration's files: $copy s"
rm -rf "$work/copy"
# The copy's removal is made durable before the backup is timed, which would otherwise
# wait in its own flushes for the file system's journal to take it.
sync -f "$work"

measure backup exit "$server" backup --dir "$dir"
backup=$(cat "$work/backup.seconds")
echo "  backup: $backup s against $copy s for the copy"
echo "ratio backup_vs_copy $(python3 -c "print(f'{$backup / $copy:.2f}')") goal <=1.5"

newest=$(ls -d "$dir"/backups/1/*Z | sort | tail -1)
measure restore exit "$server" restore "$newest" --dir "$dir"

echo "== its disk beside SQLite with the same rows"
sizes="$(realpath "$build/bench/sqlite_sizes" 2>/dev/null || true)"
if [[ -x "$sizes" ]]; then
  "$sizes" "$dir/administrations/1" "$work"
else
  echo "  no $build/bench/sqlite_sizes (build the target sqlite_sizes)"
fi
# What bounds the page file's size: its leaves' fill, and the bytes of their entries
# packed full (the summary of bench/page_census.cpp, before its table of trees).
census="$(realpath "$build/bench/page_census" 2>/dev/null || true)"
if [[ -x "$census" ]]; then
  echo "  where the page file's bytes go:"
  "$census" "$dir/administrations/1/pages" | sed -n '2,/^$/p' | sed '/^$/d; s/^/  /'
else
  echo "  no $build/bench/page_census (build the target page_census)"
fi

echo "== a query's pages over $rows relations"
pager="$(realpath "$build/bench/query_page_bench" 2>/dev/null || true)"
if [[ -x "$pager" ]]; then
  "$pager" --server "$server" --rows "$rows" | sed 's/^ratio query_/ratio large_query_/'
else
  echo "  no $build/bench/query_page_bench (build the target query_page_bench)"
fi
