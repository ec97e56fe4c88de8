"""Reads a profile file with python3-protobuf, independently of our writer.

Usage: read_profile.py <classes dir> <profile>
Prints one line per record and exits 0 when the file splits into whole
varint32-framed ProfilerTimeslice records, each carrying the extension
162417399, whose end_time never decreases; else prints the fault and exits 1.
"""
import sys

sys.path.insert(0, sys.argv[1])
from hardware.profiler import profiler_pb2  # noqa: E402


def read_varint32(data, pos):
    result = 0
    shift = 0
    while True:
        if pos >= len(data):
            raise ValueError("truncated length at byte %d" % pos)
        b = data[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, pos
        shift += 7
        if shift >= 35:
            raise ValueError("length varint too long")


def main():
    data = open(sys.argv[2], "rb").read()
    ext = profiler_pb2.MosaroTimeslice.mosaro
    if ext.number != 162417399:
        print("extension number %d" % ext.number)
        return 1
    pos = 0
    last_end = None
    while pos < len(data):
        size, pos = read_varint32(data, pos)
        if pos + size > len(data):
            print("record at %d runs past the end" % pos)
            return 1
        record = profiler_pb2.ProfilerTimeslice()
        record.ParseFromString(data[pos:pos + size])
        pos += size
        if not record.HasExtension(ext):
            print("record without the extension")
            return 1
        if last_end is not None and record.end_time < last_end:
            print("end_time decreased: %d after %d" % (record.end_time, last_end))
            return 1
        last_end = record.end_time
        m = record.Extensions[ext]
        print("type=%d elapsed=%d description=%s skip=%d log_info=%s size=%d difference=%d "
              "pmon=%d" % (m.type, record.elapsed_time, record.description,
                           record.skip_parsing, m.log_info, m.device_buffer.size_bytes,
                           m.device_buffer.difference,
                           len(m.performance_monitors.performance_monitor_config)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as e:  # a parse failure is a finding, not a crash
        print("error: %s" % e)
        sys.exit(1)
