"""Rewrites a tensor pack as the tensor-pack fuzzer's record list: byte 0 a
mode of 0, then per record its name length, four dimensions (a byte each;
dimensions above 255 are cut, the data with them; names cut to 31 bytes),
the name and the data.

  records_from_pack.py PACK OUT
"""
import struct
import sys

pack = open(sys.argv[1], "rb").read()
magic, count = struct.unpack_from("<QI", pack, 0)
at = 12
out = bytearray(b"\0")
for _ in range(count):
    _, name_length, data_length = struct.unpack_from("<III", pack, at)
    dims = struct.unpack_from("<4i", pack, at + 12)
    at += 28
    name = pack[at:at + name_length]
    at += name_length
    at += (-at) % 16
    data = pack[at:at + data_length]
    at += data_length
    cut = [min(d, 255) for d in dims]
    elements = cut[0] * cut[1] * cut[2] * cut[3]
    if elements > 1 << 16:
        continue
    name = name[:31]
    out += bytes([len(name)]) + bytes(cut) + name + data[:elements * 4]
open(sys.argv[2], "wb").write(bytes(out))
