#!/usr/bin/env python3
# Prints N free TCP ports (default 1), one a line, for the servers a shell benchmark
# starts. They lie outside the kernel's range of ephemeral ports, so that no outgoing
# connection (h2load's, curl's, the server's own) can take one between this pick and the
# server's bind; each was free on every address at the pick. Usage: free_ports.py [N]
import random
import socket
import sys


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def main():
    wanted = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    low, high = ephemeral_range()
    # Below the ephemeral range where it leaves room, else above it.
    first, last = (10000, low - 1) if low - 1 - 10000 >= 4000 else (high + 1, 65535)
    picked = []
    for _ in range(1000):
        if len(picked) == wanted:
            break
        port = random.randint(first, last)
        if port in picked:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                continue
        picked.append(port)
    if len(picked) < wanted:
        sys.exit("free_ports: no free port outside the ephemeral range")
    print("\n".join(str(p) for p in picked))


main()
