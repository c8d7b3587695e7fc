// The play page: one HTML file with its style and script, no framework. It
// reads the page API of site_handler.cc at /site/ of its own origin, so it
// works on the HTTPS side and on the plain-HTTP admin port alike.
#include "site_handler.h"

namespace nubrix::devservice {

// The script's start() loads the games, adds a row for each, fetches the account link and then
// starts poll(). Each poll asks for replies after the highest "seq" seen, hands every frame to
// report() and sets the next poll 500 ms after it has finished, so two never overlap. report()
// updates only pids that addGame() put into the map. When "connected" turns from false to true the
// page sends get_info with pid 0, so an agent that reconnects is asked again. An error inside a
// poll is caught and the polling goes on.
const std::string& SitePage() {
  // Built once, on the first call, even when threads race for it. In a raw string nothing is
  // escaped, so "\n" in the script reaches the browser as written, and the page must not contain
  // the closing delimiter. Titles and messages go in through textContent; innerHTML takes only the
  // fixed row markup, whose data-col names cell() looks up. In states 1, 2 and 8 a progress of
  // 41.6 shows as 42% and a speed of 2500 as 2.5 MB/s; states 6 and 10 show 100% whatever was
  // reported. A report is "live" while its rounded age is under 5 seconds.
  static const std::string page = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Nubrix — my games</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  body { font: 15px/1.4 system-ui, sans-serif; margin: 0; background: #20242c; color: #e8eaf0; }
  header { display: flex; align-items: center; gap: 1.5em; padding: 0.8em 1.5em; background: #303640; }
  header h1 { font-size: 1.25em; margin: 0; }
  #agent { padding: 0.15em 0.6em; border-radius: 1em; background: #7a3b3b; }
  #agent.connected { background: #2f6b43; }
  header a { color: #9cc8ff; margin-left: auto; }
  main { padding: 1em 1.5em; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 0.55em 0.6em; border-bottom: 1px solid #3a404c; vertical-align: middle; }
  th { color: #a9b0bf; font-weight: 600; }
  tr.chosen { background: #2a3140; }
  .bar { width: 9em; height: 0.7em; background: #3a404c; border-radius: 0.35em; overflow: hidden; display: inline-block; }
  .bar > span { display: block; height: 100%; background: #4f9cf0; width: 0; }
  .state { font-weight: 600; }
  .live { color: #7bd88f; }
  .stale { color: #a9b0bf; }
  button { background: #3f4756; color: #e8eaf0; border: 1px solid #566074; border-radius: 4px;
           padding: 0.3em 0.7em; margin: 0.1em; cursor: pointer; }
  button:hover { background: #4d5668; }
  #log { margin-top: 1.5em; font: 12px/1.4 monospace; color: #a9b0bf; white-space: pre-wrap; max-height: 12em; overflow: auto; }
  td[data-col=title] { white-space: nowrap; }
  .empty { color: #a9b0bf; padding: 1em 0; }
</style>
</head>
<body>
<header>
  <h1>Nubrix — my games</h1>
  <span id="agent">agent not connected</span>
  <a id="link" href="#" title="Lets this computer run games for the account">Link this computer to Player One</a>
</header>
<main>
  <table>
    <thead><tr><th>Game</th><th>State</th><th>Progress</th><th>Speed</th><th>Live</th><th></th></tr></thead>
    <tbody id="games"></tbody>
  </table>
  <div id="none" class="empty" hidden>The service serves no game (publish one with nubrix-pack into its --distr folder).</div>
  <div id="log"></div>
</main>
<script>
"use strict";
const STATES = {0: "not installed", 1: "checking", 2: "downloading", 3: "incomplete", 6: "installed",
  7: "update available", 8: "updating", 9: "removing", 10: "running", 11: "needs check"};
const BUTTONS = [
  ["install", "Install", pid => ({action: "play", data: {pid, locale: "en_US"}})],
  ["pause", "Pause", pid => ({action: "pause", data: {pid}})],
  ["play", "Play", pid => ({action: "play", data: {pid, locale: "en_US"}, encrypt_sid: "1"})],
  ["check", "Check", pid => ({action: "check", data: {pid}})],
  ["update", "Update", pid => ({action: "update", data: {pid}})],
  ["remove", "Remove", pid => ({action: "remove", data: {pid}})],
  ["open", "Open folder", pid => ({action: "open_location", data: {pid}})],
];
const chosen = Number(new URLSearchParams(location.search).get("pid") || 0);
const games = new Map();   // pid -> {row, state, progress, speed, at}
let after = 0, nextId = 1000;

function say(text) {
  const log = document.getElementById("log");
  log.textContent = new Date().toLocaleTimeString() + "  " + text + "\n" + log.textContent;
}

async function api(path, body) {
  const opts = body === undefined ? {} : {method: "POST", body: JSON.stringify(body), headers: {"X-Nubrix-Page": "1"}};
  const r = await fetch("/site/" + path, opts);
  return r.json();
}

async function send(cmd) {
  cmd.id = ++nextId;
  const r = await api("command", cmd);
  say(cmd.action + " " + JSON.stringify(cmd.data || {}) + (r.ok ? (r.delivered ? "" : " (waits for the agent)") : ": " + r.error));
}

function cell(row, name) { return row.querySelector("[data-col=" + name + "]"); }

function addGame(g) {
  const row = document.createElement("tr");
  row.dataset.pid = g.pid;
  if (g.pid === chosen) row.className = "chosen";
  row.innerHTML = '<td data-col="title"></td><td class="state" data-col="state"></td>' +
    '<td><span class="bar"><span data-col="bar"></span></span> <span data-col="progress"></span></td>' +
    '<td data-col="speed"></td><td data-col="live"></td><td data-col="buttons"></td>';
  cell(row, "title").textContent = g.title + " (" + g.pid + ")";
  for (const [name, label, make] of BUTTONS) {
    const b = document.createElement("button");
    b.textContent = label;
    b.dataset.action = name;
    b.onclick = () => send(make(g.pid));
    cell(row, "buttons").appendChild(b);
  }
  document.getElementById("games").appendChild(row);
  games.set(g.pid, {row, state: 0, progress: 0, speed: 0, at: 0});
  show(g.pid);
}

function show(pid) {
  const g = games.get(pid);
  cell(g.row, "state").textContent = STATES[g.state] || ("state " + g.state);
  const busy = [1, 2, 8].includes(g.state);
  const pct = g.state === 6 || g.state === 10 ? 100 : Math.round(g.progress);
  cell(g.row, "bar").style.width = pct + "%";
  cell(g.row, "progress").textContent = busy || pct ? pct + "%" : "";
  // The agent reports its speed in kB/s.
  cell(g.row, "speed").textContent = busy ? (g.speed / 1000).toFixed(1) + " MB/s" : "";
}

function tick() {
  const now = Date.now();
  for (const g of games.values()) {
    const c = cell(g.row, "live");
    if (!g.at) { c.textContent = ""; continue; }
    const age = Math.round((now - g.at) / 1000);
    c.className = age < 5 ? "live" : "stale";
    c.textContent = age < 5 ? "● live" : age + " s ago";
  }
}

function report(frame) {
  const d = frame && frame.Data;
  if (!d) return;
  if (d.action === "get_info" && d.data && d.data.gamelist) {
    for (const [pid, st] of Object.entries(d.data.gamelist)) {
      const g = games.get(Number(pid));
      if (!g) continue;
      Object.assign(g, {state: st.state, progress: st.progress, speed: st.speed, at: Date.now()});
      show(Number(pid));
    }
  } else if (d.action === "message") {
    say("the agent says: " + JSON.stringify(d.data));
  } else if (d.success === false) {
    say(d.action + " failed: " + (d.error && d.error.message));
  }
}

let wasConnected = false;
async function poll() {
  try {
    const r = await api("replies?after=" + after);
    const badge = document.getElementById("agent");
    badge.textContent = r.connected ? "agent connected" : "agent not connected";
    badge.className = r.connected ? "connected" : "";
    // A newly connected agent is asked for its games at once.
    if (r.connected && !wasConnected) send({action: "get_info", data: {pid: 0}});
    wasConnected = r.connected;
    for (const e of r.replies) { after = Math.max(after, e.seq); report(e.frame); }
  } catch (e) { /* the service is restarting; the next poll tries again */ }
  tick();
  setTimeout(poll, 500);
}

async function start() {
  const list = await api("games");
  for (const g of list.games) addGame(g);
  document.getElementById("none").hidden = list.games.length > 0;
  const link = await api("link");
  const a = document.getElementById("link");
  a.href = link.uri;
  a.textContent = "Link this computer to " + link.user_name;
  poll();
}
start();
</script>
</body>
</html>
)html";
  // The reference stays valid until the program ends, and SiteHandler::Handle copies the text into
  // each response. The script relies on names set in site_handler.cc: a button's action must be in
  // kPageCommands or the command is answered with 400, the X-Nubrix-Page header must match
  // kPageHeader, and "games", "replies", "connected", "delivered", "uri" and "user_name" are read
  // from the answers. Change both sides together.
  return page;
}

}  // namespace nubrix::devservice
