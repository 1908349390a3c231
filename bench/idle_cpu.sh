#!/usr/bin/env bash
# Idle CPU of the running program while another program (xclip) holds a text on the clipboard and nothing changes:
# the CPU time (user + system, from /proc) that the program and xclip spend together over a quiet interval, with
# 1 KB and with 10 MB on the clipboard. Each size gets a fresh private X server, session bus, data directory and
# program, whose window is shown as at every start.
#
#   bench/idle_cpu.sh PROGRAM [SECONDS]
set -euo pipefail

program="$(realpath "$1")"
seconds="${2:-30}"
work="$(mktemp -d)"
ticks="$(getconf CLK_TCK)"
pids=()

cleanup() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "timed out waiting for: $*" >&2
  return 1
}

# user + system clock ticks of one process (all its threads); 0 once it is gone.
cpu_ticks() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || {
    echo 0
    return
  }
  # The fields after the command name, which may itself hold blanks: utime and stime are the 12th and 13th.
  echo "${stat##*) }" | awk '{ print $12 + $13 }'
}

# The process's descendants (WebKit's web and network processes).
descendants() {
  local children
  children="$(cat /proc/"$1"/task/*/children 2>/dev/null || true)"
  for child in $children; do
    echo "$child"
    descendants "$child"
  done
}

# Ticks of the process and all its descendants.
tree_ticks() {
  local sum
  sum=$(cpu_ticks "$1")
  for k in $(descendants "$1"); do sum=$((sum + $(cpu_ticks "$k"))); done
  echo "$sum"
}

captured() { [ "$(sqlite3 "$1" 'SELECT count(*) FROM clips' 2>/dev/null)" = 1 ]; }

seconds_of() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }'; }

measure() {
  local size=$1 label=$2
  local dir="$work/$size"
  mkdir -p "$dir/home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  head -c "$size" <(yes "an idle clipboard holds this line of plain text, again and again.") >"$dir/text"

  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$dir/display"
  dbus-daemon --session --nofork --address="unix:tmpdir=$dir" --print-address=3 3>"$dir/bus" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$dir/bus"

  export DISPLAY=":$(head -n1 "$dir/display")"
  export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$dir/bus")"
  export HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CACHE_HOME="$dir/home/cache"
  export XDG_CONFIG_HOME="$dir/home/config" XDG_RUNTIME_DIR="$dir/runtime"
  export NO_AT_BRIDGE=1 GDK_BACKEND=x11

  xclip -selection clipboard -quiet -i "$dir/text" >/dev/null 2>&1 &
  local xclip=$!
  pids+=("$xclip")
  wait_for 20 xclip -selection clipboard -o -t TARGETS

  setsid "$program" >/dev/null 2>"$dir/err" &
  local app=$!
  pids+=("$app")
  wait_for 60 xdotool search --onlyvisible --name '^Quorraspindle$'
  # The text on the clipboard at start is captured first; then the page draws it. The interval starts once the
  # program and its WebKit processes have been quiet for two seconds, or after a minute.
  wait_for 60 captured "$XDG_DATA_HOME/org.quorraspindle.app/history.db"
  local before now
  before=$(tree_ticks "$app")
  for _ in $(seq 30); do
    sleep 2
    now=$(tree_ticks "$app")
    [ $((now - before)) -le 2 ] && break
    before=$now
  done

  local kids a0 x0 k0=0 a1 x1 k1=0
  kids="$(descendants "$app")"
  a0=$(cpu_ticks "$app")
  x0=$(cpu_ticks "$xclip")
  for k in $kids; do k0=$((k0 + $(cpu_ticks "$k"))); done
  sleep "$seconds"
  a1=$(cpu_ticks "$app")
  x1=$(cpu_ticks "$xclip")
  for k in $kids; do k1=$((k1 + $(cpu_ticks "$k"))); done
  kill -0 "$app" 2>/dev/null || {
    echo "the program ended early: $(cat "$dir/err")" >&2
    return 1
  }

  printf '%-6s on the clipboard, %ss idle: program %s CPU-s + xclip %s CPU-s = %s CPU-s  (WebKit processes: %s CPU-s)\n' \
    "$label" "$seconds" "$(seconds_of $((a1 - a0)))" "$(seconds_of $((x1 - x0)))" \
    "$(seconds_of $((a1 - a0 + x1 - x0)))" "$(seconds_of $((k1 - k0)))"

  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

echo "program: $program"
measure 1024 "1 KB"
measure $((10 * 1024 * 1024)) "10 MB"
