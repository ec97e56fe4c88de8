"""A phone on the fake link's socket (abstract name ARGV[2]) that asks
glazer for its memory statistics (channel 5, an empty request) over and
over, in one of two ways (ARGV[1]):

  unread  sends requests until the link takes no more and never reads an
          answer; says "holding N requests sent", then "cut off" once the
          link has cut it off (its end closed under it), without reading.
  busy    sends one request every 0.1 s and reads each answer whole before
          the next, and sees the link close at once; says "serving" after the first answer, then, when the
          link closes under it, "cut off after A answers to S requests".
  busy-again  the same, and once cut off connects again at once, and every
          millisecond while refused, for at most a minute; says "back in"
          once accepted, then stays busy so for ARGV[3] seconds and says
          "served again" (exit 1 when it is cut off again meanwhile).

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


def connect():
    """A socket the link accepted, or None when it refused it."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect("\0" + name)
    verdict = read_exactly(s, HEADER.size)
    if verdict is None or HEADER.unpack(verdict)[0] != 3:
        s.close()
        return None
    return s


def ask(s, message_id):
    """Sends one request and reads its answer whole; False when the link
    closed under it."""
    try:
        s.sendall(frame(message_id))
        header = read_exactly(s, HEADER.size)
        return header is not None and read_exactly(s, HEADER.unpack(header)[3]) is not None
    except (BrokenPipeError, ConnectionResetError):
        return False
    except socket.timeout:
        sys.exit("no answer within a minute")


def pause(s):
    """Waits 0.1 s between requests; False when the link closes meanwhile,
    which a phone's receiving sees at once."""
    p = select.poll()
    p.register(s, select.POLLRDHUP)
    return not p.poll(100)


s = connect()
if s is None:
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
elif mode in ("busy", "busy-again"):
    s.settimeout(60)
    sent = answered = 0
    while True:
        sent += 1
        if not ask(s, sent):
            break
        answered += 1
        if answered == 1:
            print("serving", flush=True)
        if not pause(s):
            break
    print("cut off after %d answers to %d requests" % (answered, sent), flush=True)
    if mode == "busy-again":
        s.close()
        end = time.monotonic() + 60
        s = connect()
        while s is None and time.monotonic() < end:
            time.sleep(0.001)
            s = connect()
        if s is None:
            sys.exit("not let in again within a minute")
        print("back in", flush=True)
        s.settimeout(60)
        end = time.monotonic() + float(sys.argv[3])
        while time.monotonic() < end:
            if not ask(s, 1) or not pause(s):
                sys.exit("cut off again")
        print("served again", flush=True)
else:
    sys.exit("unknown mode " + mode)
