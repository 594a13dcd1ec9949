#!/usr/bin/env bash
# Installs the build and test dependencies with apt-get when any is missing;
# --fuzz adds the fuzz build's compiler, --bench the benchmarks' peer tools.
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config openssl libssl-dev libsqlite3-dev sqlite3
          libpugixml-dev libcjson-dev libgtest-dev libgmock-dev libbenchmark-dev)
for option in "$@"; do
  case "$option" in
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # NSS's certutil and pk12util, the peer of the certificate list benchmark.
    --bench) packages+=(libnss3-tools) ;;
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
