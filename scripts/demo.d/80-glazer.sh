#!/usr/bin/env bash
# The co-processor server: glazer started under the preload shim (fake link,
# fake ION, fake IPU driver), one depth-blur and one finish request sent by
# glazer_client as the phone, the images checked with pngcheck, djpeg and
# exiftool, the finished pictures' colours checked against their inputs (the
# portrait's chroma followed, a grey picture kept grey), and glazer stopped
# with SIGTERM. A road the build does not have
# yet is named as such; any other failure fails the step.
set -euo pipefail
out=$DEMO_OUT/glazer
mkdir -p "$out"
b=$BUILD_DIR
glazer=$b/finish_raw/finish_raw/lib_osk/glazer
client=$b/tools/glazer_client/glazer_client
export LD_PRELOAD=$b/platform/preload/libplatform_preload.so
export CALYRA_FAKE_LINK_NAMESPACE=demo_glazer_$$
export CALYRA_FAKE_MOSARO_HARDWARE_ID=6
link=$b/platform/fake_link/libfake_link_driver.so
# The fake IPU driver with the models of every program linked into glazer.
drivers=$link:$b/platform/fake_ion/libplatform_fake_ion.so:$(<"$b/finish_raw/finish_raw/lib_osk/glazer_ipu_drivers.txt")

/usr/bin/python3 tools/depth_blur_tool/make_synthetic_portrait.py "$out" 640 352 12
colours=tools/glazer_client/colour_check.py
/usr/bin/python3 "$colours" grey "$out/grey.ppm" 640 352
CALYRA_FAKE_DRIVERS=$drivers "$glazer" > "$out/glazer.out" 2> "$out/glazer.log" &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 200); do
  grep -q "glazer did preload" "$out/glazer.log" && break
  sleep 0.05
done
grep -q "glazer did preload" "$out/glazer.log" || { echo "  glazer did not start"; exit 1; }
echo "  glazer did preload"

# Runs the client; 0 written, 3 answered with an error (named), else fails.
request() {
  local what=$1 missing=$2
  shift 2
  local status=0
  local log=${what// /_}
  log=${log//[()]/}
  CALYRA_FAKE_DRIVERS=$link "$client" --dump_dir="$out/responses" "$@" > "$out/$log.out" \
    2> "$out/$log.log" || status=$?
  if [[ $status == 3 ]] && grep -q "$missing" "$out/glazer.log"; then
    echo "  $what: NOT AVAILABLE in this build ($(cat "$out/$log.out")):" \
      "$(grep -o "$missing" "$out/glazer.log" | tail -n 1)"
    return 1
  fi
  [[ $status == 0 ]] || { echo "  $what: failed ($status)"; cat "$out/$log.out"; exit 1; }
}

if request depth-blur "The IPU depth-blur pipelines are not part of this build" \
    depth-blur --blur_per_level=0.08 "$out/portrait.ppm" "$out/disparity.pgm" "$out/mask.pgm" \
    "$out/blurred.png"; then
  pngcheck -v "$out/blurred.png" > /dev/null || { echo "  blurred.png: pngcheck fails"; exit 1; }
  echo "  blurred.png: valid PNG from glazer"
fi
# The finish on both roads: RGB planes, and half-resolution Bayer planes.
for road in RGB Bayer; do
  name=finished
  flags=()
  if [[ $road == Bayer ]]; then name=finished_bayer flags=(--bayer); fi
  missing="the $road FinishRawHalide pipeline is not part of this build"
  [[ $road == RGB ]] && missing+="\|IpuFinishRawRgbHalide: the IPU clusters are not built"
  if request "finish ($road)" "$missing" \
      finish "${flags[@]}" "$out/portrait.ppm" "$out/$name.jpg"; then
    djpeg "$out/$name.jpg" > /dev/null || { echo "  $name.jpg: djpeg fails"; exit 1; }
    exiftool -validate -warning "$out/$name.jpg" |
      grep -Eq "Validate *: (OK|[0-9]+ Warnings? \(all minor\))$" ||
      { echo "  $name.jpg: exiftool finds errors"; exit 1; }
    echo "  $name.jpg: decodes, EXIF valid"
    # The picture's colours come back: its chroma followed, grey kept grey.
    /usr/bin/python3 "$colours" chroma "$out/portrait.ppm" "$out/$name.jpg" > "$out/$name.colours" ||
      { echo "  $name.jpg: colours lost: $(cat "$out/$name.colours")"; exit 1; }
    echo "  $(sed "s|$out/||" "$out/$name.colours")"
    request "finish ($road, grey)" "$missing" \
      finish "${flags[@]}" "$out/grey.ppm" "$out/${name}_grey.jpg" || exit 1
    /usr/bin/python3 "$colours" neutral "$out/${name}_grey.jpg" > "$out/${name}_grey.colours" ||
      { echo "  ${name}_grey.jpg: not grey: $(cat "$out/${name}_grey.colours")"; exit 1; }
    echo "  $(sed "s|$out/||" "$out/${name}_grey.colours")"
  fi
done

kill -TERM $pid
trap - EXIT
status=0
wait $pid || status=$?
grep -q "Received SIGTERM (signal 15)" "$out/glazer.log" && echo "  glazer stopped by SIGTERM, status $status"
[[ $status == 0 ]]
