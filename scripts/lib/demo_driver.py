"""The website's side of the demo: drives the agent through the reference
service's admin API (/rc sends a command over the remote-control link,
/rc/replies reads what the agent sent back) and tells in plain words what
happens. Run by scripts/demo.sh, which prepares everything it names."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

ADMIN = os.environ["ADMIN"]
DEMO = os.environ["DEMO_DIR"]
GAMES = os.path.join(DEMO, "home", "Games", "Demo Game")
PID = 42
STATES = {0: "not installed", 1: "checking", 2: "downloading", 3: "incomplete", 6: "installed",
          7: "update available", 8: "updating", 9: "removing", 10: "running", 11: "needs check"}
summary = []
failures = []


def expect(ok, what):
    """Records a step whose outcome is not the one a player expects."""
    if not ok:
        failures.append(what)
next_id = [100]
seen = [0]
pending = []


def admin(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(ADMIN + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read() or b"{}")


def say(text):
    print(text, flush=True)


def send(action, data=None, **extra):
    """Sends one command the way the website does; returns its id."""
    next_id[0] += 1
    cmd = {"action": action, "id": next_id[0]}
    if data is not None:
        cmd["data"] = data
    cmd.update(extra)
    admin("POST", "/rc", cmd)
    return next_id[0]


def frames():
    """The agent's frames not looked at yet, one by one."""
    for r in admin("GET", "/rc/replies?path=/ws&after=%d" % seen[0])["replies"]:
        seen[0] = max(seen[0], r["seq"])
        if isinstance(r.get("frame"), dict):
            pending.append(r["frame"].get("Data", {}))
    while pending:
        yield pending.pop(0)


def answer(cmd_id, limit=60):
    end = time.time() + limit
    while time.time() < end:
        for f in frames():
            if f.get("id") == cmd_id and f.get("action") != "get_info":
                return f
        time.sleep(0.1)
    raise SystemExit("no answer from the agent to command %d" % cmd_id)


def follow(until, limit=300, label=""):
    """Prints the game's state reports until one with a state in `until`."""
    end = time.time() + limit
    last = None
    while time.time() < end:
        for f in frames():
            if f.get("action") == "message":
                say("   agent reports: %s" % json.dumps(f.get("data")))
            if f.get("action") != "get_info":
                continue
            game = (f.get("data") or {}).get("gamelist", {}).get(str(PID))
            if game is None:
                continue
            st = game["state"]
            shown = (st, int(game["progress"]))
            if shown != last:
                last = shown
                if st in (2, 1, 8):
                    speed = game.get("speed", 0) / 1024 / 1024
                    say("   %-12s %3d%%  %.1f MB/s" % (STATES.get(st, st), game["progress"], speed))
                else:
                    say("   state: %s" % STATES.get(st, st))
            if st in until:
                return st
        time.sleep(0.1)
    raise SystemExit("the game did not reach %s in time" % [STATES[s] for s in until])


def agent_pids():
    """Agents running from the demo's folder (never any other)."""
    bin_dir = os.path.join(DEMO, "bin") + "/"
    pids = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % p).startswith(bin_dir):
                    pids.append(int(p))
            except OSError:
                pass
    return pids


def linked_sessions():
    return [s["id"] for s in admin("GET", "/ws/sessions")["sessions"] if s["path"] == "/ws"]


def wait_linked(limit=60, other_than=()):
    end = time.time() + limit
    while time.time() < end:
        ids = [i for i in linked_sessions() if i not in other_than]
        if ids:
            return ids
        time.sleep(0.1)
    raise SystemExit("the agent did not connect to the service")


def step(title):
    say("")
    say("== " + title)


def main():
    step("The agent connects to the service")
    wait_linked()
    ident = admin("GET", "/auth")
    say("   it identified itself as %s and opened its remote-control link" % ident.get("last_uuid"))

    step("get_version: what the website asks first")
    v = answer(send("get_version"))["data"]
    say("   agent %s, protocol %s, branch %s, computer %s" % (v["application_version"], v["protocol_version"],
                                                                v["update_branch"], v["computer_name"]))
    summary.append("get_version: %s on branch %s" % (v["application_version"], v["update_branch"]))
    expect(v["application_version"] == "5.2.3" and v["update_branch"] == "custom", "get_version")

    step("get_info: which games are installed")
    send("get_info", {"pid": 0})
    end = time.time() + 5
    report = None
    while report is None and time.time() < end:
        report = next((f for f in frames() if f.get("action") == "get_info"), None)
        time.sleep(0.1)
    games = ((report or {}).get("data") or {}).get("gamelist") or {}
    say("   %s" % (json.dumps(games) if games else "no game installed yet (the agent has nothing to report)"))
    summary.append("get_info: %s" % (json.dumps(games) if games else "no game installed"))

    step("Install: the player clicks \"Install\" for Demo Game (pid 42, build demo1)")
    send("play", {"pid": PID, "locale": "en_US"})
    follow({6})
    say("   installed into %s" % GAMES)
    summary.append("install: build demo1 downloaded and checked")

    step("Play: the player clicks \"Play\"")
    played = os.path.join(DEMO, "played.txt")
    send("play", {"pid": PID, "locale": "en_US"}, encrypt_sid="4242")
    follow({10})
    follow({6}, limit=60)
    text = open(played).read().strip() if os.path.exists(played) else "(nothing)"
    say("   the game wrote: %s" % text)
    summary.append("play: ran and ended (%s)" % text)
    expect(text == "Demo Game, build demo1, played", "play")

    step("Update: the service publishes build demo2; the player clicks \"Play\" again")
    shutil.copy(os.path.join(DEMO, "descriptor-demo2.json"), os.path.join(DEMO, "distr", "42", "custom", "linux-amd64.json"))
    say("   the installed build is outdated: the launch waits while the patch demo1 -> demo2 is applied")
    send("play", {"pid": PID, "locale": "en_US"}, encrypt_sid="4243")
    follow({10})
    follow({6}, limit=60)
    info = json.load(open(os.path.join(GAMES, "nbrx-info.json")))
    text = open(played).read().strip() if os.path.exists(played) else "(nothing)"
    say("   installed build is now %s; the game wrote: %s" % (info["install"]["id"], text))
    summary.append("update: patched from demo1 to %s, then the waiting launch ran (%s)" % (info["install"]["id"], text))
    expect(info["install"]["id"] == "demo2" and text == "Demo Game, build demo2, played", "update")

    step("Check: a game file is damaged on disk, the player asks for a check")
    damaged = os.path.join(GAMES, "data", "level1.bin")
    with open(damaged, "r+b") as f:
        f.seek(1000)
        f.write(b"\0" * 4096)
    say("   overwrote 4 KiB of data/level1.bin")
    send("check", {"pid": PID})
    follow({6})
    good = open(os.path.join(DEMO, "game2", "data", "level1.bin"), "rb").read()
    repaired = open(damaged, "rb").read() == good
    say("   data/level1.bin is %s" % ("repaired" if repaired else "STILL DAMAGED"))
    summary.append("check: damaged file %s" % ("repaired" if repaired else "NOT repaired"))
    expect(repaired, "check")

    step("Remove: the player uninstalls the game")
    send("remove", {"pid": PID})
    follow({0})
    say("   game folder %s" % ("removed" if not os.path.exists(GAMES) else "still there"))
    summary.append("remove: game folder %s" % ("gone" if not os.path.exists(GAMES) else "left"))
    expect(not os.path.exists(GAMES), "remove")

    step("Self-update: the service publishes agent 5.2.4 and asks the agent to update itself")
    before = linked_sessions()
    admin("POST", "/update", {"branch": "custom", "id": "b524", "file": os.path.join(DEMO, "agent-5.2.4")})
    send("self_update")
    say("   1. the running agent downloads and checks the new build, starts it with --update=apply and quits")
    say("   2. the new build replaces the agent's executable, starts it with --update=clear and quits")
    say("   3. the replaced agent deletes the temporary copy and starts as usual")
    wait_linked(limit=90, other_than=before)
    v = answer(send("get_version"))["data"]
    left = os.path.exists(os.path.join(DEMO, "bin", "nubrix-agent-update"))
    say("   the agent now reports version %s; temporary copy %s" % (v["application_version"],
                                                                   "left behind" if left else "gone"))
    summary.append("self-update: %s after three relaunch steps, temporary copy %s" %
                   (v["application_version"], "left" if left else "gone"))

    expect(v["application_version"] == "5.2.4" and not left, "self-update")

    step("Summary")
    for line in summary:
        say("   - " + line)
    if failures:
        say("   NOT as expected: " + ", ".join(failures))
        sys.exit(1)


if __name__ == "__main__":
    main()
