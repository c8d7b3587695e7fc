"""The chaos run of scripts/chaos-liveness.sh: random commands, service
faults and agent kills, with a liveness check every few cycles and a
settling check at the end. Prints a summary line; exits 1 on a failed check."""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

from agent_rc import RemoteControl

ADMIN = os.environ["ADMIN"]
DIR = os.environ["CHAOS_DIR"]
AGENT = os.environ["CHAOS_AGENT"]
GAMES = [int(g) for g in os.environ["CHAOS_GAMES"].split()]
CYCLES = int(os.environ["CHAOS_CYCLES"])
SEED = int(os.environ["CHAOS_SEED"])
LIVE_LIMIT = 20  # seconds the agent may take to answer on its link
REST = {0, 3, 6, 7, 11}  # states without a task

rnd = random.Random(SEED)
rc = RemoteControl(ADMIN, lambda _: None)
env = [e for e in open(os.path.join(DIR, "agent.env"), "rb").read().decode().split("\0") if e][2:]
counts = {"commands": 0, "faults": 0, "closes": 0, "kills": 0, "terms": 0, "probes": 0, "answers": 0,
          "descriptor_swaps": 0}
failures = []
latencies = []
agent = None
states = {}


def start_agent():
    global agent
    agent = subprocess.Popen(["env", "-i"] + env + [AGENT, "-silent", "-update", "off", "-branch", "custom"],
                             cwd=DIR, stdout=open(os.path.join(DIR, "agent.out"), "ab"), stderr=subprocess.STDOUT)


def drain():
    for f in rc.frames():
        if f.get("action") == "get_info":
            for pid, s in ((f.get("data") or {}).get("gamelist") or {}).items():
                states[int(pid)] = s["state"]
        elif f.get("id"):
            counts["answers"] += 1


def probe(why):
    """The agent answers get_version within LIVE_LIMIT seconds."""
    counts["probes"] += 1
    t0 = time.time()
    cmd = rc.send("get_version")
    while time.time() - t0 < LIVE_LIMIT:
        for f in rc.frames():
            if f.get("action") == "get_info":
                for pid, s in ((f.get("data") or {}).get("gamelist") or {}).items():
                    states[int(pid)] = s["state"]
            if f.get("id") == cmd:
                latencies.append(time.time() - t0)
                return True
        time.sleep(0.05)
    failures.append("no answer within %ds (%s)" % (LIVE_LIMIT, why))
    return False


def restart(sig):
    agent.send_signal(sig)
    try:
        agent.wait(timeout=15)
    except subprocess.TimeoutExpired:
        failures.append("the agent did not end on %s within 15 s" % sig.name)
        agent.kill()
        agent.wait()
    start_agent()


def command():
    pid = rnd.choice(GAMES)
    action = rnd.choice(["play", "play", "pause", "check", "cancel_check", "update", "cancel_update", "remove",
                         "get_info", "get_launch_info", "unknown"])
    counts["commands"] += 1
    if action == "play":
        rc.send("play", {"pid": pid, "locale": "en_US"})
    elif action == "unknown":
        rc.send("play", {"pid": 9000 + rnd.randrange(100), "locale": "en_US"})
    elif action == "get_launch_info":
        rc.send(action, {"pid": pid, "locale": "en_US", "region": "eu"})
    else:
        rc.send(action, {"pid": pid})


def fault():
    pid = rnd.choice(GAMES)
    counts["faults"] += 1
    kind = rnd.randrange(6)
    if kind == 0:
        knob = {"prefix": "/distr/%d/custom/" % pid, "delay_ms": rnd.randrange(500, 8000), "times": 1}
    elif kind == 1:
        knob = {"prefix": "/distr/%d/custom/" % pid, "status": 500, "times": 1}
    elif kind == 2:
        knob = {"prefix": "/distr/%d/b%d/" % (pid, rnd.randint(1, 2)), "status": 503, "times": rnd.randint(1, 3)}
    elif kind == 3:
        knob = {"prefix": "/distr/%d/" % pid, "trickle_ms": 200, "trickle_after": 20000, "times": 2}
    elif kind == 4:
        knob = {"prefix": "/distr/%d/b1/linux-amd64-patch" % pid, "stall": True, "times": 1}
    else:
        rc.admin("DELETE", "/knobs")
        return
    rc.admin("POST", "/knobs", knob)


def swap_descriptor():
    pid = rnd.choice(GAMES)
    counts["descriptor_swaps"] += 1
    src = os.path.join(DIR, "descriptor-%d-b%d.json" % (pid, rnd.randint(1, 2)))
    dst = os.path.join(DIR, "distr", str(pid), "custom", "linux-amd64.json")
    shutil.copy(src, dst + ".new")
    os.replace(dst + ".new", dst)


start_agent()
rc.wait_linked(60)
probe("start")
for cycle in range(1, CYCLES + 1):
    r = rnd.random()
    if r < 0.55:
        for _ in range(rnd.randint(1, 6)):
            command()
    elif r < 0.75:
        fault()
    elif r < 0.83:
        swap_descriptor()
    elif r < 0.90:
        counts["closes"] += 1
        rc.admin("POST", "/ws/close", {"path": "/ws"})
    elif r < 0.96:
        counts["kills"] += 1
        restart(signal.SIGKILL)
    else:
        counts["terms"] += 1
        restart(signal.SIGTERM)
    time.sleep(rnd.random() * 0.2)
    drain()
    if cycle % 20 == 0:
        probe("cycle %d" % cycle)

# With the faults gone every game comes to rest.
rc.admin("DELETE", "/knobs")
for pid in GAMES:
    shutil.copy(os.path.join(DIR, "descriptor-%d-b1.json" % pid),
                os.path.join(DIR, "distr", str(pid), "custom", "linux-amd64.json"))
probe("after the faults")
deadline = time.time() + 180
while time.time() < deadline:
    rc.send("get_info", {"pid": 0})
    time.sleep(1)
    drain()
    busy = {p: s for p, s in states.items() if p in GAMES and s not in REST}
    if not busy:
        break
else:
    failures.append("games left in a task state: %s" % busy)

log = open(os.path.join(DIR, "bin", "nubrix-agent.log"), errors="replace").read()
drops = {}
for m in re.finditer(r"Bus dropped \d+ event\(s\) of (\S+) for (\S+) \((\d+) in all\)", log):
    drops[m.group(1) + ">" + m.group(2)] = int(m.group(3))  # the last total of each (it restarts with the agent)
stale = len(re.findall(r"has moved on|superseded by", log))
agent.send_signal(signal.SIGTERM)
agent.wait(timeout=15)
lat = sorted(latencies)
print("chaos: seed %d, %d cycles: %s; probes answered %d/%d, answer latency median %.3f s, max %.3f s; "
      "stale descriptor results dropped or superseded %d; bus drops %s; final states %s; failures %d"
      % (SEED, CYCLES, ", ".join("%s %d" % kv for kv in counts.items()), len(latencies), counts["probes"],
         lat[len(lat) // 2] if lat else -1, lat[-1] if lat else -1, stale, drops or "none",
         {p: states.get(p) for p in GAMES}, len(failures)))
for f in failures:
    print("  FAILED: " + f)
sys.exit(1 if failures else 0)
