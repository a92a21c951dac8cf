#!/bin/bash
# The test network: every packet stays inside the namespaces made here, and no
# daemon runs in the host's namespace. Run as root.
#   lab.sh up     build it, start the daemons and responders, wait until ready
#   lab.sh down   stop everything it started and delete its namespaces
#   lab.sh lan-daemon stop|start   stop / start our side's avahi-daemon again
#   lab.sh lan-daemon start N      ... serving each client at most N objects
# State (pids, logs, bus sockets, lab.env) goes to $ZF_LAB_STATE. Names carry a
# prefix taken from that path, so labs of different state dirs never collide.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
S=${ZF_LAB_STATE:-${TMPDIR:-/tmp}/zf-lab}
mkdir -p "$S"
S=$(cd "$S" && pwd)
P=${ZF_LAB_PREFIX:-zf$(printf %s "$S" | md5sum | cut -c1-6)}

LAN=$P-lan      # our program's side: bridge br0, 10.98.1.1, avahi-daemon on the bus
DEV1=$P-dev1    # python3-zeroconf "Lab Sensor", 10.98.1.11
DEV2=$P-dev2    # avahi-daemon without D-Bus, "Bench Unit", 10.98.1.12
SPARE=$P-dev3   # 10.98.1.13, nothing running: for responders a test starts itself
FAR1=$P-far1    # 10.98.1.21, the router to the off-link ranges
FAR7=$P-far7    # python3-zeroconf "Far Sensor", 10.98.5.7, off-link
NAMESPACES=("$LAN" "$DEV1" "$DEV2" "$SPARE" "$FAR1" "$FAR7")
DAEMONS=(zc-dev1 zc-far7 avahi-dev2 avahi-lan dbus dbus-bare)

# The bus sockets live where the avahi user can reach them (the state dir may
# sit below a folder only root may enter).
R=${TMPDIR:-/tmp}/$P-run
BUS=unix:path=$R/system_bus_socket
BARE_BUS=unix:path=$R/bare_bus_socket

# wait_log FILE TEXT SECONDS: until FILE holds TEXT
wait_log() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "lab: '$2' not seen in $1 within $3 s:" >&2
  cat "$1" >&2 || true
  return 1
}

start_bus() { # name socket
  sed "s#@SOCK@#$2#" "$here/dbus/bus.conf.in" >"$S/$1.conf"
  dbus-daemon --config-file="$S/$1.conf" --fork --print-pid=3 3>"$S/$1.pid"
}

# Our side's avahi-daemon in $LAN, with D-Bus; a private /run for its pid
# file and socket (ip netns exec gives it its own mount namespace). With an
# argument, it serves each client at most that many objects.
start_lan_daemon() {
  local conf=$here/lan/avahi-daemon.conf
  if [ -n "${1:-}" ]; then
    sed "s/^\[server\]\$/[server]\nobjects-per-client-max=$1/" "$conf" >"$S/avahi-lan-limited.conf"
    conf=$S/avahi-lan-limited.conf
  fi
  DBUS_SYSTEM_BUS_ADDRESS=$BUS ip netns exec "$LAN" sh -c \
    "mount -t tmpfs tmpfs /run && exec avahi-daemon -f '$conf' --no-rlimits" \
    >"$S/avahi-lan.log" 2>&1 &
  echo $! >"$S/avahi-lan.pid"
}

# lan-daemon stop|start: our side's daemon goes away (waits for its exit) or
# comes back (waits until it serves), as in a package upgrade.
lan_daemon() {
  local pid i
  case "${1:-}" in
    stop)
      [ -f "$S/avahi-lan.pid" ] || return 0
      pid=$(cat "$S/avahi-lan.pid")
      kill -TERM "$pid" 2>/dev/null || true
      for ((i = 0; i < 100; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      rm -f "$S/avahi-lan.pid"
      ;;
    start)
      start_lan_daemon "${2:-}"
      wait_log "$S/avahi-lan.log" "Server startup complete" 15
      ;;
    *)
      echo "usage: $0 lan-daemon stop|start [N]" >&2
      exit 2
      ;;
  esac
}

up() {
  for ns in "${NAMESPACES[@]}"; do
    if [ -e "/run/netns/$ns" ]; then
      echo "lab: namespace $ns exists; run '$0 down' first" >&2
      exit 1
    fi
  done
  for ns in "${NAMESPACES[@]}"; do
    ip netns add "$ns"
    ip -n "$ns" link set lo up
  done

  # The LAN: a bridge in $LAN; the device namespaces hang off it by veth pairs
  # created inside $LAN, so the host's namespace never sees an interface.
  ip -n "$LAN" link add br0 type bridge
  ip -n "$LAN" addr add 10.98.1.1/24 dev br0
  ip -n "$LAN" link set br0 up
  ip -n "$LAN" route add 224.0.0.0/4 dev br0
  local i=0 pair ns addr
  for pair in "$DEV1=10.98.1.11" "$DEV2=10.98.1.12" "$SPARE=10.98.1.13" "$FAR1=10.98.1.21"; do
    ns=${pair%%=*} addr=${pair#*=} i=$((i + 1))
    ip -n "$LAN" link add vd$i type veth peer name eth0 netns "$ns"
    ip -n "$LAN" link set vd$i master br0 up
    ip -n "$ns" addr add "$addr/24" dev eth0
    ip -n "$ns" link set eth0 up multicast on
    ip -n "$ns" route add 224.0.0.0/4 dev eth0
  done

  # Off-link, through $FAR1:
  #  10.98.5.0/24: local to $FAR1 except .7, so probes there are refused at once
  #    (ICMP port unreachable, not rate-limited); .7 is $FAR7.
  #  10.98.8.0/22: blackholed in $FAR1, so probes there are dropped silently.
  ip -n "$LAN" route add 10.98.5.0/24 via 10.98.1.21
  ip -n "$LAN" route add 10.98.8.0/22 via 10.98.1.21
  for p in 10.98.5.0/30 10.98.5.4/31 10.98.5.6/32 10.98.5.8/29 10.98.5.16/28 \
    10.98.5.32/27 10.98.5.64/26 10.98.5.128/25; do
    ip -n "$FAR1" route add local $p dev lo
  done
  ip -n "$FAR1" route add blackhole 10.98.8.0/22
  ip -n "$FAR1" link add v7 type veth peer name eth0 netns "$FAR7"
  ip -n "$FAR1" addr add 169.254.7.1/32 dev v7
  ip -n "$FAR1" link set v7 up
  ip -n "$FAR1" route add 10.98.5.7/32 dev v7
  ip netns exec "$FAR1" sysctl -qw net.ipv4.ip_forward=1 # this namespace only
  ip netns exec "$FAR1" sysctl -qw net.ipv4.icmp_ratelimit=0
  # Also out of the global ICMP budget (a burst of 50), or a wave of 128 probes
  # gets only 50 refusals and the rest time out.
  ip netns exec "$FAR1" sysctl -qw net.ipv4.icmp_ratemask=0
  ip -n "$FAR7" addr add 10.98.5.7/32 dev eth0
  ip -n "$FAR7" link set eth0 up
  ip -n "$FAR7" route add 169.254.7.1/32 dev eth0 scope link
  ip -n "$FAR7" route add default via 169.254.7.1 dev eth0
  ip -n "$FAR7" route add 224.0.0.0/4 dev eth0

  # Private "system" buses, never /run/dbus: one with our side's avahi-daemon
  # on it, one with nothing (a desktop without the daemon).
  mkdir -p "$R"
  chmod 755 "$R"
  start_bus dbus "$R/system_bus_socket"
  start_bus dbus-bare "$R/bare_bus_socket"

  start_lan_daemon

  # Responders: python3-zeroconf in $DEV1 and $FAR7, avahi-daemon in $DEV2
  # publishing a static service file.
  ip netns exec "$DEV1" /usr/bin/python3 "$here/zc_responder.py" 10.98.1.11 \
    >"$S/zc-dev1.log" 2>&1 &
  echo $! >"$S/zc-dev1.pid"
  ip netns exec "$DEV2" sh -c \
    "mount -t tmpfs tmpfs /run && mount --bind '$here/dev2/services' /etc/avahi/services && exec avahi-daemon -f '$here/dev2/avahi-daemon.conf' --no-rlimits" \
    >"$S/avahi-dev2.log" 2>&1 &
  echo $! >"$S/avahi-dev2.pid"
  ip netns exec "$FAR7" /usr/bin/python3 "$here/zc_responder.py" 10.98.5.7 "Far Sensor" \
    far-sensor 02:00:00:00:05:07 >"$S/zc-far7.log" 2>&1 &
  echo $! >"$S/zc-far7.pid"

  cat >"$S/lab.env" <<EOF
ZF_LAB_STATE='$S'
ZF_LAB_PREFIX='$P'
ZF_LAB_NETNS_DIR='$here'
ZF_LAB_NS_LAN='$LAN'
ZF_LAB_NS_DEV1='$DEV1'
ZF_LAB_NS_DEV2='$DEV2'
ZF_LAB_NS_SPARE='$SPARE'
ZF_LAB_NS_FAR1='$FAR1'
ZF_LAB_NS_FAR7='$FAR7'
ZF_LAB_BUS='$BUS'
ZF_LAB_BARE_BUS='$BARE_BUS'
EOF

  wait_log "$S/avahi-lan.log" "Server startup complete" 15
  wait_log "$S/avahi-dev2.log" "successfully established" 15
  wait_log "$S/zc-dev1.log" "registered after" 15
  wait_log "$S/zc-far7.log" "registered after" 15
}

down() {
  local f pid ns i
  for f in "${DAEMONS[@]}"; do
    if [ -f "$S/$f.pid" ]; then
      kill -TERM "$(cat "$S/$f.pid")" 2>/dev/null || true
    fi
  done
  # Let the responders send their goodbyes while the network still stands.
  for ((i = 0; i < 30; i++)); do
    pid=
    for f in "${DAEMONS[@]}"; do
      [ -f "$S/$f.pid" ] && kill -0 "$(cat "$S/$f.pid")" 2>/dev/null && pid=1
    done
    [ -z "$pid" ] && break
    sleep 0.1
  done
  for f in "${DAEMONS[@]}"; do rm -f "$S/$f.pid"; done
  # Whatever a test left running inside our namespaces (by pid, nothing else).
  for ns in "${NAMESPACES[@]}"; do
    [ -e "/run/netns/$ns" ] || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -f "$R/system_bus_socket" "$R/bare_bus_socket" "$S/lab.env"
  rmdir "$R" 2>/dev/null || true
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  lan-daemon) lan_daemon "${2:-}" "${3:-}" ;;
  *)
    echo "usage: $0 up|down|lan-daemon stop|start [N]" >&2
    exit 2
    ;;
esac
