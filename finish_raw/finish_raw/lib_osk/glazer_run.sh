# Sourced by the whole-process glazer tests: starting glazer under the preload
# shim and stopping it, with a temporary directory removed at exit. The caller
# sets glazer, preload and drivers (the fake drivers glazer loads, colon-
# separated) before it starts glazer.
work=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n $server_pid ]] && kill -0 "$server_pid" 2>/dev/null; then kill -KILL "$server_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; echo "--- glazer log"; tail -40 "$work/glazer.log" || true; exit 1; }

# Starts glazer with the extra environment given and waits for its
# preload line.
start_glazer() {
  env LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$drivers" "$@" "$glazer" > "$work/glazer.out" \
    2> "$work/glazer.log" &
  server_pid=$!
  for _ in $(seq 1 200); do
    grep -q "glazer did preload" "$work/glazer.log" && return 0
    kill -0 "$server_pid" 2>/dev/null || fail "glazer ended before its preload"
    sleep 0.05
  done
  fail "no preload line"
}
# Sends SIGTERM and expects status 0 and no crash report.
stop_glazer() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  server_pid=
  [[ $status == 0 ]] || fail "glazer exited with $status after SIGTERM"
  ! grep -Eq "Check failed|Assert failed|SIGSEGV|Aborted" "$work/glazer.log" || fail "crash report"
}
