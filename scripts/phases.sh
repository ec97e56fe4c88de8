# Sourced by the test command: `phase NAME COMMAND...` runs one step of it and
# records its wall time; when the script exits, for whatever reason, a table
# of the steps' times is printed, so that a slow step shows in every CI log.
phase_rows=()
phase_started=$SECONDS

phase() {
  local name=$1 start=$SECONDS status=0
  shift
  "$@" || status=$?
  phase_rows+=("$(printf '%-12s %6d s  %s' "$name" $((SECONDS - start)) \
    "$([ "$status" = 0 ] && echo ok || echo "FAILED ($status)")")")
  return "$status"
}

phase_table() {
  [ ${#phase_rows[@]} -gt 0 ] || return 0
  echo "phase        wall time"
  printf '%s\n' "${phase_rows[@]}"
  printf '%-12s %6d s\n' total $((SECONDS - phase_started))
}
trap phase_table EXIT
