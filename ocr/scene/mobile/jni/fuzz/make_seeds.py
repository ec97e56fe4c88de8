"""Seeds of the request marshalling fuzzer: requests as the Java callers make
them, the messages encoded by protoc from text.

  make_seeds.py PROTOC SOURCE_DIR OUT_DIR
"""
import struct
import subprocess
import sys

protoc, source, out = sys.argv[1:4]


def encode(message_type, text, proto="ocr/scene/proto/image_portable.proto"):
    return subprocess.run([protoc, "-I" + source, "--encode=ocr.scene." + message_type,
                           proto], input=text.encode(), stdout=subprocess.PIPE,
                          check=True).stdout


def chunk(b):
    return struct.pack("<H", len(b)) + b


def seed(name, settings, assist, detections, prefs, corrections, request, pixels):
    body = b"".join(chunk(c) for c in (settings, assist, detections, prefs, corrections))
    downscale, rotation, fmt, w, h, left, top, bw, bh = request
    body += struct.pack("<bBBBBhhhh", downscale, rotation, fmt, w, h, left, top, bw, bh)
    with open(out + "/" + name, "wb") as f:
        f.write(body + pixels)


box = "box { left: 2 top: 1 width: 6 height: 4 }"
assist = encode("TextImage", "image_data: \"\" assist_boxes { %s text: \"ab\" }" % box)
lines = encode("TextImage", "image_data: \"\" lines { %s utf8_string: \"ab\" confidence: 1 }" % box)
detections = encode("DetectionBoxes", "detection_boxes { %s }" % box)
prefs = encode("ComputeResourcePreferences",
               "num_threads: 2 resources { type: CPU mode: ENABLED }",
               "ocr/scene/proto/compute_resource.proto")
rgba = bytes((x * 7 + y) & 0xff for y in range(8) for x in range(16 * 4))
seed("rgba_whole", b"echo", b"", b"", prefs, b"", (0, 0, 0, 16, 8, 0, 0, 16, 8), rgba)
seed("rgba_boxes_turned", b"echo", assist, detections, prefs, b"", (1, 1, 0, 16, 8, 0, 0, 16, 8),
     rgba)
seed("rgb565_crop", b"echo", b"", detections, prefs, b"", (0, 3, 1, 16, 8, 2, 1, 8, 4),
     rgba[:16 * 8 * 2])
seed("grey_raw", b"echo", lines, b"", prefs, assist, (0, 0, 2, 16, 8, 0, 0, 16, 8), rgba[:128])
seed("nv21_raw", b"echo", b"", b"", prefs, b"", (0, 0, 4, 16, 8, 0, 0, 16, 8), rgba[:192])
