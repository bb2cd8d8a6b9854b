"""Time from starting `note-app httpd` to its first answer of GET /state/ping, polled over
a raw socket every 0.2 ms (bench/whole/run.sh). Leaves the server running and prints
"<ms> <pid>"; the caller stops it.
  python3 first_answer.py PORT LOGFILE COMMAND...
"""
import socket
import subprocess
import sys
import time

port, log = int(sys.argv[1]), sys.argv[2]
request = f"GET /state/ping HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
started = time.monotonic()
proc = subprocess.Popen(sys.argv[3:], stdout=open(log, "ab"), stderr=subprocess.STDOUT)
deadline = started + 10
while time.monotonic() < deadline:
    if proc.poll() is not None:
        sys.exit(f"the server ended with status {proc.returncode}")
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(request)
            if s.recv(64).startswith(b"HTTP/1.1 200"):
                print(f"{1000 * (time.monotonic() - started):.1f} {proc.pid}")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.0002)
proc.kill()
sys.exit("no answer within 10 s")
