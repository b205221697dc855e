#!/usr/bin/env python3
"""Measures the skimmer's spot server from the outside (not a test): plays a band file with
--realtime and --telnet, connects clients on 127.0.0.1 (some stalled: logged in, never reading),
and reports how long after standard output each spot reached the clients, whether every client
that kept up got every spot, and the program's resident memory over the run. With --json it also
skims the file flat out with --format json and compares the spots (call, frequency, kind).

    scripts/measure_spot_server.py build/release/src/app/keldora band.wav --realtime 8 \\
        --clients 64 --stalled 1 -- --freq 14000 --threads 4
"""
import argparse
import json
import os
import re
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def spot_fields(line):
    # DX de KELDORA-#:   14025.3  K7GT         CW    7 dB  21 WPM  CQ      2259Z
    parts = line.split()
    return parts[4], float(parts[3]), parts[10]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("keldora")
    parser.add_argument("input")
    parser.add_argument("--realtime", default="8")
    parser.add_argument("--clients", type=int, default=64, help="clients that read everything")
    parser.add_argument("--stalled", type=int, default=1, help="clients that never read")
    parser.add_argument("--rss-every", type=float, default=10.0, help="seconds between samples")
    parser.add_argument("--json", action="store_true", help="compare with a --format json run")
    argv = sys.argv[1:]
    more = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[: argv.index("--")] if "--" in argv else argv)
    args.more = more  # options for keldora, after --
    args.keldora = os.path.abspath(args.keldora)
    args.input = os.path.abspath(args.input)

    command = [args.keldora, "--skim", "--input", args.input, "--telnet", "0",
               "--max-clients", str(args.clients + args.stalled + 8),
               "--realtime", args.realtime] + args.more
    started = time.monotonic()
    folder = tempfile.mkdtemp(prefix="keldora-measure-")  # the run's spots.txt
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder)
    first = child.stderr.readline().decode()
    match = re.search(r"port (\d+)", first)
    if not match:
        sys.exit("keldora did not name its port: " + first)
    port = int(match.group(1))

    def log_in(call, receive_buffer=0):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        s.connect(("127.0.0.1", port))
        s.recv(256)
        s.sendall(call.encode() + b"\r\n")
        return s

    stalled = [log_in(f"DL{i}STL", 1024) for i in range(args.stalled)]
    selector = selectors.DefaultSelector()
    clients = []
    for i in range(args.clients):
        s = log_in("K%dG%s" % (i % 10, chr(65 + i // 10) * 2))
        s.setblocking(False)
        state = {"buffer": b"", "lines": [], "times": [], "open": True}
        clients.append(state)
        selector.register(s, selectors.EVENT_READ, state)
    os.set_blocking(child.stdout.fileno(), False)
    printed = {"buffer": b"", "lines": [], "times": []}
    selector.register(child.stdout, selectors.EVENT_READ, printed)

    rss = []
    next_sample = time.monotonic()
    out_open = True
    while out_open or any(c["open"] for c in clients):
        now = time.monotonic()
        if now >= next_sample:
            kb = resident_kb(child.pid)
            if kb is not None:
                rss.append((now - started, kb))
            next_sample = now + args.rss_every
        for key, _ in selector.select(timeout=0.5):
            state = key.data
            now = time.monotonic()
            if state is printed:
                data = child.stdout.read(65536) or b""
                if not data:
                    out_open = False
                    selector.unregister(child.stdout)
            else:
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except ConnectionResetError:
                    data = b""
                if not data:
                    state["open"] = False
                    selector.unregister(key.fileobj)
                    key.fileobj.close()
            state["buffer"] += data
            *lines, state["buffer"] = state["buffer"].split(b"\n")
            for line in lines:
                text = line.decode(errors="replace").rstrip("\r")
                if text.startswith("DX de "):
                    state["lines"].append(text)
                    state["times"].append(now)
    child.wait()
    error = child.stderr.read().decode()
    for s in stalled:
        s.close()

    lines = printed["lines"]
    latencies = []
    complete = 0
    for c in clients:
        if c["lines"] == lines:
            complete += 1
        for i, line in enumerate(c["lines"][: len(lines)]):
            if line == lines[i]:
                latencies.append((c["times"][i] - printed["times"][i]) * 1000.0)
    print(f"wall time {time.monotonic() - started:.1f} s, exit status {child.returncode}")
    print(f"spots on standard output: {len(lines)}")
    print(f"clients that got every spot, in order: {complete} of {len(clients)}")
    if latencies:
        latencies.sort()
        print("latency behind standard output, ms: median %.2f, 99th %.2f, max %.2f (%d deliveries)"
              % (statistics.median(latencies), latencies[int(0.99 * (len(latencies) - 1))],
                 latencies[-1], len(latencies)))
    if rss:
        kbs = [kb for _, kb in rss]
        print("resident memory, MB: first %.1f, min %.1f, max %.1f, last %.1f (%d samples)"
              % (kbs[0] / 1024, min(kbs) / 1024, max(kbs) / 1024, kbs[-1] / 1024, len(kbs)))
        step = max(1, len(rss) // 10)
        print("  " + ", ".join("%.0fs %.1f" % (t, kb / 1024) for t, kb in rss[::step]))
    print(error.strip())

    if args.json:
        if os.path.exists(os.path.join(folder, "spots.txt")):
            os.remove(os.path.join(folder, "spots.txt"))
        run = subprocess.run([args.keldora, "--skim", "--input", args.input, "--format", "json",
                              "--dir", folder] + args.more,
                             stdout=subprocess.PIPE, check=True)
        wanted = []
        for text in run.stdout.decode().splitlines():
            obj = json.loads(text)
            if obj["type"] == "spot":
                wanted.append((obj["call"], obj["freq"] / 1000.0, obj["kind"]))
        got = [spot_fields(line) for line in clients[0]["lines"]] if clients else []
        same = len(got) == len(wanted) and all(
            g[0] == w[0] and abs(g[1] - w[1]) <= 0.051 and g[2] == w[2]
            for g, w in zip(got, wanted))
        print(f"JSON run: {len(wanted)} spots; the first client's {len(got)} spots "
              f"{'match' if same else 'DIFFER'} in call, frequency and kind")
    shutil.rmtree(folder)


if __name__ == "__main__":
    main()
