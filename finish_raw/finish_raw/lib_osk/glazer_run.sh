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

# target_exec [--timeout S] [VAR=VALUE...] PROGRAM ARGS...: becomes PROGRAM
# (glazer, the client, the CPU depth blur) with the environment given, killed
# after S seconds (times ten under an emulator) if given. In a cross build
# CALYRA_TARGET_EMULATOR names the emulator that runs the target's programs;
# the environment given (the preload shim above all) then goes to the
# emulated program alone, not to the emulator. Run it in a subshell, or in
# the background, where its pid is the program's.
target_exec() {
  local vars=() limit=()
  if [[ $1 == --timeout ]]; then
    limit=(timeout "$2")
    [[ -z ${CALYRA_TARGET_EMULATOR-} ]] || limit=(timeout "$(($2 * 10))")
    shift 2
  fi
  while [[ $1 == *=* ]]; do vars+=("$1"); shift; done
  if [[ -n ${CALYRA_TARGET_EMULATOR-} ]]; then
    local v qemu_vars=()
    for v in "${vars[@]}"; do qemu_vars+=(-E "$v"); done
    # shellcheck disable=SC2086
    exec "${limit[@]}" $CALYRA_TARGET_EMULATOR "${qemu_vars[@]}" "$@"
  fi
  exec "${limit[@]}" env "${vars[@]}" "$@"
}
# Start-up under an emulator takes many times longer than on the host.
wait_steps=200
[[ -z ${CALYRA_TARGET_EMULATOR-} ]] || wait_steps=4000

# Starts glazer with the extra environment given and waits for its
# preload line.
# glazer always writes its profiler events to one fixed file in /tmp; the
# preload shim opens this run's own copy instead, so that runs side by side
# (other tests, other checkouts) do not write over each other's.
profile_redirect=CALYRA_REDIRECT_OPEN=/tmp/finish_coarse.mainline.timing=$work/finish_coarse.mainline.timing
start_glazer() {
  target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$drivers" "$profile_redirect" "$@" "$glazer" \
    > "$work/glazer.out" 2> "$work/glazer.log" &
  server_pid=$!
  for _ in $(seq 1 "$wait_steps"); do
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
