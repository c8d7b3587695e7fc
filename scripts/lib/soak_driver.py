"""Randomised cycles against a real agent (started by scripts/soak.sh): installs,
updates along the patch step, checks, removes, with faults of the reference
service on the way and SIGKILLs in the middle of the work. After every cycle
it checks what must always hold:

- the agent is alive (unless this cycle killed it), and a SIGTERM ends it
  with exit code 0 within the 10 seconds shutdown may take;
- every task ends: the game reaches a settled state in time;
- a settled installed game's folder holds exactly the build the agent
  reports, plus the player's own file, and nothing of the agent's own
  (no *.patched, .nbrx-recover.patched, *.nbrx-new);
- a removed game leaves only the player's own file (or no folder);
- nothing outside the game's folder changes (a sentinel file beside it).

It prints one line per cycle and a summary with the agent's resident
memory; it exits non-zero at the first broken property."""
import hashlib
import json
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from agent_rc import RemoteControl  # noqa: E402

ADMIN = os.environ["ADMIN"]
DIR = os.environ["SOAK_DIR"]
AGENT = os.environ["AGENT"]
AGENT_ENV = json.loads(os.environ["AGENT_ENV_JSON"])
CYCLES = int(os.environ.get("SOAK_CYCLES", "300"))
SEED = int(os.environ.get("SOAK_SEED", "1"))
# For watching memory over one long run: no kills, no restarts.
NO_KILL = os.environ.get("SOAK_NO_KILL") == "1"
PID = 77
GAME = os.path.join(DIR, "home", "Games", "Soak Game")
SENTINEL = os.path.join(DIR, "home", "Games", "not-the-game.txt")
PLAYER_FILE = "saves/player.sav"
SETTLED = (0, 3, 6, 7, 11)  # not installed, incomplete, installed, update available, needs check

rnd = random.Random(SEED)
rc = RemoteControl(ADMIN, say=lambda s: None)
agent = None
stats = {"cycles": 0, "kills": 0, "faults": 0, "terms": 0, "max_term_s": 0.0}
rss = []


def fail(what):
    print("FAILED: " + what, flush=True)
    log = os.path.join(DIR, "bin", "nubrix-agent.log")
    if os.path.exists(log):
        with open(log, errors="replace") as f:
            print("".join(f.readlines()[-30:]))
    sys.exit(1)


def build_files(build):
    out = {}
    root = os.path.join(DIR, "src", build)
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = hashlib.sha256(fh.read()).hexdigest()
    return out


BUILDS = {b: build_files(b) for b in ("b1", "b2")}


def folder_files():
    out = {}
    for d, _, files in os.walk(GAME):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, GAME)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def start_agent():
    global agent
    out = open(os.path.join(DIR, "agent.out"), "a")
    agent = subprocess.Popen([AGENT, "-silent", "-update", "off", "-branch", "custom"], env=AGENT_ENV,
                             cwd=DIR, stdout=out, stderr=subprocess.STDOUT)
    rc.seen = max(rc.seen, 0)
    end = time.time() + 60
    while time.time() < end:
        if agent.poll() is not None:
            fail("the agent ended at start with %s" % agent.returncode)
        cmd = rc.send("get_version")
        try:
            rc.answer(cmd, limit=2)
            return
        except SystemExit:
            pass
    fail("the agent did not connect")


def sample_rss():
    try:
        with open("/proc/%d/status" % agent.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss.append(int(line.split()[1]) // 1024)
    except OSError:
        pass


def terminate():
    agent.send_signal(signal.SIGTERM)
    t0 = time.time()
    try:
        code = agent.wait(timeout=10)
    except subprocess.TimeoutExpired:
        agent.kill()
        fail("SIGTERM did not end the agent within 10 s")
    took = time.time() - t0
    stats["terms"] += 1
    stats["max_term_s"] = max(stats["max_term_s"], took)
    if code != 0:
        fail("the agent ended with %s after SIGTERM" % code)


def kill():
    agent.kill()
    agent.wait()
    stats["kills"] += 1


messages = []


def tasks_done():
    """How many tasks the agent has ended, over all its starts."""
    try:
        with open(os.path.join(DIR, "bin", "nubrix-agent.log"), errors="replace") as f:
            return sum(1 for line in f if "] Task done" in line)
    except OSError:
        return 0


def wait_task(done_before, messages_before, limit=30):
    """Until a task has ended since `done_before`, or the agent has answered
    with a message instead (a request it refused)."""
    end = time.time() + limit
    while time.time() < end:
        if tasks_done() > done_before or len(messages) > messages_before:
            return
        if agent.poll() is not None:
            fail("the agent ended by itself with %s" % agent.returncode)
        state_now()
        time.sleep(0.1)


def state_now():
    # Reports that came before this question are old news.
    for f in rc.frames():
        if f.get("action") == "message":
            messages.append(f.get("data"))
    # The report lists the games the agent knows; with none it sends none.
    rc.send("get_info", {"pid": 0})
    end = time.time() + 3
    while time.time() < end:
        for f in rc.frames():
            if f.get("action") == "message":
                messages.append(f.get("data"))
            if f.get("action") == "get_info":
                g = (f.get("data") or {}).get("gamelist", {})
                if str(PID) in g:
                    return g[str(PID)]["state"]
                return 0
        time.sleep(0.05)
    return 0


def settle(limit=180):
    end = time.time() + limit
    while time.time() < end:
        if agent.poll() is not None:
            fail("the agent ended by itself with %s" % agent.returncode)
        st = state_now()
        # The state report follows a task's end by a moment: settled means
        # the same settled state twice, a little apart.
        time.sleep(0.3)
        if st in SETTLED and state_now() == st:
            return st
    fail("a task did not end within %d s" % limit)


def publish(build):
    d = {"pid": PID, "titles": {"en_US": "Soak Game"},
         "launch": [{"label": "main", "default": True, "regions": ["*"], "locales": ["*"],
                     "main": {"path": "play.sh", "arguments": None, "elevate": False}}],
         "install": {"id": build, "directory": "Soak Game"}}
    path = os.path.join(DIR, "distr", str(PID), "custom", "linux-amd64.json")
    with open(path + ".new", "w") as f:
        json.dump(d, f)
    os.rename(path + ".new", path)


def maybe_fault(prefix):
    """Now and then one fault on the next request of `prefix`."""
    kind = rnd.randrange(8)
    knobs = [
        None, None, None,
        {"status": 500, "times": 1},
        {"close_after": rnd.randrange(1, 200000), "times": 1},
        {"length_delta": -rnd.randrange(1, 1000), "times": 1},
        {"ignore_range": True, "times": 1},
        {"delay_ms": 300, "times": 1},
    ]
    knob = knobs[kind]
    if knob:
        knob["prefix"] = prefix
        rc.admin("POST", "/knobs", knob)
        stats["faults"] += 1
        return True
    return False


def installed_build():
    try:
        with open(os.path.join(GAME, "nbrx-info.json")) as f:
            return json.load(f).get("install", {}).get("id", "")
    except (OSError, ValueError):
        return ""


def check_folder(st, what):
    with open(SENTINEL) as f:
        if f.read() != "outside":
            fail(what + ": the file beside the game changed")
    if st == 0:
        left = set(folder_files()) if os.path.isdir(GAME) else set()
        if left - {PLAYER_FILE}:
            fail(what + ": removed game left %s" % sorted(left - {PLAYER_FILE}))
        return
    if st != 6:
        return
    build = installed_build()
    have = folder_files()
    if build not in BUILDS:
        fail(what + ": reported installed, but the folder records no build; it holds %s" % sorted(have))
    own = [p for p in have if p.endswith(".patched") or ".nbrx-recover.patched" in p or p.endswith(".nbrx-new")]
    if own:
        fail(what + ": the agent's temporary files stayed: %s" % own)
    want = dict(BUILDS[build])
    extra = set(have) - set(want) - {PLAYER_FILE, "nbrx-info.json", "played.pid"}
    extra = {p for p in extra if not p.startswith("nbrx-cfg/")}
    wrong = [p for p in want if have.get(p) != want[p]]
    if extra or wrong:
        fail(what + ": installed %s but extra %s, wrong or missing %s" % (build, sorted(extra), wrong))


def cycle(n):
    st = settle()
    ops = {0: ["install"], 3: ["install", "remove"], 11: ["check", "remove"],
           6: ["update", "check", "damage-check", "remove", "restart"], 7: ["update", "check", "remove"]}[st]
    if NO_KILL and "restart" in ops:
        ops = [o for o in ops if o != "restart"]
    op = rnd.choice(ops)
    killed = False
    done_before, messages_before = tasks_done(), len(messages)
    if op == "install":
        if rnd.random() < 0.5:
            publish(rnd.choice(["b1", "b2"]))
        maybe_fault("/distr/%d/" % PID)
        rc.send("play", {"pid": PID, "locale": "en_US"})
    elif op == "update" and st == 7:
        # The website's own update request; a launch is refused meanwhile.
        maybe_fault("/distr/%d/" % PID)
        rc.send("update", {"pid": PID})
    elif op == "update":
        # A launch finds the newer build and updates first.
        publish("b2" if installed_build() == "b1" else "b1")
        maybe_fault("/distr/%d/" % PID)
        rc.send("play", {"pid": PID, "locale": "en_US"}, encrypt_sid="4242")
    elif op in ("check", "damage-check"):
        if op == "damage-check":
            p = os.path.join(GAME, "data", "level.bin")
            if os.path.exists(p):
                with open(p, "r+b") as f:
                    f.seek(rnd.randrange(1000))
                    f.write(b"damage")
        maybe_fault("/distr/%d/" % PID)
        rc.send("check", {"pid": PID})
    elif op == "remove":
        rc.send("remove", {"pid": PID})
    elif op == "restart":
        terminate()
        start_agent()
    # A kill now and then while the work goes on, then a fresh start.
    if op in ("install", "update", "check", "damage-check") and not NO_KILL and rnd.random() < 0.3:
        rc.admin("POST", "/knobs", {"prefix": "/distr/%d/" % PID, "trickle_ms": 2, "trickle_after": rnd.randrange(200000)})
        time.sleep(rnd.uniform(0.05, 1.5))
        kill()
        killed = True
        rc.admin("DELETE", "/knobs")
        start_agent()
    elif op != "restart":
        wait_task(done_before, messages_before, limit=180)
    st = settle()
    rc.admin("DELETE", "/knobs")
    # A request refused with a message (the game's descriptor did not come)
    # started no task: the damage is still there, and the player asks again.
    if op == "damage-check" and tasks_done() == done_before and st == 6:
        done_before, messages_before = tasks_done(), len(messages)
        rc.send("check", {"pid": PID})
        wait_task(done_before, messages_before, limit=180)
        st = settle()
    # After a kill the agent cannot know what the cut task left, nor can a
    # failure be left as it is: the recovery a player takes, a check (an
    # install of an incomplete game), must bring the build back.
    if (killed and st in (3, 6, 7, 11)) or (st in (3, 7, 11) and rnd.random() < 0.7):
        done_before, messages_before = tasks_done(), len(messages)
        rc.send("check" if st != 3 else "play", {"pid": PID, "locale": "en_US"} if st == 3 else {"pid": PID})
        wait_task(done_before, messages_before, limit=180)
        st = settle()
    if st == 6 and os.path.isdir(GAME):
        os.makedirs(os.path.join(GAME, "saves"), exist_ok=True)
        with open(os.path.join(GAME, PLAYER_FILE), "w") as f:
            f.write("mine")
    check_folder(st, "cycle %d (%s%s)" % (n, op, ", killed" if killed else ""))
    sample_rss()
    stats["cycles"] += 1
    print("cycle %3d  %-12s %-6s -> %-2d  rss %s MB" % (n, op, "killed" if killed else "", st,
                                                       rss[-1] if rss else "?"), flush=True)


def main():
    os.makedirs(os.path.dirname(SENTINEL), exist_ok=True)
    with open(SENTINEL, "w") as f:
        f.write("outside")
    publish("b1")
    start_agent()
    for n in range(1, CYCLES + 1):
        cycle(n)
    terminate()
    print("soak: %d cycles, %d kills, %d faults, %d SIGTERMs (longest %.2f s), resident memory %s MB first, "
          "%s MB last, %s MB most" % (stats["cycles"], stats["kills"], stats["faults"], stats["terms"],
                                      stats["max_term_s"], rss[0] if rss else "?", rss[-1] if rss else "?",
                                      max(rss) if rss else "?"))


main()
