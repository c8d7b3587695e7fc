"""Drives the Windows agent under wine64 and then the Linux agent of the same
tree through the reference service (agent_rc.py) and checks what a player
would see. Run by scripts/wine-agent-test.sh, which prepares everything named
in the environment; the arguments are the env command that keeps the Linux
agent in its private folder."""
import filecmp
import os
import signal
import subprocess
import sys
import time

import wine_reg
from agent_rc import RemoteControl

ENV = os.environ
WINE64 = ENV["WINE64"]
GAME = ENV["GAME"]
PID = 42
GAME_DIR = ENV["GAME_DIR"]
results = {"passed": 0, "failed": 0}
figures = []


def say(text):
    print(text, flush=True)


def check(ok, what, detail=""):
    results["passed" if ok else "failed"] += 1
    say("%s %s%s" % ("ok  " if ok else "FAIL", what, "" if ok or not detail else ": %s" % detail))
    return ok


rc = RemoteControl(ENV["ADMIN"], say)


def wine(*args, timeout=60):
    return subprocess.run([WINE64, *args], capture_output=True, text=True, timeout=timeout)


def reg_value(key, name):
    """The data of one text value in the prefix's HKCU, or None."""
    return wine_reg.reg_value(WINE64, key, name)


def tree_differences(source, installed):
    """Files of the source tree that are missing or differ in the install."""
    bad = []
    for folder, _, files in os.walk(source):
        for name in files:
            rel = os.path.relpath(os.path.join(folder, name), source)
            target = os.path.join(installed, rel)
            if not os.path.isfile(target) or not filecmp.cmp(os.path.join(folder, name), target, shallow=False):
                bad.append(rel)
    return bad


def read_log(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def install(games):
    """Asks for the game as the website's Install button does; returns the
    seconds until the agent reports it installed."""
    start = time.monotonic()
    rc.send("play", {"pid": PID, "locale": "en_US"})
    state = rc.follow(PID, {6, 3, 0}, limit=600)
    seconds = time.monotonic() - start
    installed = os.path.join(games, GAME_DIR)
    check(state == 6, "install reported done", "state %d" % state)
    check(not tree_differences(GAME, installed), "installed files are byte-identical to the game's",
          tree_differences(GAME, installed))
    return seconds


# What a damaged install may look like, and the file it happens to.
DAMAGE = [
    ("bytes overwritten", os.path.join("data", "level1.bin"), lambda p: overwrite(p, 1000, 4096)),
    ("cut short", os.path.join("données", "carte ü", "Éte 北.bin"), lambda p: os.truncate(p, 1000)),
    ("deleted", os.path.join("data", "text.txt"), os.remove),
]


def overwrite(path, offset, count):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(b"\0" * count)


def windows_agent():
    agent = ENV["WIN_AGENT"]
    agent_w = ENV["WIN_AGENT_W"]
    log_path = agent[:-4] + ".log"
    env = dict(ENV, SSL_CERT_FILE=ENV["SSL_CERT_FILE_W"])
    say("== the Windows agent starts")
    start = time.monotonic()
    out = open(os.path.join(ENV["WORK"], "win-agent.out"), "w")
    proc = subprocess.Popen([WINE64, agent, "-silent", "-branch", "custom"], env=env, stdout=out,
                            stderr=subprocess.STDOUT, cwd=os.path.dirname(agent))
    try:
        first = rc.wait_linked(limit=180)
        figures.append("start to remote-control link under wine: %.1f s" % (time.monotonic() - start))
        check(True, "connected to the service over loopback HTTPS (trusting SSL_CERT_FILE)")
        version = rc.answer(rc.send("get_version"))["data"]
        check(version.get("application_version") == "5.2.3" and version.get("update_branch") == "custom",
              "get_version answers 5.2.3 on branch custom", version)

        say("== values in HKCU")
        quoted = '"%s"' % agent_w
        expected = [
            (r"HKCU\Software\Classes\nubrix", "", "URL:nubrixlink Protocol"),
            (r"HKCU\Software\Classes\nubrix", "URL Protocol", ""),
            (r"HKCU\Software\Classes\nubrix\shell\open\command", "", quoted + ' -uri "%1"'),
            (r"HKCU\Software\Classes\nubrix\DefaultIcon", "", agent_w + ",0"),
            (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run", "Nubrix AccessPoint", quoted + " -silent"),
            (r"HKCU\Software\Nubrix\Access point", "branch", "custom"),
        ]
        for key, name, want in expected:
            got = reg_value(key, name)
            check(got == want, "%s [%s]" % (key, name or "default"), "%r, expected %r" % (got, want))

        say("== the log beside the executable")
        log = read_log(log_path)
        check("Start v5.2.3 (custom/windows-386)" in log, "start line in " + os.path.basename(log_path))

        say("== a second start hands -launch_game 7 to the first")
        second = wine(agent, "-launch_game", "7", timeout=120)
        check(second.returncode == 0, "the second start ends with 0", second.returncode)
        end = time.time() + 20
        while "ApMessage: 1026 7" not in read_log(log_path) and time.time() < end:
            time.sleep(0.2)
        log = read_log(log_path)
        check("Send launch request 7" in log, "the second start posted the launch request")
        check("ApMessage: 1026 7" in log, "the first instance received it")
        check(proc.poll() is None and rc.linked_sessions() == first, "the first instance goes on alone")

        say("== install")
        games = ENV["WIN_GAMES"]
        figures.append("install under wine: %.1f s" % install(games))
        game_w = ENV["WIN_GAMES_W"] + "\\" + GAME_DIR
        link = os.path.join(ENV["PROFILE"], "Desktop", "Jeu 游戏.lnk")
        wants = [game_w + "\\nbrx-cfg\\setup\\MainIcon.ico", "-launch_game %d" % PID]
        end = time.time() + 20  # the shortcut is made beside the state report
        data = b""
        while not all(w.encode("utf-16-le") in data for w in wants) and time.time() < end:
            time.sleep(0.2)
            data = open(link, "rb").read() if os.path.exists(link) else b""
        check(all(w.encode("utf-16-le") in data for w in wants),
              "the game's shortcut on the desktop of user %s" % ENV["USER"], "%s: %d bytes" % (link, len(data)))

        say("== a check repairs a damaged install")
        installed = os.path.join(games, GAME_DIR)
        for what, rel, damage in DAMAGE:
            damage(os.path.join(installed, rel))
        rc.send("check", {"pid": PID})
        state = rc.follow(PID, {6, 3, 0})
        bad = tree_differences(GAME, installed)
        check(state == 6 and not bad, "repaired: " + ", ".join("%s (%s)" % (rel, what) for what, rel, _ in DAMAGE),
              "state %d, still different: %s" % (state, bad))

        say("== play")
        played = os.path.join(installed, "played.txt")
        rc.send("play", {"pid": PID, "locale": "en_US"}, encrypt_sid="4242")
        check(rc.follow(PID, {10, 6, 3, 0}, limit=120) == 10, "the game runs")
        rc.follow(PID, {6, 3, 0}, limit=60)
        lines = read_log(played).splitlines()
        check(lines == [game_w + "\\game.exe", game_w], "the game ran from its folder, in its folder", lines)

        say("== the quit request")
        posted = subprocess.run([WINE64, ENV["AP_MESSAGE"], "1002"], capture_output=True, text=True, timeout=60)
        check(posted.returncode == 0, "quit request (code 1002) posted", posted.stderr)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "the agent ends with 0", code)
        lines = read_log(log_path).rstrip().splitlines()
        check(bool(lines) and lines[-1].endswith("Exit"), "its last log line is Exit", lines[-1:] if lines else "")
        return games
    finally:
        if proc.poll() is None:
            proc.kill()
        out.close()


def linux_agent(env_cmd):
    say("== the same install by the Linux agent")
    agent = ENV["LINUX_AGENT"]
    before = rc.linked_sessions()
    out = open(os.path.join(ENV["WORK"], "linux-agent.out"), "w")
    proc = subprocess.Popen(env_cmd + [agent, "-silent", "-branch", "custom"], stdout=out,
                            stderr=subprocess.STDOUT, cwd=os.path.dirname(agent))
    try:
        start = time.monotonic()
        rc.wait_linked(limit=60, other_than=before)
        figures.append("start to remote-control link (Linux agent): %.1f s" % (time.monotonic() - start))
        figures.append("install by the Linux agent: %.1f s" % install(ENV["LINUX_GAMES"]))
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
        out.close()


def main():
    try:
        windows_agent()
        linux_agent(sys.argv[1:])
    except SystemExit as e:  # a wait of agent_rc ran out
        check(False, str(e))
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(GAME) for f in fs)
    say("")
    say("figures (for information; game of %.1f MB):" % (size / 1e6))
    for line in figures:
        say("   " + line)
    say("wine agent: %d passed, %d failed" % (results["passed"], results["failed"]))
    sys.exit(1 if results["failed"] else 0)


if __name__ == "__main__":
    main()
