#!/usr/bin/env bash
# Checks the layers of the tree (CI runs it with the tests):
#   - platform/ knows nothing of the station; common/ includes nothing above platform/;
#   - the programs (server/, workstation/, configurator/) include only common/, platform/ and their
#     own folder, never each other;
#   - the workstation's data modules (workstation/data) include none of its windows or its start;
#   - inside the server, server/data (the data modules, the settings, the error log) includes neither
#     server/intake nor server/console nor server/app, and server/intake includes neither
#     server/console nor server/app (their library links no widgets: the compiler keeps windows out);
#   - the receiver-line decoders (server/intake/Decoders.*) include no line transport: they take the
#     bytes of a line from their caller;
#   - the server's main window (server/console/VeskForm.h) is included only by server/app and
#     server/console, and by the files listed in scripts/layers-allow.txt (exceptions; the list is
#     empty and stays so).
# Exit code 1 with one line per offending include.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
fail=0

includes() { # folder, pattern: "file:line:text" of every matching include below the folder
  [ -d "$1" ] || return 0
  grep -rEn --include='*.h' --include='*.cpp' "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($2)" "$1" || true
}

report() { # message, lines
  if [ -n "$2" ]; then
    echo "$1:"
    echo "$2" | sed 's/^/  /'
    fail=1
  fi
}

report "platform/ includes the station's code" "$(includes platform 'common/|server/|workstation/|configurator/|tools/')"
report "common/ includes a program" "$(includes common 'server/|workstation/|configurator/|tools/')"
report "workstation/ includes another program" "$(includes workstation 'server/|configurator/|tools/')"
report "configurator/ includes another program" "$(includes configurator 'server/|workstation/|tools/')"
report "server/ includes another program" "$(includes server 'workstation/|configurator/|tools/')"
report "workstation/data includes the workstation's windows" "$(includes workstation/data 'workstation/(ui|app)/')"

# Inside the server: the data modules below the intake, both below the console and the start.
report "server/data includes the intake, the console or the program start" "$(includes server/data 'server/(intake|app|console)/')"
report "server/intake includes the console or the program start" "$(includes server/intake 'server/(app|console)/')"
decoders_up="$(for f in server/intake/Decoders.h server/intake/Decoders.cpp; do
  [ -f "$f" ] && grep -En '^[[:space:]]*#[[:space:]]*include[[:space:]]*"server/intake/(NetDataModule|ConsoleLines|PblNet|UdpServices)\.h"' "$f" | sed "s|^|$f:|"
done || true)"
report "the decoders include a line transport" "$decoders_up"

allowed="$(grep -v '^[[:space:]]*\(#\|$\)' scripts/layers-allow.txt 2>/dev/null || true)"
window=""
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file="${hit%%:*}"
  case "$file" in
    server/app/* | server/console/*) continue ;;
  esac
  if grep -qxF "$file" <<<"$allowed"; then
    continue
  fi
  window+="$hit"$'\n'
done <<<"$(for d in server workstation configurator common platform tools; do includes "$d" 'server/console/VeskForm\.h'; done)"
report "the main window's header outside server/app and server/console" "${window%$'\n'}"

# A listed file that no longer includes the header must leave the list, so it stays short.
while IFS= read -r file; do
  [ -n "$file" ] || continue
  if ! grep -qE '#[[:space:]]*include[[:space:]]*"server/console/VeskForm\.h"' "$file" 2>/dev/null; then
    echo "scripts/layers-allow.txt lists $file, which no longer includes the main window's header: remove it"
    fail=1
  fi
done <<<"$allowed"

# The workstation and the configurator include by path from the top of the tree, and only common/,
# platform/ and their own folder: no header beside the including file, none of another program or
# tool, none of the tests.
for program in workstation configurator; do
  if [ -z "$(find "$program" \( -name '*.cpp' -o -name '*.h' \) -print -quit 2>/dev/null)" ]; then
    echo "$program/ has no sources: the layer check looks at the wrong tree"
    fail=1
    continue
  fi
  report "$program/ includes a header outside common/, platform/ and $program/" \
    "$(includes "$program" '' | grep -E '#[[:space:]]*include[[:space:]]*"' |
      grep -vE "#[[:space:]]*include[[:space:]]*\"(common|platform|$program)/" || true)"
done

# Every catch block that does nothing says why in a comment: a block with nothing but white space
# between its braces is reported. The files in catch_pending still have such blocks; each leaves the
# list once its blocks say why (a listed file without an empty block fails the check: the list shrinks).
catch_pending=""
empty_catches() { # files: "file:line" of each catch block with an empty body
  [ "$#" -gt 0 ] || return 0
  perl -0777 -ne 'while (/\bcatch\s*\([^()]*\)\s*\{\s*\}/g) {
      print "$ARGV:", 1 + (substr($_, 0, $-[0]) =~ tr/\n//), "\n" }' "$@"
}
# The tree's file names have no blanks, so the list is split on them below.
catch_files=$(find server common platform workstation configurator tools tests/support \
  \( -name '*.cpp' -o -name '*.h' \) -print 2>/dev/null | sort || true)
silent=""
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  case " $catch_pending " in
    *" ${hit%%:*} "*) continue ;;
  esac
  silent+="$hit"$'\n'
done <<<"$(empty_catches $catch_files)"
report "an empty catch block without a comment saying why nothing is done" "${silent%$'\n'}"
for file in $catch_pending; do
  if [ -f "$file" ] && [ -z "$(empty_catches "$file")" ]; then
    echo "scripts/check-layers.sh lists $file in catch_pending, but it has no empty catch block left: remove it"
    fail=1
  fi
done

if [ "$fail" -ne 0 ]; then
  echo "Layer check failed (docs/layout.md)."
  exit 1
fi
echo "Layer check passed."
