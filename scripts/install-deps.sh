#!/usr/bin/env bash
# Installs the Debian packages the station needs to build, test and run (Debian 12).
set -euo pipefail
pkgs=(cmake g++ ninja-build ccache pkg-config
      qt6-base-dev qt6-serialport-dev qt6-charts-dev qt6-multimedia-dev
      libsqlite3-dev sqlite3 libarchive-dev libgtest-dev libgmock-dev libbenchmark-dev
      clang-format iproute2 util-linux)
# The README's receiver-line demo (and its test) plays the alarm receiver on a pseudo-terminal pair.
pkgs+=(socat)
# Reports: a font with Cyrillic letters for PDFs, and pdftotext for the tests that read them back.
pkgs+=(fonts-dejavu-core poppler-utils)
# dBASE exports: shapelib's DBF writer, and dbfread for the tests that read them back.
pkgs+=(libshp-dev python3-dbfread)
# Network mode: the shared tables on a PostgreSQL server through libpq; the tests start throwaway
# clusters of their own with the server's initdb and pg_ctl (under /usr/lib/postgresql/<version>/bin).
pkgs+=(postgresql libpq-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
