#!/usr/bin/env bash
# Runs the libFuzzer targets of the clang tree of tools/test.sh (build-fuzz/).
#
#   bash tools/fuzz.sh [SECONDS]
#       every target on a copy of its seed corpus for SECONDS each (default
#       300); stops at the first finding.
#   bash tools/fuzz.sh --campaign [RUNS] [SECONDS] [TARGET...]
#       every target (or the named ones) until RUNS executions (default 10000000) or SECONDS
#       (default 7200), whichever comes first. New inputs are kept in
#       build-fuzz/campaign/corpus/NAME (the next campaign goes on from
#       them), findings in build-fuzz/campaign/findings/. Prints one table
#       row per target; fails when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob

targets() {
  if [ $# -gt 0 ]; then
    printf 'build-fuzz/fuzz/%s\n' "$@"
    return
  fi
  for target in build-fuzz/fuzz/*; do
    [ -f "$target" ] && [ -x "$target" ] && echo "$target"
  done
}

short_run() {
  local seconds=$1 target name work
  for target in $(targets); do
    name=$(basename "$target")
    work=$(mktemp -d)
    cp -r "fuzz/corpus/$name"/. "$work"/ 2>/dev/null || true
    echo "fuzzing $name for ${seconds}s"
    "$target" -max_total_time="$seconds" -print_final_stats=0 "$work" 2>"$work.log" || {
      tail -n 40 "$work.log"
      exit 1
    }
    rm -rf "$work" "$work.log"
  done
}

# The value after KEY in libFuzzer's last status line ("cov: 123 ft: 456").
status_value() { grep -E "^#[0-9]+" "$2" | tail -n 1 | sed -nE "s/.* $1: ([0-9]+).*/\1/p"; }

campaign() {
  local runs=$1 seconds=$2 root=build-fuzz/campaign target name corpus log start elapsed found failed=0
  shift 2
  mkdir -p "$root/findings" "$root/logs"
  echo "| Target | Executions | Seconds | cov | ft | Findings |"
  echo "|---|---:|---:|---:|---:|---:|"
  for target in $(targets "$@"); do
    [ -x "$target" ] || { echo "no fuzz target $target" >&2; return 1; }
    name=$(basename "$target")
    corpus="$root/corpus/$name"
    log="$root/logs/$name.log"
    mkdir -p "$corpus"
    start=$(date +%s)
    # New inputs go to the first folder; the committed seeds are only read.
    "$target" -runs="$runs" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="$root/findings/$name-" "$corpus" "fuzz/corpus/$name" >"$log" 2>&1 || true
    elapsed=$(($(date +%s) - start))
    found=$(find "$root/findings" -name "$name-*" -newermt "@$start" | wc -l)
    [ "$found" -eq 0 ] || failed=1
    echo "| $name | $(sed -nE 's/^stat::number_of_executed_units: ([0-9]+)/\1/p' "$log") | $elapsed |" \
      "$(status_value cov "$log") | $(status_value ft "$log") | $found |"
  done
  return "$failed"
}

if [ "${1:-}" = "--campaign" ]; then
  campaign "${2:-10000000}" "${3:-7200}" "${@:4}"
else
  short_run "${1:-300}"
fi
