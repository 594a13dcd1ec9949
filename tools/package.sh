#!/usr/bin/env bash
# Builds the Debian package from a Release build and prints its path.
#
#   bash tools/package.sh [BUILD_DIR]      (default build-package)
#
# Everything but the package's path goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

bash tools/deps.sh --package >&2

# Debian's hardening flags: fortified functions, stack protector, full
# RELRO with immediate binding. Stripped binaries need no debug information.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/\1/'; }
cppflags=$(flags CPPFLAGS)
cflags="$(flags CFLAGS) $cppflags"
cxxflags="$(flags CXXFLAGS) $cppflags"
ldflags=$(flags LDFLAGS)

launcher=()
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALINE_SANITIZE=OFF \
  -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >&2
nice -n 10 cmake --build "$build" >&2
output=$(cd "$build" && cpack -G DEB)
echo "$output" >&2
package=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$output")
[ -f "$package" ] || { echo "tools/package.sh: cpack made no package" >&2; exit 1; }
echo "$package"
