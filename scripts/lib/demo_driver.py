"""The website's side of the demo: drives the agent through the reference
service's admin API (see agent_rc.py) and tells in plain words what
happens. Run by scripts/demo.sh, which prepares everything it names."""
import json
import os
import shutil
import sys
import time

from agent_rc import STATES, RemoteControl

ADMIN = os.environ["ADMIN"]
DEMO = os.environ["DEMO_DIR"]
GAMES = os.path.join(DEMO, "home", "Games", "Demo Game")
PID = 42
summary = []
failures = []


def expect(ok, what):
    """Records a step whose outcome is not the one a player expects."""
    if not ok:
        failures.append(what)


def say(text):
    print(text, flush=True)


rc = RemoteControl(ADMIN, say)
admin = rc.admin
send = rc.send
frames = rc.frames
answer = rc.answer
linked_sessions = rc.linked_sessions
wait_linked = rc.wait_linked


def follow(until, limit=300):
    return rc.follow(PID, until, limit)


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
    # On loopback the 7 MB are in before the agent's first progress report
    # (one a second), so the figures come from the folder and the clock.
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(GAMES) for f in files)
    took = max(rc.busy_seconds, 0.01)
    say("   installed into %s: %.1f MB in %.1f s (%.0f MB/s)" % (GAMES, size / 1e6, took, size / 1e6 / took))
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
    patched_in = rc.busy_seconds
    follow({6}, limit=60)
    patch_size = sum(os.path.getsize(os.path.join(DEMO, "distr", "42", "demo1", f))
                     for f in os.listdir(os.path.join(DEMO, "distr", "42", "demo1")) if "-patch." in f)
    say("   the patch step (%.1f MB) was applied in %.1f s" % (patch_size / 1e6, patched_in))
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
    say("   checked %.1f MB in %.1f s" % (sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(GAMES)
                                            for f in files) / 1e6, rc.busy_seconds))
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
