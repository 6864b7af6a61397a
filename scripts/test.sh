#!/usr/bin/env bash
# Builds everything and runs the whole test suite, then the suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency tests under
# ThreadSanitizer. Exits non-zero on any failure.
# LV_QUICK=1 skips the sanitizer builds (for a fast local round).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# configure_build_test DIR CTEST_ARGS TARGETS CMAKE_ARGS...: TARGETS "" builds everything.
configure_build_test() {
    local dir=$1; shift
    local ctest_args=$1; shift
    local targets=$1; shift
    cmake -S . -B "$dir" -G Ninja -DBUILD_TESTING=ON "$@" >/dev/null
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
    # shellcheck disable=SC2086
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 900 $ctest_args
}

echo "== Build and test"
configure_build_test build "" "" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Root ignores file permissions, so the tests of unreadable and unremovable
# files skip as root; run those suites once more as an unprivileged user.
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v runuser >/dev/null; then
    echo "== Permission tests as an unprivileged user"
    for suite in test_support test_project test_install; do
        if runuser -u nobody -- test -x "build/tests/$suite"; then
            runuser -u nobody -- env TMPDIR=/tmp QT_QPA_PLATFORM=offscreen "build/tests/$suite" --gtest_brief=1
        else
            echo "skipped: nobody cannot reach $PWD/build/tests/$suite"
        fi
    done
fi

echo "== Debian package: build, lintian, appstreamcli, unpacked program"
LV_JOBS=$jobs scripts/package.sh --check

if [ "${LV_QUICK:-0}" = 1 ]; then
    exit 0
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The benchmarks are built (and kept building) by the first round only; the
# GNOME Shell and KWin sessions run in the first round only.
configure_build_test build-asan "-LE desktop_session" "" -DCMAKE_BUILD_TYPE=Debug -DLV_SANITIZE=address,undefined -DLV_BENCHMARKS=OFF

echo "== ThreadSanitizer (concurrency tests)"
# Children are forked from a threaded launcher and only set up their signals
# and session before exec, which ThreadSanitizer would otherwise refuse.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tools/sanitizers/tsan.supp"
# GCC 12's runtime still aborts now and then on an internal CHECK while it
# describes a report in Qt's own code; a test that passes on its second try
# had no report of ours.
# Only the two test programs that hold the concurrency tests are built.
configure_build_test build-tsan "-L concurrency --repeat until-pass:2" "test_support test_runner" \
    -DCMAKE_BUILD_TYPE=Debug -DLV_SANITIZE=thread -DLV_BENCHMARKS=OFF
