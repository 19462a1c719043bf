#!/usr/bin/env python3
# What one TLS connection costs the server in the state it is left in: opens the
# connections one after another to a fresh `tarnivel-server install --dev` and prints the
# server's resident memory before and after, and the difference per connection.
#
# Usage: bench/idle_connection_cost.py SERVER MODE PER_ADDRESS ADDRESSES
#   MODE  request: one GET /status answered, then silent (an idle keep-alive connection)
#         body: a sessionless POST whose 10-byte body never comes
#         handshake: the handshake done, nothing sent (such connections wait for handshake
#         turns, of which an address has 16: keep PER_ADDRESS at 16 or less)
#   The connections come from ADDRESSES loopback addresses (127.0.1.10 on), PER_ADDRESS
#   from each: keep them within the server's bounds (512 connections an address; 64
#   sessionless requests an address and 1,024 on the server) and the head time (30 s),
#   e.g. `request 250 8`, `body 30 30`.
import re, socket, ssl, subprocess, sys, tempfile, time

binary, mode, per_address, addresses = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])


def resident(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) * 1024


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


scratch = tempfile.mkdtemp(prefix="idle-connection-cost-", dir="/var/tmp")
port = free_port()
log = open(scratch + "/server.log", "w")
server = subprocess.Popen([binary, "install", "--dev", "--dir", scratch + "/server", "--port", str(port)],
                          stdout=log, stderr=log)
try:
    for _ in range(300):
        if "serving " in open(scratch + "/server.log").read():
            break
        time.sleep(0.1)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.set_alpn_protocols(["http/1.1"])

    def connect(source):
        raw = socket.create_connection(("127.0.0.1", port), source_address=(source, 0))
        return context.wrap_socket(raw, server_hostname="localhost")

    def ask_status(c):
        c.sendall(b"GET /status HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while b"\r\n\r\n" not in got:
            got += c.recv(4096)

    # The server's one-time allocations for its first connections are made before the count.
    for _ in range(20):
        c = connect("127.0.0.2")
        ask_status(c)
        c.close()
    # A request names the client's version, as the server's refusal of one that does not says.
    c = connect("127.0.0.2")
    c.sendall(b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n")
    refusal = b""
    while b'"server":"' not in refusal or not refusal.rstrip().endswith(b"}"):
        got = c.recv(4096)
        if not got:
            break
        refusal += got
    c.close()
    version = re.search(rb'"server":"([^"]+)"', refusal).group(1)
    time.sleep(1)
    before = resident(server.pid)
    held = []
    for a in range(addresses):
        source = f"127.0.{1 + a // 200}.{10 + a % 200}"
        for _ in range(per_address):
            c = connect(source)
            if mode == "request":
                ask_status(c)
            elif mode == "body":
                c.sendall(b"POST /pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          b"tarnivel-code: " + version + b"\r\nContent-Length: 10\r\n\r\n")
            held.append(c)
    time.sleep(2)
    after = resident(server.pid)
    print(f"{mode}: {len(held)} connections, server resident {before / 2**20:.1f} -> {after / 2**20:.1f} MiB, "
          f"{(after - before) / len(held) / 1024:.1f} KiB per connection")
finally:
    server.terminate()
    server.wait()
