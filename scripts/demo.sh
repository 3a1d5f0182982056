#!/usr/bin/env bash
# Installs what is missing, builds, lays out a demo station folder under the checkout and starts the
# notification server on it in automatic mode (offscreen when there is no display). Ctrl-C stops the
# server through its ordered shut-down.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
build="$root/build"
"$root/scripts/build.sh" "$build"

demo="$root/demo-station"
config="$demo/config"
mkdir -p "$config"
chmod 700 "$config"
export STATION_HOME="$demo" STATION_CONFIG_DIR="$config" STATION_RUNTIME_DIR="$demo/run"

# The table password is an installation setting readable only by this account.
if [ ! -f "$config/table-password" ]; then
  (umask 077; head -c 18 /dev/urandom | base64 > "$config/table-password")
fi
"$build/bin/station-folder" "$demo" | tail -n 1

# Automatic start: the program folder is the database root; no start dialog.
if ! grep -q 'AutoVesk' "$config/registry.ini" 2>/dev/null; then
  printf '[SOFTWARE]\nKESTA\\HALVORNE\\AutoVesk\\AutoVesk=bool:true\n' >> "$config/registry.ini"
fi
# The outside programs lie in the program folder.
for prog in rar SMS; do
  [ -x "$build/bin/$prog" ] && ln -sf "$build/bin/$prog" "$demo/$prog"
done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
echo "Starting Halvorne on $demo (Ctrl-C stops it)"
exec "$build/bin/Halvorne"
