#!/usr/bin/env python3
# The time of a full editor step while the game is stopped: next, then the
# requests an editor sends to show the stop (threads, stackTrace, scopes,
# the variables of four scopes), on the C test game, with SDL's dummy
# drivers and no display. Prints the median, least and most of 30 steps.
#   tools/dap-step-time.py PROGRAM BUILD_DIR    (PROGRAM: quilmox or quilmox-headless)
import json
import os
import statistics
import subprocess
import sys
import time

if len(sys.argv) != 3:
    sys.exit("usage: tools/dap-step-time.py PROGRAM BUILD_DIR")
build = os.path.abspath(sys.argv[2])
program = os.path.join(build, sys.argv[1])
game = os.path.join(build, "tests/projects/cgame")
image, source = os.path.join(game, "game.nes"), os.path.join(game, "ball.c")
line = next(n for n, text in enumerate(open(source), 1) if text.startswith("    if (next > 200)"))

env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
env.pop("DISPLAY", None)
adapter = subprocess.Popen([program, "--dap"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
sequence = 0


def send(command, arguments=None):
    global sequence
    sequence += 1
    body = json.dumps({"seq": sequence, "type": "request", "command": command, "arguments": arguments or {}}).encode()
    adapter.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    adapter.stdin.flush()
    return sequence


def receive():
    length = 0
    while True:
        header = adapter.stdout.readline()
        if header in (b"\r\n", b""):
            break
        if header.lower().startswith(b"content-length"):
            length = int(header.split(b":")[1])
    return json.loads(adapter.stdout.read(length))


def wait_for(wanted):
    while True:
        message = receive()
        if wanted(message):
            return message


def request(command, arguments=None):
    asked = send(command, arguments)
    return wait_for(lambda m: m.get("type") == "response" and m.get("request_seq") == asked)


request("initialize", {"adapterID": "quilmox"})
request("launch", {"program": image})
request("setBreakpoints", {"source": {"path": source}, "breakpoints": [{"line": line}]})
request("configurationDone")
wait_for(lambda m: m.get("event") == "stopped")
request("setBreakpoints", {"source": {"path": source}, "breakpoints": []})

times = []
for _ in range(30):
    start = time.perf_counter()
    send("next", {"threadId": 1})
    wait_for(lambda m: m.get("event") == "stopped")
    request("threads")
    request("stackTrace", {"threadId": 1})
    for scope in request("scopes", {"frameId": 0})["body"]["scopes"][:4]:
        request("variables", {"variablesReference": scope["variablesReference"]})
    times.append((time.perf_counter() - start) * 1000)
print("%s: a full editor step takes %.1f ms (median; least %.1f, most %.1f, of %d)"
      % (sys.argv[1], statistics.median(times), min(times), max(times), len(times)))
request("disconnect")
adapter.wait(5)
