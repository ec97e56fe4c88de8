#!/usr/bin/env bash
# Whole-process runs of glazer under the preload shim with phones that die,
# overlap or keep coming: glazer_client is the phone over the fake link.
#
# Usage: glazer_peer_test.sh CASE GLAZER CLIENT PRELOAD LINK_DRIVER ION_DRIVER IPU_DRIVERS_FILE
#                            SRC DEPTH_BLUR_TOOL ROADS
#   ROADS  comma-separated roads whose whole chain is built; without
#          depth_blur a depth-blur request is answered ret -1 (client exit 3)
#   CASE killed-upload  a phone killed after its first slot buffer was made;
#                       the next phone's request on the same slots is served;
#                       then one killed while its request runs: its result
#                       is freed with its descriptor
#   CASE overlapping    three phones at once: each gets its own picture (the
#                       CPU depth blur's of its own input), or is refused (or
#                       cut off for one that waited) and says so; a phone
#                       that waits logs the link's refusal once
#   CASE held-link      phones that hold the link without using it: a peer
#                       that leaves a frame half sent, and a phone stopped
#                       (SIGSTOP) while connected, are disconnected after
#                       the link's peer time-out (short here), what they left
#                       is freed, and the phone that waited is served, having
#                       said that glazer was serving another phone
#   CASE unread-answers  a phone that sends requests and never reads the
#                       answers, so that glazer's answer cannot be sent, is
#                       cut off after the link's peer time-out and the phone
#                       that waited is served (the wait is printed)
#   CASE busy-phone     a phone that asks for something every 0.1 s and
#                       reads each answer keeps glazer while nobody else
#                       wants it; once another phone has waited for the peer
#                       time-out it is cut off between two requests, having
#                       had every answer but at most the one in flight, and
#                       the waiting phone is served, though the busy one
#                       comes back at once; after it, the busy one gets in
#                       again and keeps glazer while nobody waits
#   CASE buffer-churn   six 128 MB buffers, each made, filled and released
#                       (not freed) on a connection of its own: glazer's
#                       shared memory and descriptors come back to what they
#                       were once each phone has left
#   CASE failed-finishes  300 Bayer finishes refused for want of a level
#                       plan and 20 served, in one session each: no answer
#                       hands back an input's handle, descriptors stay flat
#   CASE endurance      200 requests from whole phone sessions: glazer's RSS
#                       (under an emulator, what glazer's own mappings keep
#                       resident) within 5 MB and its open descriptors within
#                       2 of what they were after warm-up
set -euo pipefail
case_name=$1 glazer=$2 client=$3 preload=$4 link=$5 ion=$6 ipu=$(<"$7") src=$8
depth_blur_tool=$9 roads=,${10-},
drivers=$link:$ion:$ipu
. "$(dirname "$0")/glazer_run.sh"
export CALYRA_FAKE_LINK_NAMESPACE=glazer_peer_test_${case_name}_$$
export CALYRA_FAKE_MOSARO_HARDWARE_ID=6
# A whole-process run keeps no journals: nothing asks for them.
unset ANDROID_LOG_CAPTURE

run_client() { (target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$link" "$client" "$@"); }
# A served depth blur exits 0; without the road's pipelines it is answered
# ret -1 (exit 3), which still proves the slots were free.
served_status=3
[[ $roads == *,depth_blur,* ]] && served_status=0
portrait() {  # DIR WIDTH HEIGHT
  mkdir -p "$1"
  /usr/bin/python3 "$src/tools/depth_blur_tool/make_synthetic_portrait.py" "$1" "$2" "$3" 8 >/dev/null
  echo "$1/portrait.ppm $1/disparity.pgm $1/mask.pgm"
}
# Under an emulator the process is the emulator's, and its own memory grows
# with glazer's work where a phone's would not: qemu-user keeps about 280 kB
# for every guest thread that has ended (glazer starts about seven a phone
# session), and page descriptors for every address range a guest mapping has
# taken (the guest's mappings move with each request). glazer's memory is
# then what its own mappings keep resident: its address space is reserved at
# a fixed place (qemu's -B and -R) and the resident sizes there are added up.
guest_base=$((0x4000000000)) guest_size=$((0x1000000000))
rss_kb() {
  if [[ -z ${CALYRA_TARGET_EMULATOR-} ]]; then
    awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"
    return
  fi
  local line start inside=0 sum=0 kb
  while read -r line; do
    if [[ $line =~ ^([0-9a-f]+)-[0-9a-f]+\  ]]; then
      start=$((16#${BASH_REMATCH[1]}))
      inside=$((start >= guest_base && start < guest_base + guest_size))
    elif ((inside)) && [[ $line == Rss:* ]]; then
      read -r _ kb _ <<< "$line"
      sum=$((sum + kb))
    fi
  done < "/proc/$server_pid/smaps"
  echo "$sum"
}
emulator_rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status"; }
fd_count() { find "/proc/$server_pid/fd" -mindepth 1 -maxdepth 1 | wc -l; }
shmem_kb() { awk '/^RssShmem:/ {print $2}' "/proc/$server_pid/status"; }
# The shared memory glazer holds open: the sizes of the memories its
# descriptors name (its device buffers, mapped or not), each memory once.
held_shm_kb() {
  find "/proc/$server_pid/fd" -mindepth 1 -maxdepth 1 -lname '/memfd:*' -exec stat -L -c '%i %s' {} + \
    2>/dev/null | awk '!seen[$1]++ { s += $2 } END { print int(s / 1024) }'
}
now_ms() { date +%s%3N; }
# The link's peer time-out for the cases that hold the link: long enough for
# a waiting phone to start and be refused while the link is held (an
# emulated phone starts slowly), short enough for the test.
peer_timeout_ms=2000
[[ -z ${CALYRA_TARGET_EMULATOR-} ]] || peer_timeout_ms=6000
link_socket=calyra-quarncomm/$CALYRA_FAKE_LINK_NAMESPACE/10
# Waits until FILE holds a line matching PATTERN, for at most S seconds.
wait_for_line() {  # FILE PATTERN S
  local i
  for ((i = 0; i < $3 * 20; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
# glazer's ends of phones' links: its connected sockets (its listening one is
# not connected).
link_count() {
  local inodes
  inodes=$(find "/proc/$server_pid/fd" -mindepth 1 -maxdepth 1 -lname 'socket:*' -printf '%l\n' |
    tr -dc '0-9\n')
  awk -v list="$inodes" 'BEGIN { n = split(list, a); for (i = 1; i <= n; i++) mine[a[i]] = 1 }
    NR > 1 && $6 == "03" && ($7 in mine) { c++ } END { print c + 0 }' /proc/net/unix
}
# Waits until glazer has closed its end of the links of the phones that have
# exited, which it does when it sees them go: that can come just after a
# phone has exited, and its descriptors are counted after this. For phones
# that freed what they made (what glazer frees for one that did not comes
# after the close).
settle_links() {
  local i
  for ((i = 0; i < 10 * wait_steps; i++)); do
    (($(link_count) == 0)) && return 0
    sleep 0.01
  done
  fail "glazer still holds a link to a phone that has exited"
}
# Waits until process PID is stopped (SIGSTOP); fails when it ends instead.
wait_stopped() {  # PID WHAT
  local i stat state
  for ((i = 0; i < 10 * wait_steps; i++)); do
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || fail "$2 ended before it stopped"
    state=${stat##*) }
    case ${state%% *} in
      T) return 0 ;;
      Z | X) fail "$2 ended before it stopped" ;;
    esac
    sleep 0.01
  done
  fail "$2 did not stop"
}
# Lines of glazer's for a result no phone will fetch being freed: left by a
# phone that went away, or not delivered at all (each line once, not its
# echo from the Android log).
freed_result_lines() {
  grep -c "^native : .*\(The phone left with [1-9][0-9]* DMA buffers not freed; deleted them\|The answer on channel 7 could not be sent; its result buffer is freed\)" \
    "$work/glazer.log" || true
}
# The failed-finishes case's two sessions, a few seconds each (a served
# Bayer finish takes about 150 ms here, a refused one about 15).
failed_finishes=300 served_finishes=20

case $case_name in
  killed-upload)
    read -ra big <<< "$(portrait "$work/big" 640 480)"
    read -ra small <<< "$(portrait "$work/small" 96 48)"
    start_glazer
    # A session first, so that the descriptors are counted of a warm glazer.
    status=0
    run_client depth-blur "${small[@]}" "$work/warm.png" > "$work/client.out" 2>&1 || status=$?
    [[ $status == "$served_status" ]] || fail "warm-up exited with $status: $(tail -3 "$work/client.out")"
    settle_links
    fds_warm=$(fd_count)
    mkdir "$work/dump"
    # Started straight from here (target_exec becomes the client), so that
    # the signal below reaches the client itself. It stops itself once its
    # second message (the lock of its first slot buffer) is sent, and is
    # killed there: the slot is taken and its upload not finished, however
    # slow the machine.
    target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$link" "$client" --dump_dir="$work/dump" \
      --stop_after_sending=2 depth-blur "${big[@]}" "$work/killed.png" > /dev/null 2>&1 &
    victim=$!
    wait_stopped "$victim" "the phone"
    [[ -e $work/dump/0001-channel0.bin ]] || fail "the phone made no slot buffer"
    ! compgen -G "$work/dump/*-channel[2-7].bin" > /dev/null ||
      fail "the phone got past its first slot buffer before it was killed"
    kill -KILL "$victim"
    wait "$victim" || true
    status=0
    run_client depth-blur "${small[@]}" "$work/next.png" > "$work/client.out" 2>&1 || status=$?
    ! grep -q "Quarn buffer slot taken" "$work/glazer.log" || fail "a slot stayed taken"
    [[ $status == "$served_status" ]] || fail "the next phone exited with $status: $(tail -3 "$work/client.out")"
    # glazer frees what a phone left before it serves the next one.
    grep -q "^native : .*The phone left with 1 DMA buffers not freed; deleted them" "$work/glazer.log" ||
      fail "what the killed phone left was not freed"
    settle_links
    fds0=$(fd_count)
    ((fds0 <= fds_warm)) || fail "descriptors went from $fds_warm to $fds0 with the killed phone"

    # A phone killed once its request is on its way (its three slot
    # buffers uploaded, three messages each, and the request sent): the
    # result, which no phone will fetch, is freed too, with its descriptor.
    # Killed before the answer, the answer cannot be sent and the result goes
    # at once; killed after it (on a slow machine), the result goes with the
    # phone.
    freed0=$(freed_result_lines)
    rm -rf "$work/dump"
    mkdir "$work/dump"
    target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$link" "$client" --dump_dir="$work/dump" \
      --stop_after_sending=10 depth-blur "${big[@]}" "$work/killed.png" > /dev/null 2>&1 &
    victim=$!
    wait_stopped "$victim" "the second phone"
    [[ -e $work/dump/0009-channel2.bin ]] || fail "the second phone did not upload its inputs"
    ! compgen -G "$work/dump/*-channel7.bin" > /dev/null ||
      fail "the phone got its answer before it was killed"
    kill -KILL "$victim"
    wait "$victim" || true
    for _ in $(seq 1 600); do
      (($(freed_result_lines) > freed0)) && break
      sleep 0.1
    done
    (($(freed_result_lines) == freed0 + 1)) || fail "the undeliverable result was not freed"
    grep "^native : .*\(The phone left with\|could not be sent\)" "$work/glazer.log" | tail -1
    status=0
    run_client depth-blur "${small[@]}" "$work/next.png" > "$work/client.out" 2>&1 || status=$?
    [[ $status == "$served_status" ]] || fail "the phone after the second exited with $status"
    settle_links
    fds1=$(fd_count)
    ((fds1 <= fds0)) || fail "descriptors went from $fds0 to $fds1"
    stop_glazer
    ;;
  overlapping)
    [[ $served_status == 0 ]] || { echo "PASS $case_name (depth blur not built: nothing to compare)"; exit 0; }
    start_glazer
    sizes=("160 64" "192 64" "128 80")
    for i in 0 1 2; do
      read -r w h <<< "${sizes[$i]}"
      portrait "$work/p$i" "$w" "$h" > /dev/null
    done
    pids=()
    for i in 0 1 2; do
      run_client depth-blur "$work/p$i/portrait.ppm" "$work/p$i/disparity.pgm" "$work/p$i/mask.pgm" \
        "$work/p$i/out.png" > "$work/p$i/client.out" 2>&1 &
      pids+=($!)
    done
    served=0
    for i in 0 1 2; do
      status=0
      wait "${pids[$i]}" || status=$?
      # A phone that waited for the link says so once, not at every retry
      # (each line also comes echoed from the Android log).
      refusals=$(grep -c "^native : .*Failed to register" "$work/p$i/client.out" || true)
      ((refusals <= 1)) || fail "phone $i logged $refusals refused opens"
      if [[ $status == 0 ]]; then
        (target_exec "$depth_blur_tool" "$work/p$i/portrait.ppm" "$work/p$i/disparity.pgm" \
          "$work/p$i/mask.pgm" "$work/p$i/cpu.png") > /dev/null 2>&1 || fail "depth_blur_tool"
        cmp -s <(pngtopnm "$work/p$i/out.png") <(pngtopnm "$work/p$i/cpu.png") ||
          fail "phone $i got a picture that is not the depth blur of its own input"
        served=$((served + 1))
      else
        # Refused, it must say that it could not get the service; cut off
        # (a slow machine: another phone waited past the peer time-out
        # meanwhile), that the link was cut.
        grep -q "glazer is serving another phone\|cannot reach the server\|the link to glazer was cut" \
          "$work/p$i/client.out" ||
          fail "phone $i exited with $status without a clear reason: $(tail -3 "$work/p$i/client.out")"
      fi
    done
    [[ $served -ge 1 ]] || fail "no phone was served"
    echo "served $served of 3"
    stop_glazer
    ;;
  held-link)
    read -ra small <<< "$(portrait "$work/small" 96 48)"
    read -ra big <<< "$(portrait "$work/big" 640 480)"
    start_glazer CALYRA_FAKE_LINK_PEER_TIMEOUT_MS=$peer_timeout_ms
    # A peer on the link's socket that sends the first bytes of a frame and
    # nothing more.
    /usr/bin/python3 "$src/finish_raw/finish_raw/lib_osk/half_frame_peer.py" \
      "calyra-quarncomm/$CALYRA_FAKE_LINK_NAMESPACE/10" > "$work/half.out" 2>&1 &
    half=$!
    for _ in $(seq 1 200); do grep -q holding "$work/half.out" && break; sleep 0.05; done
    grep -q holding "$work/half.out" || fail "the half-frame peer did not connect: $(cat "$work/half.out")"
    status=0
    run_client depth-blur "${small[@]}" "$work/after-half.png" > "$work/client.out" 2>&1 || status=$?
    [[ $status == "$served_status" ]] ||
      fail "the phone after the half frame exited with $status: $(tail -3 "$work/client.out")"
    grep -q "glazer is serving another phone" "$work/client.out" ||
      fail "the waiting phone was not told that glazer was busy: $(tail -3 "$work/client.out")"
    wait "$half" || fail "the half-frame peer: $(cat "$work/half.out")"
    grep -q "cut off" "$work/half.out" || fail "the half-frame peer was not cut off"
    grep -q "left a frame half sent for $peer_timeout_ms ms; disconnected" "$work/glazer.log" ||
      fail "no line for the half frame"

    settle_links
    fds0=$(fd_count)
    # A phone stopped while connected, once its first slot buffer exists:
    # it stops itself once the lock of that buffer is sent.
    rm -rf "$work/dump"
    mkdir "$work/dump"
    target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$link" "$client" --dump_dir="$work/dump" \
      --stop_after_sending=2 depth-blur "${big[@]}" "$work/stopped.png" > "$work/stopped.out" 2>&1 &
    victim=$!
    wait_stopped "$victim" "the phone"
    [[ -e $work/dump/0001-channel0.bin ]] || fail "the stopped phone made no slot buffer"
    left0=$(grep -c "^native : .*The phone left with 1 DMA buffers not freed" "$work/glazer.log" || true)
    status=0
    run_client depth-blur "${small[@]}" "$work/after-stop.png" > "$work/client.out" 2>&1 || status=$?
    kill -CONT "$victim" 2>/dev/null || true
    [[ $status == "$served_status" ]] ||
      fail "the phone after the stopped one exited with $status: $(tail -3 "$work/client.out")"
    grep -q "glazer is serving another phone" "$work/client.out" ||
      fail "the waiting phone was not told that glazer was busy"
    # Stopped between its messages, it sent nothing while the other waited.
    [[ $(grep -c "^fake link: the peer of service 10 .* for $peer_timeout_ms ms.*; disconnected$" \
      "$work/glazer.log") == 2 ]] &&
      grep -q "^fake link: the peer of service 10 sent nothing for $peer_timeout_ms ms while another client waited; disconnected$" \
        "$work/glazer.log" ||
      fail "no line for the stopped phone: $(grep "^fake link" "$work/glazer.log")"
    left1=$(grep -c "^native : .*The phone left with 1 DMA buffers not freed" "$work/glazer.log" || true)
    ((left1 == left0 + 1)) || fail "what the stopped phone left was not freed"
    # Woken, it finds the link gone, says so and ends.
    status=0
    wait "$victim" || status=$?
    [[ $status != 0 ]] || fail "the cut-off phone says it was served"
    grep -q "^glazer_client: the link to glazer was cut; the session did not finish$" "$work/stopped.out" &&
      ! grep -q "the result is not" "$work/stopped.out" ||
      fail "the cut-off phone did not say that the link was cut: $(grep "^glazer_client" "$work/stopped.out")"
    settle_links
    fds1=$(fd_count)
    ((fds1 <= fds0)) || fail "descriptors went from $fds0 to $fds1 with the stopped phone"
    ! grep -q "Quarn buffer slot taken" "$work/glazer.log" || fail "a slot stayed taken"
    grep "^fake link" "$work/glazer.log"
    stop_glazer
    ;;
  unread-answers)
    read -ra small <<< "$(portrait "$work/small" 96 48)"
    start_glazer CALYRA_FAKE_LINK_PEER_TIMEOUT_MS=$peer_timeout_ms
    /usr/bin/python3 "$src/finish_raw/finish_raw/lib_osk/link_peer.py" unread "$link_socket" \
      > "$work/unread.out" 2>&1 &
    deaf=$!
    # Once the link takes no more of its requests, glazer is stuck in the
    # send of an answer.
    wait_for_line "$work/unread.out" holding 60 || fail "the deaf phone: $(cat "$work/unread.out")"
    t0=$(now_ms)
    status=0
    run_client depth-blur "${small[@]}" "$work/after-unread.png" > "$work/client.out" 2>&1 || status=$?
    t1=$(now_ms)
    [[ $status == "$served_status" ]] ||
      fail "the phone after the deaf one exited with $status: $(tail -3 "$work/client.out")"
    grep -q "glazer is serving another phone" "$work/client.out" ||
      fail "the waiting phone was not told that glazer was busy: $(tail -3 "$work/client.out")"
    wait "$deaf" || fail "the deaf phone: $(cat "$work/unread.out")"
    grep -q "cut off" "$work/unread.out" || fail "the deaf phone was not cut off"
    grep -q "^fake link: the peer of service 10 left its answers unread for $peer_timeout_ms ms; disconnected$" \
      "$work/glazer.log" || fail "no line for the deaf phone: $(grep "^fake link" "$work/glazer.log")"
    cat "$work/unread.out"
    echo "the waiting phone was served $((t1 - t0)) ms after it began (peer time-out $peer_timeout_ms ms)"
    settle_links
    stop_glazer
    ;;
  busy-phone)
    read -ra small <<< "$(portrait "$work/small" 96 48)"
    start_glazer CALYRA_FAKE_LINK_PEER_TIMEOUT_MS=$peer_timeout_ms
    stay_s=$(awk -v t="$peer_timeout_ms" 'BEGIN { print t * 1.5 / 1000 }')
    /usr/bin/python3 "$src/finish_raw/finish_raw/lib_osk/link_peer.py" busy-again "$link_socket" \
      "$stay_s" > "$work/busy.out" 2>&1 &
    busy=$!
    wait_for_line "$work/busy.out" serving 60 || fail "the busy phone: $(cat "$work/busy.out")"
    # Alone, it keeps glazer for longer than the time-out.
    sleep "$stay_s"
    kill -0 "$busy" 2>/dev/null || fail "the busy phone was cut off while nobody waited: $(cat "$work/busy.out")"
    t0=$(now_ms)
    status=0
    run_client depth-blur "${small[@]}" "$work/after-busy.png" > "$work/client.out" 2>&1 || status=$?
    t1=$(now_ms)
    [[ $status == "$served_status" ]] ||
      fail "the phone after the busy one exited with $status: $(tail -3 "$work/client.out")"
    grep -q "glazer is serving another phone" "$work/client.out" ||
      fail "the waiting phone was not told that glazer was busy: $(tail -3 "$work/client.out")"
    # Back at once, it did not get in before the one that waited, nor was
    # it cut off again once it did.
    wait "$busy" || fail "the busy phone: $(cat "$work/busy.out")"
    grep -q "served again" "$work/busy.out" || fail "the busy phone: $(cat "$work/busy.out")"
    (($(grep -c "^fake link: the peer of service 10 kept another client waiting" "$work/glazer.log") == 1)) ||
      fail "more than one turn ended: $(grep "^fake link" "$work/glazer.log")"
    line=$(grep "cut off after" "$work/busy.out") || fail "the busy phone was not cut off"
    [[ $line =~ after\ ([0-9]+)\ answers\ to\ ([0-9]+)\ requests ]] || fail "$line"
    answered=${BASH_REMATCH[1]} asked=${BASH_REMATCH[2]}
    ((answered >= 10 && asked - answered <= 1)) || fail "the busy phone: $line"
    grep -q "^fake link: the peer of service 10 kept another client waiting for $peer_timeout_ms ms; disconnected$" \
      "$work/glazer.log" || fail "no line for the busy phone: $(grep "^fake link" "$work/glazer.log")"
    echo "$line"
    echo "the waiting phone was served $((t1 - t0)) ms after it began (peer time-out $peer_timeout_ms ms)"
    settle_links
    stop_glazer
    ;;
  buffer-churn)
    start_glazer
    # A phone of its own first, so that the figures are of a warm glazer.
    run_client release-buffer 4096 > "$work/client.out" 2>&1 || fail "warm-up: $(cat "$work/client.out")"
    settle_links
    held0=$(held_shm_kb) shm0=$(shmem_kb) fds0=$(fd_count) rss0=$(rss_kb)
    for i in 1 2 3 4 5 6; do
      run_client release-buffer $((128 << 20)) > "$work/client.out" 2>&1 ||
        fail "phone $i: $(tail -3 "$work/client.out")"
      settle_links
    done
    # Each phone's buffer goes once glazer has seen it leave, which it does
    # when the next phone comes or, for the last, at once after the close.
    for _ in $(seq 1 100); do
      (($(grep -c "^native : .*The phone left 1 DMA buffers it had released; deleted them" \
        "$work/glazer.log") >= 7)) && break
      sleep 0.05
    done
    held1=$(held_shm_kb) shm1=$(shmem_kb) fds1=$(fd_count) rss1=$(rss_kb)
    echo "6 x 128 MB made, filled and released: shared memory held ${held0} kB -> ${held1} kB," \
      "RssShmem ${shm0} kB -> ${shm1} kB, RSS ${rss0} kB -> ${rss1} kB, descriptors ${fds0} -> ${fds1}"
    ((held1 - held0 <= 8 * 1024)) || fail "shared memory held grew from $held0 kB to $held1 kB"
    ((shm1 - shm0 <= 8 * 1024)) || fail "RssShmem grew from $shm0 kB to $shm1 kB"
    ((fds1 <= fds0)) || fail "descriptors went from $fds0 to $fds1"
    stop_glazer
    ;;
  failed-finishes)
    [[ $roads == *,bayer_finish,* ]] || { echo "PASS $case_name (no Bayer road)"; exit 0; }
    start_glazer
    picture() {  # WIDTH HEIGHT FILE
      /usr/bin/python3 -c '
import sys
w, h = int(sys.argv[1]), int(sys.argv[2])
with open(sys.argv[3], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    f.write(bytes((x * 5 + y * 9 + c * 70) & 255 for y in range(h) for x in range(w) for c in range(3)))' "$@"
    }
    picture 256 8 "$work/thin.ppm"
    picture 32 32 "$work/small.ppm"
    # A session of its own first, so that the count below is of a warm glazer.
    run_client finish --bayer "$work/small.ppm" "$work/warm.jpg" > /dev/null 2>&1 || fail "warm-up"
    settle_links
    fds0=$(fd_count)
    status=0
    t0=$SECONDS
    run_client --repeat="$failed_finishes" finish --bayer "$work/thin.ppm" "$work/thin.jpg" \
      > "$work/client.out" 2>&1 || status=$?
    [[ $status == 3 ]] || fail "the refused finishes: exit $status: $(tail -3 "$work/client.out")"
    grep -q "finish: $failed_finishes requests, 0 answered ret 0, no input's handle handed back" \
      "$work/client.out" || fail "the refused finishes: $(tail -3 "$work/client.out")"
    echo "refused ones took $((SECONDS - t0)) s"; t0=$SECONDS
    status=0
    run_client --repeat="$served_finishes" finish --bayer "$work/small.ppm" "$work/small.jpg" \
      > "$work/client.out" 2>&1 || status=$?
    [[ $status == 0 ]] || fail "the served finishes: exit $status: $(tail -3 "$work/client.out")"
    grep -q "finish: $served_finishes requests, $served_finishes answered ret 0, no input's handle handed back" \
      "$work/client.out" || fail "the served finishes: $(tail -3 "$work/client.out")"
    echo "served ones took $((SECONDS - t0)) s"
    settle_links
    fds1=$(fd_count)
    echo "$failed_finishes refused and $served_finishes served finishes: descriptors ${fds0} -> ${fds1}"
    ((fds1 - fds0 <= 2)) || fail "descriptors grew from $fds0 to $fds1"
    stop_glazer
    ;;
  endurance)
    # Every message the phone sends is a request answered on its channel
    # (buffer create, lock, unlock, free, release, the depth blur itself):
    # whole depth-blur sessions of a small picture until 200 have been
    # answered after the warm-up, each session a connection of its own.
    read -ra inputs <<< "$(portrait "$work/p" 64 48)"
    if [[ -n ${CALYRA_TARGET_EMULATOR-} ]]; then
      CALYRA_TARGET_EMULATOR="$CALYRA_TARGET_EMULATOR -B $(printf '%#x' "$guest_base") -R $(printf '%#x' "$guest_size")" \
        start_glazer
    else
      start_glazer
    fi
    session() {
      local status=0
      rm -rf "$work/dump"
      mkdir "$work/dump"
      run_client --dump_dir="$work/dump" depth-blur "${inputs[@]}" "$work/out.png" \
        > "$work/client.out" 2>&1 || status=$?
      [[ $status == "$served_status" ]] || fail "session exited with $status: $(tail -3 "$work/client.out")"
      answered=$(find "$work/dump" -name "*-channel*.bin" | wc -l)
    }
    for _ in 1 2; do session; done
    settle_links
    rss0=$(rss_kb) fds0=$(fd_count) emulator0=$(emulator_rss_kb)
    # A reservation the emulator did not make would measure nothing.
    ((rss0 >= 1024)) || fail "glazer's resident memory read as $rss0 kB"
    requests=0 sessions=0
    while ((requests < 200)); do
      session
      requests=$((requests + answered)) sessions=$((sessions + 1))
    done
    settle_links
    rss1=$(rss_kb) fds1=$(fd_count) emulator1=$(emulator_rss_kb)
    echo "$requests requests in $sessions sessions: RSS ${rss0} kB -> ${rss1} kB, descriptors ${fds0} -> ${fds1}"
    [[ -z ${CALYRA_TARGET_EMULATOR-} ]] ||
      echo "the emulator's process, glazer's memory with its own: ${emulator0} kB -> ${emulator1} kB"
    ((rss1 - rss0 <= 5 * 1024)) || fail "RSS grew by $((rss1 - rss0)) kB over $requests requests"
    ((fds1 - fds0 <= 2)) || fail "descriptors grew from $fds0 to $fds1 over $requests requests"
    stop_glazer
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS $case_name"
