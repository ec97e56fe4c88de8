"""A peer on the fake link's socket (abstract name ARGV[1]) that is accepted,
sends the first ten bytes of a frame header and nothing more, says
"holding", and then whether the link cut it off ("cut off") or sent it
something."""
import socket
import sys

s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\0" + sys.argv[1])
verdict = b""
while len(verdict) < 40:
    chunk = s.recv(40 - len(verdict))
    if not chunk:
        sys.exit("the link closed before its verdict")
    verdict += chunk
if verdict[0] != 3:
    sys.exit("not accepted: kind %d" % verdict[0])
s.send(b"\x01" + bytes(9))
print("holding", flush=True)
s.settimeout(60)
print("cut off" if s.recv(1) == b"" else "sent something", flush=True)
