#!/usr/bin/env bash
# Installs what is missing, builds, lays out a demo station folder under the checkout and starts the
# notification server on it (offscreen when there is no display). Ctrl-C stops the server through its
# ordered shut-down.
#
#   demo.sh           automatic start: no start dialog, every dispatcher event recorded at once
#                     ("Авто-пульт")
#   demo.sh --local   local mode through the start dialog, automatic handling off, and the demo
#                     object 1 (panel "1234", alarm event "13"): events wait for a dispatcher in the
#                     unhandled events. With STATION_COM1=<device> the receiver line SG reads COM1
#                     from that device (README: "Raising the demo alarm").
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode=auto
case "${1:-}" in
  "") ;;
  --local) mode=local ;;
  *) echo "usage: $0 [--local]" >&2; exit 2 ;;
esac
build="$root/build"
# A tree that comes with its programs already built (build/bin without a build configuration, as a
# copy from a build machine) runs them as they are; otherwise install what is missing and build.
if [ -f "$build/CMakeCache.txt" ] || [ ! -x "$build/bin/Halvorne" ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh" "$build" -DSTATION_BUILD_TESTS=OFF -DSTATION_BUILD_BENCH=OFF
fi

demo="$root/demo-station"
config="$demo/config"
mkdir -p "$config"
chmod 700 "$config"
export STATION_HOME="$demo" STATION_CONFIG_DIR="$config" STATION_RUNTIME_DIR="$demo/run"

# The table password is an installation setting readable only by this account.
if [ ! -f "$config/table-password" ]; then
  (umask 077; head -c 18 /dev/urandom | base64 > "$config/table-password")
fi
fresh=yes
[ -f "$demo/VeskDB/VeskDB.db" ] && fresh=no
"$build/bin/station-folder" "$demo" | tail -n 1
# The delivered settings store has the workstation watchdog ("Контроль", CheckFQ) on: a server
# without a live dispatcher workstation stops a minute after its start. The demo starts none, so a
# station it lays out gets the watchdog off (README: how to turn it on beside a WorkStation).
if [ "$fresh" = yes ]; then
  if command -v sqlite3 >/dev/null; then
    sqlite3 "$demo/VeskDB/VeskDB.db" "update Password set CheckFQ = 0"
  else
    echo "sqlite3 is missing: the workstation watchdog stays on, the server stops a minute after its start" >&2
  fi
fi

# AutoVesk: true for the automatic start (the program folder is the database root), false for the
# start dialog.
auto=true
[ "$mode" = local ] && auto=false
registry="$config/registry.ini"
if grep -q 'AutoVesk\\AutoVesk=' "$registry" 2>/dev/null; then
  sed -i "s/\(AutoVesk\\\\AutoVesk=\).*/\1bool:$auto/" "$registry"
else
  printf '[SOFTWARE]\nKESTA\\HALVORNE\\AutoVesk\\AutoVesk=bool:%s\n' "$auto" >> "$registry"
fi
# The outside programs lie in the program folder.
for prog in rar SMS; do
  [ -x "$build/bin/$prog" ] && ln -sf "$build/bin/$prog" "$demo/$prog"
done

offscreen=no
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  offscreen=yes
fi

if [ "$mode" = local ]; then
  "$build/bin/station-folder" --demo-object "$demo"
  if [ -n "${STATION_COM1:-}" ]; then
    # The receiver line SG on COM1 (the engine keeps LocalNetDB without a table password).
    sqlite3 "$demo/LocalNetDB/LocalNetDB.db" \
      "update ComDB set ComNumber = 1, Enabled = 1, Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 \
       where NetName = 'SG'"
    echo "Receiver line SG: COM1 = $STATION_COM1"
  fi
  if [ "$offscreen" = yes ]; then
    # Nobody sees the start dialog: the dialog script chooses the local mode and answers the
    # information boxes; every box is written to logs/dialogs.log.
    printf 'choose Локальный режим\nauto-ok\n' > "$config/demo-dialogs.txt"
    export STATION_DIALOG_SCRIPT="$config/demo-dialogs.txt" STATION_DIALOG_LOG="$demo/logs/dialogs.log"
  else
    echo "Choose \"Локальный режим\" in the start dialog."
  fi
fi
echo "Starting Halvorne on $demo (Ctrl-C stops it)"
exec "$build/bin/Halvorne"
