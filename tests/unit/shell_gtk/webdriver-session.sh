#!/usr/bin/env bash
# A WebKitWebDriver session against a program built with ZF_E2E: it must
# start the program, find an element by CSS selector and read a non-empty
# text. The program runs with its own home, so it touches no user data.
#   webdriver-session.sh <program> <css selector>
set -uo pipefail
program=$1 selector=$2
work=$(mktemp -d)
driver=
cleanup() {
  [ -n "$driver" ] && kill "$driver" 2>/dev/null && wait "$driver" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$port" >"$work/driver.log" 2>&1 &
driver=$!
url=http://127.0.0.1:$port
for _ in $(seq 50); do curl -s "$url/status" >/dev/null && break; sleep 0.1; done

json() { python3 -c "import sys, json; print(json.load(sys.stdin)$1)"; }
post() { curl -s -m 60 -X POST "$url$1" -H 'Content-Type: application/json' -d "$2"; }

caps=$(python3 -c 'import json, sys; print(json.dumps({"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": sys.argv[1], "args": []}}}}))' "$program")
session=$(post /session "$caps" | json '["value"]["sessionId"]') || { cat "$work/driver.log"; exit 1; }
query=$(python3 -c 'import json, sys; print(json.dumps({"using": "css selector", "value": sys.argv[1]}))' "$selector")
# The element may be there before the page has filled it.
text=
for _ in $(seq 50); do
  element=$(post "/session/$session/element" "$query" |
    json '["value"]["element-6066-11e4-a52e-4f735466cecf"]' 2>/dev/null) &&
    text=$(curl -s -m 10 "$url/session/$session/element/$element/text" | json '["value"]') &&
    [ -n "$text" ] && break
  sleep 0.2
done
curl -s -m 30 -X DELETE "$url/session/$session" >/dev/null
[ -n "$text" ] || { echo "no text in $selector"; exit 1; }
echo "found $selector: $text"
