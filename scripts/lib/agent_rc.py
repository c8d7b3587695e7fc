"""The website's side of the remote-control link, for scripts that drive an
agent through the reference service's admin API: /rc sends a command over
the link, /rc/replies reads what the agent sent back, /ws/sessions tells who
is connected. Used by scripts/lib/demo_driver.py and
scripts/lib/wine_agent_driver.py."""
import json
import time
import urllib.request

STATES = {0: "not installed", 1: "checking", 2: "downloading", 3: "incomplete", 6: "installed",
          7: "update available", 8: "updating", 9: "removing", 10: "running", 11: "needs check"}


class RemoteControl:
    def __init__(self, admin_url, say=print):
        self.admin_url = admin_url
        self.say = say
        self.next_id = 100
        self.seen = 0
        self.pending = []
        # Seconds the last task that follow() watched was busy (checking,
        # downloading, updating), 0 when it saw none.
        self.busy_seconds = 0.0

    def admin(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.admin_url + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read() or b"{}")

    def send(self, action, data=None, **extra):
        """Sends one command the way the website does; returns its id."""
        self.next_id += 1
        cmd = {"action": action, "id": self.next_id}
        if data is not None:
            cmd["data"] = data
        cmd.update(extra)
        self.admin("POST", "/rc", cmd)
        return self.next_id

    def frames(self):
        """The agent's frames not looked at yet, one by one."""
        for r in self.admin("GET", "/rc/replies?path=/ws&after=%d" % self.seen)["replies"]:
            self.seen = max(self.seen, r["seq"])
            if isinstance(r.get("frame"), dict):
                self.pending.append(r["frame"].get("Data", {}))
        while self.pending:
            yield self.pending.pop(0)

    def answer(self, cmd_id, limit=60):
        end = time.time() + limit
        while time.time() < end:
            for f in self.frames():
                if f.get("id") == cmd_id and f.get("action") != "get_info":
                    return f
            time.sleep(0.1)
        raise SystemExit("no answer from the agent to command %d" % cmd_id)

    def follow(self, pid, until, limit=300):
        """Tells the game's state reports until one with a state in `until`;
        returns that state."""
        end = time.time() + limit
        last = None
        busy_since = None
        self.busy_seconds = 0.0
        while time.time() < end:
            for f in self.frames():
                if f.get("action") == "message":
                    self.say("   agent reports: %s" % json.dumps(f.get("data")))
                if f.get("action") != "get_info":
                    continue
                game = (f.get("data") or {}).get("gamelist", {}).get(str(pid))
                if game is None:
                    continue
                st = game["state"]
                shown = (st, int(game["progress"]))
                if st in (2, 1, 8) and busy_since is None:
                    busy_since = time.time()
                if shown != last:
                    last = shown
                    if st in (2, 1, 8) and not game["progress"] and not game.get("speed"):
                        # A task's first report, before any figure.
                        self.say("   %s..." % STATES.get(st, st))
                    elif st in (2, 1, 8):
                        # The agent reports its speed in kB/s.
                        speed = game.get("speed", 0) / 1000
                        self.say("   %-12s %3d%%  %.1f MB/s" % (STATES.get(st, st), game["progress"], speed))
                    else:
                        if busy_since is not None and st not in (2, 1, 8):
                            self.busy_seconds = time.time() - busy_since
                            busy_since = None
                        self.say("   state: %s" % STATES.get(st, st))
                if st in until:
                    return st
            time.sleep(0.1)
        raise SystemExit("the game did not reach %s in time" % [STATES[s] for s in until])

    def linked_sessions(self):
        return [s["id"] for s in self.admin("GET", "/ws/sessions")["sessions"] if s["path"] == "/ws"]

    def wait_linked(self, limit=60, other_than=()):
        end = time.time() + limit
        while time.time() < end:
            ids = [i for i in self.linked_sessions() if i not in other_than]
            if ids:
                return ids
            time.sleep(0.1)
        raise SystemExit("the agent did not connect to the service")
