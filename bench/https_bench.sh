#!/usr/bin/env bash
# The HTTPS server's request rate next to nginx, in one run on this machine.
#
# Both serve GET /status over TLS 1.3 on loopback with the same certificate: the built
# tarnivel-server on a fresh directory its status answer ({"code":"0.1.0","enrolled":false}),
# nginx a static JSON file of the same bytes. h2load drives each over HTTP/2 and over
# HTTP/1.1 for a fixed time, first with both servers on every core, then with both held to
# two cores (taskset; h2load keeps the other cores). Under taskset it keeps to the cores it
# was given. Printed: the requests per second of
# each in each of three rounds, with each server's CPU time a request (its processes' user
# and system time over the timed seconds: where the two share the cores with h2load, the
# rate follows what each server takes of them), and one line per figure "ratio <name>
# <ours / nginx> goal <goal>", the median of its rounds' ratios. Over HTTP/1.1 each round
# also measures the floor: bare_https_server, the smallest server with our threads (one
# accepting, one a core serving, each with its own poller) that answers the same bytes
# with nothing of ours in it: what this machine's threads and TLS cost a request; printed
# with its CPU time a request, its rate beside nginx's and ours beside its own.
#
# Usage: bench/https_bench.sh [seconds per run, default 3]
# Environment: BUILD (the build directory holding tarnivel-server, default build),
# CLIENTS, STREAMS, THREADS (h2load's), TARNIVEL_BENCH_TMP (scratch, default /var/tmp). Needs curl, h2load (nghttp2-client), nginx and
# taskset: scripts/setup --bench installs them.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-3}"
build="${BUILD:-build}"
clients="${CLIENTS:-32}"
streams="${STREAMS:-10}"
threads="${THREADS:-4}"
{ read -r port_ours; read -r port_nginx; read -r port_bare; } < <(python3 bench/free_ports.py 3)
goal=0.5
# /status over HTTP/1.1, one request a connection at a time, is to be served as fast as nginx serves it.
goal_h1=1

for tool in h2load nginx curl taskset; do
  command -v "$tool" >/dev/null || { echo "https_bench: $tool is missing (scripts/setup --bench)" >&2; exit 1; }
done
server="$build/tarnivel-server"
[[ -x "$server" ]] || { echo "https_bench: no $server (build the target tarnivel-server)" >&2; exit 1; }
bare="$build/bench/bare_https_server"
[[ -x "$bare" ]] || { echo "https_bench: no $bare (build the target bare_https_server)" >&2; exit 1; }
cores="$(nproc)"
# The cores this script may use (all of them unless it runs under taskset).
mapfile -t cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')

work="$(mktemp -d "${TARNIVEL_BENCH_TMP:-/var/tmp}/https-bench-XXXXXX")"
chmod 755 "$work"
ours_pid=""
nginx_pid=""
bare_pid=""
# Stops the process whose id the named variable holds, and empties the variable.
stop_pid() {
  local -n pid_of=$1
  [[ -n "$pid_of" ]] || return 0
  kill "$pid_of" 2>/dev/null || true
  wait "$pid_of" 2>/dev/null || true
  pid_of=""
}
cleanup() {
  stop_pid ours_pid
  stop_pid nginx_pid
  stop_pid bare_pid
  rm -rf "$work"
}
trap cleanup EXIT

# Our server, the real binary on a fresh directory: $1 the taskset prefix or "", $2 the
# command, $3 an option.
start_ours() {
  $1 "$server" "$2" ${3:-} --dir "$work/server" --port "$port_ours" >"$work/ours.log" 2>&1 &
  ours_pid=$!
  for _ in $(seq 100); do
    grep -q '^serving ' "$work/ours.log" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^serving ' "$work/ours.log" || { cat "$work/ours.log" >&2; exit 1; }
}
# Installed as a developer would (the install serves at once, in development mode, which
# logs every request): stopped once it serves, then run as the service runs it.
start_ours "" install --dev
stop_pid ours_pid
start_ours "" run

# nginx with the same certificate and a file of the same bytes.
mkdir -p "$work/nginx/www"
cp "$work/server/tls/cert.pem" "$work/server/tls/key.pem" "$work/nginx/"
body='{"code":"0.1.0","enrolled":false}'
printf '%s' "$body" >"$work/nginx/www/status"
chmod -R a+rX "$work/nginx/www"
cat >"$work/nginx/nginx.conf.in" <<EOF
worker_processes @WORKERS@;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  # The file's descriptor and size stay open: nginx answers from memory, as ours does.
  open_file_cache max=1000 inactive=600s;
  open_file_cache_valid 600s;
  server {
    listen 127.0.0.1:$port_nginx ssl http2;
    ssl_certificate $work/nginx/cert.pem;
    ssl_certificate_key $work/nginx/key.pem;
    ssl_protocols TLSv1.3;
    location = /status {
      root $work/nginx/www;
      default_type application/json;
    }
  }
}
EOF
start_nginx() {  # $1: the taskset prefix, $2: its worker processes
  sed "s/@WORKERS@/$2/" "$work/nginx/nginx.conf.in" >"$work/nginx/nginx.conf"
  $1 nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -sk -o /dev/null "https://127.0.0.1:$port_nginx/status" && break
    sleep 0.1
  done
}
start_nginx "" auto

# The floor: $1 the taskset prefix or "", $2 its serving threads (as many as our workers).
start_bare() {
  $1 "$bare" "$port_bare" "$2" "$work/server/tls/cert.pem" "$work/server/tls/key.pem" >"$work/bare.log" 2>&1 &
  bare_pid=$!
  for _ in $(seq 100); do
    grep -q '^serving' "$work/bare.log" 2>/dev/null && break
    sleep 0.1
  done
}
start_bare "" "${#cpus[@]}"

# All must give the same body before anything is measured.
for port in $port_ours $port_nginx $port_bare; do
  got="$(curl -sk --http2 -H 'tarnivel-code: 0.1.0' "https://127.0.0.1:$port/status")"
  [[ "$got" == "$body" ]] || { echo "https_bench: port $port answered $got" >&2; exit 1; }
done

# The CPU time (user and system, in clock ticks) the given processes took so far.
cpu_ticks() {
  local total=0 pid
  for pid in "$@"; do
    [[ -r "/proc/$pid/stat" ]] && total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
ticks_per_second="$(getconf CLK_TCK)"

# One h2load run on $1, the server's processes $2: its requests per second and the
# server's CPU time a request, in microseconds, over the timed seconds (after h2load's
# second of warm-up).
rate() {
  local port="$1" pids="$2"; shift 2
  local out load before after per_second
  h2load -D "$seconds" --warm-up-time 1 -t "$threads" -c "$clients" "$@" \
    -H 'tarnivel-code: 0.1.0' "https://127.0.0.1:$port/status" >"$work/h2load.out" 2>&1 &
  load=$!
  sleep 1
  before="$(cpu_ticks $pids)"
  sleep "$seconds"
  after="$(cpu_ticks $pids)"
  wait "$load" || true
  out="$(cat "$work/h2load.out")"
  if ! grep -q ' 0 failed, 0 errored' <<<"$out" || ! grep -qE 'status codes: [0-9]+ 2xx, 0 3xx, 0 4xx, 0 5xx' <<<"$out"; then
    echo "https_bench: failed requests on port $port:" >&2
    grep -E 'requests:|status codes:' <<<"$out" >&2
  fi
  per_second="$(grep -oE 'finished in [0-9.]+s, [0-9.]+ req/s' <<<"$out" | grep -oE '[0-9.]+ req/s' | cut -d' ' -f1)"
  awk -v r="$per_second" -v t="$((after - before))" -v hz="$ticks_per_second" -v s="$seconds" \
    'BEGIN { printf "%s %.1f\n", r, (r > 0 ? t * 1e6 / hz / (r * s) : 0) }'
}

# One table of both protocols; $1 names the configuration in the ratio lines. Each
# protocol runs in $rounds rounds, the two servers one after the other in an order that
# alternates, so that a machine that slows or speeds up for seconds at a time weighs on
# both alike: a line per round, and the ratio is the median of the rounds' ratios.
rounds=3
# The median of the values given, one an argument.
median_of() {
  printf '%s\n' "$@" | sort -g | sed -n "$(($# / 2 + 1))p"
}
compare() {
  for protocol in h2 http/1.1; do
    if [[ "$protocol" == h2 ]]; then args=(-m "$streams"); name=h2; want=$goal; else args=(--h1 -m 1); name=h1; want=$goal_h1; fi
    ratios=()
    floors=()
    floor_ratios=()
    over_floor=()
    for ((round = 0; round < rounds; round++)); do
      nginx_pids="$nginx_pid $( (pgrep -P "$nginx_pid" || true) | tr '\n' ' ')"
      if ((round % 2 == 0)); then
        read -r ours ours_cpu < <(rate $port_ours "$ours_pid" "${args[@]}")
        read -r theirs theirs_cpu < <(rate $port_nginx "$nginx_pids" "${args[@]}")
      else
        read -r theirs theirs_cpu < <(rate $port_nginx "$nginx_pids" "${args[@]}")
        read -r ours ours_cpu < <(rate $port_ours "$ours_pid" "${args[@]}")
      fi
      floor="" floor_cpu=""
      if [[ "$name" == h1 ]]; then
        read -r floor floor_cpu < <(rate $port_bare "$bare_pid" "${args[@]}")
        floor="$(printf '%.0f' "$floor")"
        floors+=("$floor_cpu")
        floor_ratios+=("$(awk -v a="$floor" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
        over_floor+=("$(awk -v a="$ours" -v b="$floor" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')")
      fi
      ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
      printf '%-10s %6s %14.0f %14.0f %7s %12s %12s %12s %10s\n' "$protocol" "$1" "$ours" "$theirs" "$ratio" "$ours_cpu" \
        "$theirs_cpu" "${floor:--}" "${floor_cpu:--}"
      ratios+=("$ratio")
    done
    median="$(median_of "${ratios[@]}")"
    rows+=("ratio status_${name}_$1 $median goal $want")
    if ((${#floors[@]})); then
      floor_median="$(median_of "${floors[@]}")"
      rows+=("status_${name}_$1: the bare server of our threads takes $floor_median us a request (median of its rounds)")
      # What bounds the ratio on this machine: the floor's own rate beside nginx's, and
      # ours beside the floor's, each the median of the rounds' ratios.
      rows+=("status_${name}_$1: the bare server served $(median_of "${floor_ratios[@]}") of nginx's rate, ours $(median_of "${over_floor[@]}") of the bare server's")
    fi
  done
}

rows=()
printf '%-10s %6s %14s %14s %7s %12s %12s %12s %10s\n' protocol cores "tarnivel req/s" "nginx req/s" ratio "tarnivel us" \
  "nginx us" "bare req/s" "bare us"
compare "${cores}c"
# Both held to two cores; h2load runs on the others.
if ((cores > 2)); then
  stop_pid ours_pid
  stop_pid nginx_pid
  stop_pid bare_pid
  start_ours "taskset -c ${cpus[0]},${cpus[1]}" run
  start_nginx "taskset -c ${cpus[0]},${cpus[1]}" 2
  start_bare "taskset -c ${cpus[0]},${cpus[1]}" 2
  h2load_path="$(command -v h2load)"
  rest="$(IFS=,; echo "${cpus[*]:2}")"
  h2load() { taskset -c "$rest" "$h2load_path" "$@"; }
  compare 2c
fi
printf '%s\n' "${rows[@]}"
