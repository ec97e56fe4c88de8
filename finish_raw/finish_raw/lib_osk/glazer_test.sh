#!/usr/bin/env bash
# Whole-process runs of glazer under the preload shim, with glazer_client as
# the phone over the fake link.
#
# Usage: glazer_test.sh CASE GLAZER CLIENT PRELOAD LINK_DRIVER ION_DRIVER IPU_DRIVERS_FILE PROTOC
#                       SRC PROFILER_PY_DIR PROGRAM_COUNT ROADS DEPTH_BLUR_TOOL
#   IPU_DRIVERS_FILE  the fake IPU driver and its models, colon-separated
#   PROGRAM_COUNT     the number of cluster programs linked into glazer
#   ROADS             comma-separated roads whose whole chain is built
#                     (bayer_finish, rgb_finish, depth_blur): their requests
#                     must be answered with images
#   DEPTH_BLUR_TOOL   the CPU depth blur, whose picture the png case expects
#   CASE serve      start-up, a depth-blur and a finish request answered,
#                   dumped bodies decoded by protoc, SIGTERM on the idle
#                   server; the start-up again with a "save" policy
#   CASE no-link    no link driver: the link's and the service's ERROR lines,
#                   exit 0
#   CASE busy-term  SIGTERM while a request is in flight: exit 0, no crash
#   CASE png        the depth-blur PNG, checked by pngcheck -v and equal in
#                   its pixels to the CPU depth blur's
#   CASE refusals   request fields a phone may get wrong (sizes that do not
#                   agree, overlapping rows, results too small for the link):
#                   each refused with ret -1 and its reason logged, glazer
#                   still up, and the next good request served
#   CASE wide       finishes wider than the histogram cluster's rows (8000 x
#                   64, 4100 x 3000) served on both roads, with their colours
#   CASE gone       glazer killed while it serves a request: the client
#                   says so and ends at once, not at its answer timeout
#   CASE colours    finished pictures keep their colours on both roads: Cb
#                   and Cr follow the input's, a grey picture stays grey
#   CASE same-as-host  (a cross build) a depth blur and a finish on each road
#                   served by this glazer under the emulator and by the host
#                   build's glazer give the same pictures
set -euo pipefail
case_name=$1 glazer=$2 client=$3 preload=$4 link=$5 ion=$6 ipu=$(<"$7") protoc=$8 src=$9
profiler_py=${10} program_count=${11} roads=,${12-}, depth_blur_tool=${13-}
. "$(dirname "$0")/glazer_run.sh"
export CALYRA_FAKE_LINK_NAMESPACE=glazer_test_${case_name}_$$
export CALYRA_FAKE_MOSARO_HARDWARE_ID=6
# The shim goes only to glazer and the client: the checking tools run without it.
drivers=$link:$ion:$ipu

# Stops glazer as glazer_run.sh does, and expects its shut-down line.
stop_glazer_logged() {
  stop_glazer
  grep -q "Received SIGTERM (signal 15)" "$work/glazer.log" || fail "no SIGTERM line"
}
# Whether the road named is linked into this glazer.
has_road() { [[ $roads == *,$1,* ]]; }
run_client() {
  (target_exec LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$link" "$client" --dump_dir="$work/dump" "$@")
}

/usr/bin/python3 "$src/tools/depth_blur_tool/make_synthetic_portrait.py" "$work" 160 64 8 >/dev/null
portrait=("$work/portrait.ppm" "$work/disparity.pgm" "$work/mask.pgm")

case $case_name in
  serve)
    start_glazer HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=none
    status=0
    run_client depth-blur "${portrait[@]}" "$work/blurred.png" > "$work/client.out" || status=$?
    # This server runs as the co-processor: the depth blur takes the IPU
    # road, answered with ret -1 and the reason logged while its programs
    # are not linked.
    grep -q "Preloaded $program_count built-in graphs" "$work/glazer.log" ||
      fail "not all $program_count programs preloaded"
    if has_road depth_blur; then
      [[ $status == 0 ]] || fail "depth-blur client exited with $status"
      pngcheck -v "$work/blurred.png" > /dev/null || fail "pngcheck"
    else
      [[ $status == 3 ]] || fail "depth-blur client exited with $status"
      grep -q "The IPU depth-blur pipelines are not part of this build" "$work/glazer.log" ||
        fail "depth blur failed without naming why"
    fi
    grep -q "Calling PortraitDepthBlur from Quarn server running on IPU" "$work/glazer.log" ||
      fail "no depth-blur line"
    grep -q "OskDepthBlurOnQuarn took " "$work/glazer.log" || fail "no depth-blur time"
    "$protoc" -I"$src" --decode=tavik.osk.DepthBlurResponse finish_raw/proto/osk_depth_blur.proto \
      < "$work/dump/depth_blur_response.bin" > "$work/blur.txt" || fail "depth-blur body"
    if has_road depth_blur; then
      # ret 0 is not on the wire; the result names its buffer.
      ! grep -q "^ret: " "$work/blur.txt" || fail "depth-blur body: $(grep "^ret: " "$work/blur.txt")"
      grep -q "buffer_handle: -\?[1-9]" "$work/blur.txt" || fail "depth-blur body without a handle"
    fi
    for flags in "" "--bayer" "--use_bgu" "--bayer --use_bgu"; do
      status=0
      # shellcheck disable=SC2086
      run_client finish $flags "$work/portrait.ppm" "$work/finished.jpg" > "$work/client.out" ||
        status=$?
      road=rgb_finish
      [[ $flags == *--bayer* ]] && road=bayer_finish
      if has_road $road && [[ $flags == *--use_bgu* ]]; then
        # The small test picture's eighth-size fusion has no IPU level plan:
        # refused before anything is made, with no result.
        [[ $status == 3 ]] &&
          grep -q "refused: No IPU level plan for 160 x 64 (fused at one-eighth size with use_bgu)" \
            "$work/glazer.log" ||
          fail "finish $flags: client exited with $status"
      elif has_road $road; then
        [[ $status == 0 ]] || fail "finish $flags: client exited with $status"
      else
        [[ $status == 3 ]] || fail "finish $flags: client exited with $status"
      fi
      "$protoc" -I"$src" --decode=tavik.osk.FinishResponse finish_raw/proto/osk_finish.proto \
        < "$work/dump/finish_response.bin" > "$work/finish.txt" || fail "finish body"
      if has_road $road && [[ $flags == *--use_bgu* ]]; then
        grep -q "^ret: -1$" "$work/finish.txt" || fail "finish $flags body: not ret -1"
        ! grep -q "buffer_handle" "$work/finish.txt" || fail "finish $flags refused with a handle"
      elif has_road $road; then
        grep -q "^ret: 0$" "$work/finish.txt" || fail "finish $flags body: not ret 0"
        grep -q "buffer_handle: -\?[1-9]" "$work/finish.txt" || fail "finish $flags body without a handle"
      else
        grep -q "^ret: -1$" "$work/finish.txt" || fail "finish $flags body: not ret -1"
      fi
      if [[ $status == 3 ]] && has_road $road; then
        :
      elif [[ $status == 3 ]]; then
        # Its pipeline not linked, or linked without its clusters yet.
        grep -Eq "FinishRawHalide pipeline is not part of this build|the IPU clusters are not built" \
          "$work/glazer.log" ||
          fail "finish $flags refused without naming why"
      else
        djpeg "$work/finished.jpg" > /dev/null || fail "finish $flags: djpeg"
        # Without errors: minor warnings are allowed.
        exiftool -validate -warning "$work/finished.jpg" |
          grep -Eq "Validate *: (OK|[0-9]+ Warnings? \(all minor\))$" ||
          fail "finish $flags: exiftool"
      fi
    done
    # Every answer the client kept decodes as its channel's response.
    types=(mosaro.CreateDmaBufferResponse mosaro.LockDmaBufferResponse
      mosaro.UnlockDmaBufferResponse mosaro.FreeDmaBufferResponse mosaro.ReleaseDmaBufferResponse)
    for body in "$work"/dump/*-channel*.bin; do
      channel=${body##*channel}
      channel=${channel%.bin}
      case $channel in
        6) args=(--decode=tavik.osk.FinishResponse finish_raw/proto/osk_finish.proto) ;;
        7) args=(--decode=tavik.osk.DepthBlurResponse finish_raw/proto/osk_depth_blur.proto) ;;
        *) args=(--decode="${types[$channel]}" common/end_point/dma_buffer.proto) ;;
      esac
      "$protoc" -I"$src" "${args[@]}" < "$body" > /dev/null || fail "$(basename "$body") does not decode"
    done
    [[ $(ls "$work"/dump/*-channel*.bin | wc -l) -ge 10 ]] || fail "answers not kept"
    # The server still serves after both.
    run_client depth-blur "${portrait[@]}" "$work/again.png" > /dev/null || true
    [[ $(grep -c "^native : .*OskDepthBlurOnQuarn took " "$work/glazer.log") == 2 ]] || fail "second request"
    stop_glazer_logged
    profile=$work/finish_coarse.mainline.timing  # the fixed path, redirected by start_glazer
    [[ -f $profile && ! -L $profile ]] || fail "no profiler file"
    [[ $(stat -c %a "$profile") == 600 ]] || fail "profiler file mode $(stat -c %a "$profile")"
    # Flushed and closed by the shut-down: whole records, in time order.
    /usr/bin/python3 "$src/hardware/profiler/testing/read_profile.py" "$profiler_py" "$profile" \
      > "$work/profile.txt" || fail "profiler file does not read back"
    [[ -s $work/profile.txt ]] || fail "profiler file without events"
    # A caller's "save" policy and graph directory do not reach the preload.
    start_glazer HL_IPU_SAVE_LOAD_PRECOMPILED_GRAPH=save HL_IPU_PRECOMPILED_GRAPH_PATH="$work/pcg"
    [[ ! -e $work/pcg ]] || fail "graphs saved under the caller's directory"
    stop_glazer_logged
    ;;
  no-link)
    status=0
    (target_exec --timeout 60 LD_PRELOAD="$preload" CALYRA_FAKE_DRIVERS="$ion:$ipu" "$profile_redirect" "$glazer") \
      > "$work/glazer.out" 2> "$work/glazer.log" || status=$?
    [[ $status == 0 ]] || fail "glazer exited with $status without a link"
    grep -q "glazer did preload" "$work/glazer.log" || fail "no preload line"
    grep -q "quarn_comm" "$work/glazer.log" || fail "no link-layer error"
    grep -q "osk_finish_service.cc.*Unable to open service" "$work/glazer.log" ||
      fail "no service error"
    ;;
  busy-term)
    start_glazer
    run_client depth-blur "${portrait[@]}" "$work/blurred.png" > /dev/null 2>&1 &
    client_pid=$!
    for _ in $(seq 1 200); do
      grep -q "Calling PortraitDepthBlur\|DepthBlurRequest" "$work/glazer.log" && break
      sleep 0.01
    done
    stop_glazer_logged
    wait "$client_pid" || true
    ;;
  png)
    start_glazer
    run_client depth-blur "${portrait[@]}" "$work/blurred.png" || fail "depth-blur client"
    pngcheck -v "$work/blurred.png" > /dev/null || fail "pngcheck"
    # The IPU road gives the CPU pipelines' picture, sample for sample.
    (target_exec "$depth_blur_tool" "${portrait[@]}" "$work/cpu.png") > /dev/null 2>&1 ||
      fail "depth_blur_tool"
    cmp <(pngtopnm "$work/blurred.png") <(pngtopnm "$work/cpu.png") ||
      fail "the depth blur through glazer differs from the CPU's"
    stop_glazer_logged
    ;;
  refusals)
    start_glazer
    make() { mkdir -p "$work/$1" && /usr/bin/python3 "$src/tools/depth_blur_tool/make_synthetic_portrait.py" "$work/$1" "$2" "$3" 4 >/dev/null; }
    make tiny 2 2
    make small 4 4
    small=("$work/tiny/portrait.ppm" "$work/tiny/disparity.pgm" "$work/tiny/mask.pgm")
    # CASE: client arguments, then the reason glazer must log.
    cases=(
      "finish --output_width=0 $work/portrait.ppm|output_width x output_height is 0 x 64, not at least 1 x 1"
      "finish --output_height=0 $work/portrait.ppm|output_width x output_height is 160 x 0, not at least 1 x 1"
      "finish --bayer --output_width=0 $work/portrait.ppm|output_width x output_height is 0 x 64, not at least 1 x 1"
      "finish --output_width=156 $work/portrait.ppm|output_width x output_height 156 x 64 does not match output_meta's 160 x 64"
      "finish --output_width=8000 $work/portrait.ppm|output_width x output_height 8000 x 64 does not match output_meta's 160 x 64"
      "finish --bayer --output_width=4100 $work/portrait.ppm|output_width x output_height 4100 x 64 does not match output_meta's 160 x 64"
      "depth-blur --image_y_stride=3 ${portrait[*]}|image_meta rows overlap: its y stride is smaller than a row"
      "depth-blur ${small[*]}|output_meta spans 12 bytes; results of 1024 bytes or less cannot be sent over the link"
      "finish $work/small/portrait.ppm|output_meta spans 48 bytes; results of 1024 bytes or less cannot be sent over the link"
      "finish --bayer $work/small/portrait.ppm|output_meta spans 48 bytes; results of 1024 bytes or less cannot be sent over the link"
    )
    served=0
    for c in "${cases[@]}"; do
      args=${c%%|*} reason=${c#*|}
      out=$work/refused.png
      [[ $args == finish* ]] && out=$work/refused.jpg
      status=0
      # shellcheck disable=SC2086
      run_client $args "$out" > "$work/client.out" 2>&1 || status=$?
      [[ $status == 3 ]] || fail "$args: client exited with $status, not 3 (refused)"
      grep -q "^ret: -1$" <("$protoc" -I"$src" --decode=tavik.osk.$([[ $args == finish* ]] &&
        echo FinishResponse || echo DepthBlurResponse) \
        finish_raw/proto/osk_$([[ $args == finish* ]] && echo finish || echo depth_blur).proto \
        < "$work/dump/$([[ $args == finish* ]] && echo finish || echo depth_blur)_response.bin") ||
        fail "$args: not answered ret -1"
      grep -qF "refused: $reason" "$work/glazer.log" || fail "$args: no refusal \"$reason\""
      kill -0 "$server_pid" 2>/dev/null || fail "glazer ended after $args"
      # The next good request is served.
      run_client finish "$work/portrait.ppm" "$work/good.jpg" > /dev/null 2>&1 ||
        fail "the good request after $args was not served"
      served=$((served + 1))
    done
    [[ $served == "${#cases[@]}" ]] || fail "served $served good requests"

    # Refused before anything is made, with no result handle: long, thin
    # finishes the IPU level plans do not cover, non-finite numbers (each
    # named), and a depth blur whose output_meta would be 2.1 GB for a 64 x
    # 48 picture (glazer's address space must not grow by it).
    thin() {  # WIDTH HEIGHT: a picture of that size
      /usr/bin/python3 -c '
import sys
w, h = int(sys.argv[2]), int(sys.argv[3])
row = bytes((x * 7 + c * 60) & 255 for x in range(w) for c in range(3))
with open(sys.argv[1], "wb") as f:
    f.write(b"P6 %d %d 255\n" % (w, h))
    for y in range(h):
        f.write(row)' "$work/thin_$1x$2.ppm" "$1" "$2"
      echo "$work/thin_$1x$2.ppm"
    }
    make p64 64 48
    p64=("$work/p64/portrait.ppm" "$work/p64/disparity.pgm" "$work/p64/mask.pgm")
    limits=()
    for size in "12000 64" "16400 64" "8200 32" "4100 16" "256 8"; do
      picture=$(thin $size)
      for road in "" "--bayer "; do
        limits+=("finish $road$picture|No IPU level plan for ${size/ / x }")
      done
    done
    picture=$(thin 8000 64)
    for road in "" "--bayer "; do
      limits+=("finish --use_bgu $road$picture|No IPU level plan for 8000 x 64 (fused at one-eighth size with use_bgu)")
    done
    for field in green_imbalance_factor chromatic_aberration_luma_threshold \
        chromatic_aberration_chroma_threshold chromatic_aberration_suppression \
        highlight_saturation shadow_saturation normalized_max_exposure channel_gains \
        shot_noise_factor var_read_noise luma_denoise_strength chroma_denoise_strength \
        revert_denoise_factor sharpen_curves ccm adjustment_lut; do
      for value in nan inf; do
        limits+=("finish --set_float=$field=$value $work/portrait.ppm|$field ")
      done
    done
    limits+=("depth-blur --set_float=noise_sigma_max=inf ${portrait[*]}|noise_sigma_max is inf, not a finite number")
    limits+=("depth-blur --set_float=noise_sigma_max=nan ${portrait[*]}|noise_sigma_max is ")
    limits+=("depth-blur --set_float=blur_radii=nan ${portrait[*]}|blur_radii holds ")
    vm_kb() { awk '/^VmSize:/ {print $2}' "/proc/$server_pid/status"; }
    vm0=$(vm_kb)
    for _ in 1 2 3 4 5 6; do
      limits+=("depth-blur --output_width=26754 --output_height=26754 ${p64[*]}|output_meta is 26754 x 26754, image_meta is 64 x 48")
    done
    for c in "${limits[@]}"; do
      args=${c%%|*} reason=${c#*|}
      out=$work/refused.png
      [[ $args == finish* ]] && out=$work/refused.jpg
      status=0
      # shellcheck disable=SC2086
      run_client $args "$out" > "$work/client.out" 2>&1 || status=$?
      [[ $status == 3 ]] || fail "$args: client exited with $status, not 3 (refused): $(tail -2 "$work/client.out")"
      grep -q "server answered ret -1$" "$work/client.out" ||
        fail "$args: not answered ret -1 without a result: $(tail -2 "$work/client.out")"
      grep -qF "refused: $reason" "$work/glazer.log" || fail "$args: no refusal \"$reason\""
    done
    vm1=$(vm_kb)
    echo "${#limits[@]} requests refused up front: glazer's address space ${vm0} kB -> ${vm1} kB"
    [[ -n ${CALYRA_TARGET_EMULATOR-} ]] || ((vm1 - vm0 < 256 * 1024)) ||
      fail "glazer's address space grew from $vm0 kB to $vm1 kB"
    run_client finish "$work/portrait.ppm" "$work/good.jpg" > /dev/null 2>&1 ||
      fail "the good request after the limits was not served"
    stop_glazer_logged
    ;;
  wide)
    start_glazer
    colours=$src/tools/glazer_client/colour_check.py
    for size in "8000 64" "4100 3000"; do
      dir=$work/${size/ /x}
      mkdir -p "$dir"
      # shellcheck disable=SC2086
      /usr/bin/python3 "$src/tools/depth_blur_tool/make_synthetic_portrait.py" "$dir" $size 24 >/dev/null
      for flags in "" "--bayer"; do
        # shellcheck disable=SC2086
        run_client finish $flags "$dir/portrait.ppm" "$dir/finished.jpg" > "$work/client.out" ||
          fail "finish $flags ${size/ / x }: client exited with $?"
        djpeg "$dir/finished.jpg" > /dev/null || fail "finish $flags ${size/ / x }: djpeg"
        /usr/bin/python3 "$colours" chroma "$dir/portrait.ppm" "$dir/finished.jpg" ||
          fail "finish $flags ${size/ / x }: the picture's chroma is lost"
      done
    done
    stop_glazer_logged
    ;;
  gone)
    start_glazer
    mkdir -p "$work/big"
    /usr/bin/python3 "$src/tools/depth_blur_tool/make_synthetic_portrait.py" "$work/big" 2000 1500 16 >/dev/null
    run_client --answer_timeout_s=600 depth-blur "$work/big/portrait.ppm" "$work/big/disparity.pgm" \
      "$work/big/mask.pgm" "$work/big.png" > "$work/client.out" 2> "$work/client.err" &
    client_pid=$!
    for _ in $(seq 1 600); do
      grep -q "Calling PortraitDepthBlur" "$work/glazer.log" && break
      sleep 0.05
    done
    grep -q "Calling PortraitDepthBlur" "$work/glazer.log" || fail "the request did not start"
    kill -KILL "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    gone_at=$SECONDS
    status=0
    wait "$client_pid" || status=$?
    [[ $status == 1 ]] || fail "client exited with $status after glazer went away"
    (( SECONDS - gone_at <= 10 )) || fail "the client waited $((SECONDS - gone_at)) s"
    grep -q "the server went away before answering on channel 7" "$work/client.err" ||
      fail "the client did not say that the server went away: $(cat "$work/client.err")"
    ;;
  colours)
    start_glazer
    colours=$src/tools/glazer_client/colour_check.py
    /usr/bin/python3 "$colours" grey "$work/grey.ppm" 160 64
    for flags in "" "--bayer"; do
      # shellcheck disable=SC2086
      run_client finish $flags "$work/portrait.ppm" "$work/finished.jpg" > /dev/null ||
        fail "finish $flags"
      /usr/bin/python3 "$colours" chroma "$work/portrait.ppm" "$work/finished.jpg" ||
        fail "finish $flags: the picture's chroma is lost"
      # shellcheck disable=SC2086
      run_client finish $flags "$work/grey.ppm" "$work/grey.jpg" > /dev/null || fail "grey $flags"
      /usr/bin/python3 "$colours" neutral "$work/grey.jpg" || fail "finish $flags: grey is not grey"
    done
    # Slot buffers are handed to the IPU unlocked.
    ! grep -Eq "Buffer still locked before StartJob|Some transfer buffers were locked" \
      "$work/glazer.log" || fail "a slot buffer was still locked when its job started"
    # The depth blur's slot buffers too.
    run_client depth-blur "${portrait[@]}" "$work/blurred.png" > /dev/null || fail "depth blur"
    ! grep -Eq "Buffer still locked before StartJob|Some transfer buffers were locked" \
      "$work/glazer.log" || fail "a depth-blur slot buffer was still locked when its job started"
    stop_glazer_logged
    ;;
  same-as-host)
    # A cross build's glazer and client under the emulator, then the host
    # build's (CALYRA_HOST_BUILD_DIR): the same requests give the same
    # pictures, sample for sample.
    serve_all() {  # DIR: a depth blur and a finish on each road, into DIR
      mkdir -p "$1"
      run_client depth-blur "${portrait[@]}" "$1/blurred.png" > /dev/null || fail "depth blur into $1"
      run_client finish "$work/portrait.ppm" "$1/finished.jpg" > /dev/null || fail "finish into $1"
      run_client finish --bayer "$work/portrait.ppm" "$1/finished_bayer.jpg" > /dev/null ||
        fail "Bayer finish into $1"
    }
    start_glazer
    serve_all "$work/target"
    stop_glazer_logged
    host=${CALYRA_HOST_BUILD_DIR:?the host build directory}
    target_emulator=${CALYRA_TARGET_EMULATOR-}
    CALYRA_TARGET_EMULATOR=
    glazer=$host/finish_raw/finish_raw/lib_osk/glazer client=$host/tools/glazer_client/glazer_client
    preload=$host/platform/preload/libplatform_preload.so
    link=$host/platform/fake_link/libfake_link_driver.so
    drivers=$link:$host/platform/fake_ion/libplatform_fake_ion.so:$(<"$host/finish_raw/finish_raw/lib_osk/glazer_ipu_drivers.txt")
    start_glazer
    serve_all "$work/host"
    stop_glazer_logged
    CALYRA_TARGET_EMULATOR=$target_emulator
    cmp <(pngtopnm "$work/target/blurred.png") <(pngtopnm "$work/host/blurred.png") ||
      fail "the depth blur differs from the host build's"
    for f in finished finished_bayer; do
      cmp <(djpeg -pnm "$work/target/$f.jpg") <(djpeg -pnm "$work/host/$f.jpg") ||
        fail "$f.jpg differs from the host build's"
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
echo "PASS $case_name"
