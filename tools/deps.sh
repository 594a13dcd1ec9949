#!/usr/bin/env bash
# Installs the build and test dependencies with apt-get when any is missing.
#   --fuzz      also clang and libFuzzer
#   --browsers  also Chromium, Firefox ESR and Node.js with npm (browser tests, demo)
#   --package   also dpkg-dev and lintian (building and checking the Debian package)
#   --bench     also NSS's certutil and pk12util, the peer of the certificate list benchmark
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config openssl libssl-dev libsqlite3-dev sqlite3
          libpugixml-dev libcjson-dev libgtest-dev libgmock-dev libbenchmark-dev strace
          libsecret-1-dev gnome-keyring dbus)
for flag in "$@"; do
  case "$flag" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --browsers)
      packages+=(chromium firefox-esr fonts-wqy-zenhei)
      # Node.js may come from elsewhere with its own npm; Debian's then conflicts.
      command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm) ;;
    --package) packages+=(dpkg-dev lintian) ;;
    --bench) packages+=(libnss3-tools) ;;
    *) echo "tools/deps.sh: unknown flag $flag" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
