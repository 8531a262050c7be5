#!/usr/bin/env bash
# Runs the libFuzzer targets (preset `fuzz`: clang, -O1, Address + UndefinedBehavior
# sanitizers whose every report ends the run).
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   builds the targets and runs each for SECONDS
#       (default 20) on one core, one after another. Corpora grow in build/fuzz/corpus/<target>;
#       seeds come from fuzz/seeds/<target> and, made by the build, build/fuzz/seeds/<target>;
#       tokens it splices in from fuzz/<target>.dict when there is one.
#       Exits non-zero when a target finds anything, after printing the report and the
#       reproducer's path (kept in build/fuzz/artifacts/<target>/).
#   scripts/fuzz.sh --coverage [TARGET...]  builds the targets for source coverage
#       (build/fuzz-coverage), runs each target's seeds and corpus once and prints the lines
#       covered per source file; line by line in build/fuzz-coverage/html/<target>/index.html.
#
# FUZZ_BUILD_DIR and COVERAGE_BUILD_DIR choose other build folders.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

coverage=0
if [ "${1:-}" = "--coverage" ]; then
  coverage=1
  shift
fi
seconds=20
if [ $coverage -eq 0 ] && [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(for f in fuzz/fuzz_*.cpp; do [ -f "$f" ] && basename "$f" .cpp; done; true)
fi
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
for t in $targets; do
  [ -f "fuzz/$t.cpp" ] || { echo "no fuzz target $t (fuzz/$t.cpp)" >&2; exit 2; }
done

fuzz_dir=${FUZZ_BUILD_DIR:-build/fuzz}
corpus_root=$root/build/fuzz/corpus

# Corpus and seeds of a target, into `dirs`: every folder that exists, the corpus first
# (libFuzzer adds what it finds to the first folder).
inputs() {
  dirs=()
  local d
  for d in "$corpus_root/$1" "fuzz/seeds/$1" "$2/seeds/$1"; do
    [ -d "$d" ] && dirs+=("$d")
  done
  return 0
}

if [ $coverage -eq 1 ]; then
  cov_dir=${COVERAGE_BUILD_DIR:-build/fuzz-coverage}
  profile_flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S . -B "$cov_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DZEPHYRION_BUILD_FUZZ=ON -DZEPHYRION_BUILD_TESTS=OFF -DZEPHYRION_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-O0 -fsanitize=fuzzer-no-link $profile_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$profile_flags" -DCMAKE_SHARED_LINKER_FLAGS="$profile_flags" \
    >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$cov_dir" --target $targets
  for t in $targets; do
    out=$cov_dir/profiles/$t
    rm -rf "$out"
    mkdir -p "$out"
    inputs "$t" "$cov_dir"
    LLVM_PROFILE_FILE="$out/%p.profraw" "$cov_dir/bin/$t" -runs=0 "${dirs[@]}" \
      >"$out/run.log" 2>&1 || { cat "$out/run.log"; echo "$t: the coverage run failed" >&2; exit 1; }
    llvm-profdata merge -sparse "$out"/*.profraw -o "$out/$t.profdata"
    echo "--- $t: lines covered per source file ($(grep -o 'INITED.*' "$out/run.log" | head -n 1))"
    llvm-cov export "$cov_dir/bin/$t" -instr-profile="$out/$t.profdata" -format=lcov \
      -summary-only "$root/src" |
      awk -v root="$root/" -F: '
        $1 == "SF" { name = $2; sub(root, "", name) }
        $1 == "BRF" { brf = $2 } $1 == "BRH" { brh = $2 }
        $1 == "LF" { lf = $2 } $1 == "LH" { lh = $2 }
        $1 == "end_of_record" {
          printf "  %-34s %5d / %-5d lines %6.1f%%   %4d / %-4d branches\n", name, lh, lf,
            lf ? 100 * lh / lf : 100, brh, brf
          tlf += lf; tlh += lh; tbrf += brf; tbrh += brh }
        END { printf "  %-34s %5d / %-5d lines %6.1f%%   %4d / %-4d branches\n", "total", tlh,
            tlf, tlf ? 100 * tlh / tlf : 100, tbrh, tbrf }'
    llvm-cov show "$cov_dir/bin/$t" -instr-profile="$out/$t.profdata" -format=html \
      -output-dir="$cov_dir/html/$t" "$root/src"
  done
  exit 0
fi

cmake --preset fuzz -B "$fuzz_dir" >/dev/null
# shellcheck disable=SC2086
cmake --build "$fuzz_dir" --target $targets

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in $targets; do
  artifacts=$root/build/fuzz/artifacts/$t
  log=$root/build/fuzz/logs/$t.log
  mkdir -p "$corpus_root/$t" "$artifacts" "$(dirname "$log")"
  echo "--- $t: ${seconds}s"
  status=0
  inputs "$t" "$fuzz_dir"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  "$fuzz_dir/bin/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
  # A report that did not end the run (a build without the preset's flags) still counts.
  if [ $status -ne 0 ] || grep -qE 'runtime error:|ERROR: [A-Za-z]+Sanitizer|^SUMMARY: ' "$log"; then
    grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$log"  # all but the progress lines
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "!!! $t found a fault (exit $status); full output: $log"
    if [ -n "$reproducer" ]; then
      echo "!!! reproducer: $reproducer"
      echo "!!! run it again: $fuzz_dir/bin/$t $reproducer"
    fi
    failed+=("$t")
  else
    grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -n 1
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" |
      tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
