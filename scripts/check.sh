# The suites under the sanitizers, and the fuzz targets.
check() {
  local sup="$ROOT/tests/sanitizers"
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: every suite"
  build_in "$BUILD-asan" -DQUENTA_SANITIZE=address,undefined -DQUENTA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  (cd "$BUILD-asan" &&
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    LSAN_OPTIONS="suppressions=$sup/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --output-on-failure -j "$(test_jobs)" --timeout 600)
  echo "== ThreadSanitizer: the suites without Qt"
  build_in "$BUILD-tsan" -DQUENTA_SANITIZE=thread -DQUENTA_WITH_QT=OFF -DQUENTA_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
  (cd "$BUILD-tsan" &&
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$sup/tsan.supp" \
    ctest --output-on-failure -j "$(test_jobs)" --timeout 600)
}

fuzz() {
  local secs=${1:-60} dir="$BUILD-fuzz" failed=0
  deps
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTA_FUZZ=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  for t in ini replies header digest sysfs records release collector shown; do
    mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
    echo "== fuzz_$t for ${secs}s"
    "$dir/bin/fuzz_$t" -max_total_time="$secs" -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" \
      "$dir/corpus/$t" "$ROOT/tests/fuzz/corpus/$t" 2>&1 | grep -E "stat::number_of_executed_units|stat::new_units_added|ERROR|SUMMARY|Done" || true
    if ls "$dir/findings/$t"/* >/dev/null 2>&1; then
      echo "fuzz_$t: findings in $dir/findings/$t"
      failed=1
    fi
  done
  return $failed
}
