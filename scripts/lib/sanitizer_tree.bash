# Shared by scripts/test --sanitize and scripts/fuzz: the one clang build with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage in build-asan/. It serves the sanitizer tests and the
# libFuzzer targets. Source it from the repository's root.
sanitizer_tree=build-asan

configure_sanitizer_tree() {
  # CMake cannot change the compiler of a configured tree: one made by g++ before starts over.
  if [ -f "$sanitizer_tree/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:.*clang++' "$sanitizer_tree/CMakeCache.txt"; then
    echo "sanitizer tree: $sanitizer_tree/ was configured for another compiler; configuring it again for clang"
    rm -rf "$sanitizer_tree/CMakeCache.txt" "$sanitizer_tree/CMakeFiles"
  fi
  cmake -S . -B "$sanitizer_tree" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DLUMI_SANITIZE=ON -DLUMI_BENCH=OFF \
    >/dev/null
}

# Leaks are reported, and the first fault of either sanitizer ends the program with its stack. A caller's
# own settings win; tests that load the OpenGL driver turn leak reports off (tests/CMakeLists.txt).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
