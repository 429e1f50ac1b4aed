#!/usr/bin/env bash
# Builds the picture readers' libFuzzer harnesses (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each in turn for SECONDS (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [READER...] [-- extra libFuzzer arguments]
# Naming readers builds and runs only their harnesses.
# Seeds come from tests/fixtures, the bad-file corpus tests/fuzz/corpus/<reader> and,
# when present, ../shared/testimages and the generated samples of build/ (or
# GENERATED_SAMPLES_DIR) (files of the reader's kind by extension). Prints
# per reader the executions made and each finding with its reproducer; exits non-zero
# when there is any finding.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; shift; fi
only=()
while [[ $# -gt 0 && "$1" != "--" ]]; do only+=("$1"); shift; done
[[ "${1:-}" == "--" ]] && shift
extra=("$@")

"$here/scripts/deps.sh" fuzz

build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
samples="$(cd "$here/.." && pwd)/shared/testimages"
echo "== Building the harnesses in $build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLKIT_ONLY=ON -DBUILD_FUZZERS=ON -DBUILD_BENCH=OFF >/dev/null
# Only the harnesses asked for: linking each one is most of a rebuild.
targets=(fuzzers)
if [ ${#only[@]} -gt 0 ]; then targets=("${only[@]/#/fuzz_}"); fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The seed files of one reader: every file in the given folders with one of the extensions.
seed() {
  local dest="$1" dir="$2"; shift 2
  [ -d "$dir" ] || return 0
  local args=() ext
  for ext in "$@"; do args+=(-o -iname "*.$ext"); done
  find "$dir" -type f \( "${args[@]:1}" \) -size -4M -print0 |
    while IFS= read -r -d '' f; do
      cp -n "$f" "$dest/$(printf '%s' "${f#"$dir"/}" | tr '/ ' '__')" 2>/dev/null || true
    done
}

findings=0
summary=()
while read -r reader max_len exts; do
  [[ -z "$reader" || "$reader" == \#* ]] && continue
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $reader "* ]]; then continue; fi
  read -r -a extensions <<<"$exts"
  corpus="$build/corpus/$reader"
  artifacts="$build/findings/$reader"
  mkdir -p "$corpus" "$artifacts"
  seed "$corpus" "$here/tests/fixtures" "${extensions[@]}"
  seed "$corpus" "$samples" "${extensions[@]}"
  # The pictures the build generates (the only seeds of the formats no fixture holds).
  seed "$corpus" "${GENERATED_SAMPLES_DIR:-$here/build/tests/samples}" "${extensions[@]}"
  if [ -d "$here/tests/fuzz/corpus/$reader" ]; then
    cp -n "$here/tests/fuzz/corpus/$reader"/* "$corpus/" 2>/dev/null || true
  fi
  log="$build/logs/$reader.log"
  mkdir -p "$(dirname "$log")"
  echo "== fuzz_$reader for ${seconds}s"
  stamp="$(mktemp)"
  rm -f "$artifacts"/fuzz-*.log # written by -jobs runs, one per job
  set +e
  ( cd "$artifacts" && ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
      UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" QT_QPA_PLATFORM=offscreen \
      "$build/fuzz_$reader" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "${extra[@]}" "$corpus" ) >"$log" 2>&1
  rc=$?
  set -e
  # With -jobs each job writes fuzz-N.log, and libFuzzer also copies each into the main
  # log as the job ends: count the jobs' own logs only, or the main log without -jobs.
  counted=("$log")
  if compgen -G "$artifacts/fuzz-*.log" >/dev/null; then counted=("$artifacts"/fuzz-*.log); fi
  runs=$({ cat "${counted[@]}" 2>/dev/null || true; } |
    { grep -o 'stat::number_of_executed_units: *[0-9]*' || true; } | awk '{s+=$2} END {print s+0}')
  new="$(find "$artifacts" -type f -newer "$stamp" ! -name 'fuzz-*.log' | sort)"
  rm -f "$stamp"
  line="$reader: $runs executions"
  if [ "$rc" -ne 0 ] || [ -n "$new" ]; then
    findings=$((findings + 1))
    line+=", FINDING (exit $rc; log $log)"
    what="$(grep -m2 -E 'ERROR: (AddressSanitizer|libFuzzer)|runtime error|SUMMARY' "$log" || true)"
    [ -n "$what" ] && line+=$'\n'"$(sed 's/^/    /' <<<"$what")"
    while IFS= read -r f; do
      [ -n "$f" ] && line+=$'\n'"    reproducer: $f"
    done <<<"$new"
  fi
  echo "$line"
  summary+=("$line")
done <"$here/tests/fuzz/readers.txt"

echo "== Summary"
printf '%s\n' "${summary[@]}"
[ "$findings" -eq 0 ]
