"""A phone on the fake link's socket (abstract name ARGV[2]) that asks
glazer for its memory statistics (channel 5, an empty request) over and
over, in one of two ways (ARGV[1]):

  unread  sends requests until the link takes no more and never reads an
          answer; says "holding N requests sent", then "cut off" once the
          link has cut it off (its end closed under it), without reading.
  busy    sends one request every 0.1 s and reads each answer whole before
          the next; says "serving" after the first answer, then, when the
          link closes under it, "cut off after A answers to S requests".

Exits 1 when the link refuses it, or when it is not cut off within a
minute."""
import select
import socket
import struct
import sys
import time

mode, name = sys.argv[1], sys.argv[2]
HEADER = struct.Struct("<IIQQQII")  # the link's frame header: 40 bytes
# An empty protobuf body after the 16-byte message header: channel 5,
# type 1 (protobuf), no payload.
BODY = struct.pack("<iii4x", 5, 1, 0)


def frame(message_id):
    return HEADER.pack(1, 0, message_id, len(BODY), 0, 0, 0) + BODY


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0" + name)
verdict = read_exactly(s, HEADER.size)
if verdict is None or HEADER.unpack(verdict)[0] != 3:
    sys.exit("not accepted")

if mode == "unread":
    s.settimeout(0.3)
    sent = 0
    try:
        while sent < 100000:
            s.sendall(frame(sent + 1))
            sent += 1
    except (socket.timeout, BrokenPipeError, ConnectionResetError):
        pass
    print("holding %d requests sent" % sent, flush=True)
    # The answers stay unread: only the link's closing is looked for.
    p = select.poll()
    p.register(s, select.POLLRDHUP)
    events = p.poll(60000)
    if not events:
        sys.exit("not cut off")
    print("cut off", flush=True)
elif mode == "busy":
    s.settimeout(60)
    sent = answered = 0
    while True:
        try:
            s.sendall(frame(sent + 1))
            sent += 1
            header = read_exactly(s, HEADER.size)
            if header is None:
                break
            body = read_exactly(s, HEADER.unpack(header)[3])
            if body is None:
                break
        except (BrokenPipeError, ConnectionResetError):
            break
        except socket.timeout:
            sys.exit("no answer within a minute")
        answered += 1
        if answered == 1:
            print("serving", flush=True)
        time.sleep(0.1)
    print("cut off after %d answers to %d requests" % (answered, sent), flush=True)
else:
    sys.exit("unknown mode " + mode)
