#!/usr/bin/env bash
# ./build.sh demo            install what is missing, configure, build and run the examples
# ./build.sh test [--sanitize[=address;undefined|thread]]
#                            the same set-up, then the whole test suite through CTest
# ./build.sh build           configure and build only
# ./build.sh clang [--sanitize[=...]]
#                            the test command with Debian's clang, in build-clang/ (the whole tree and
#                            its test suite); scripts/check-clang is the quick check of CI
# INFERIUM_JOBS=N sets the number of parallel build and test jobs (all processors by default).
set -euo pipefail
root=$(cd "$(dirname "$(readlink -f "$0")")" && pwd)
cd "$root"
cmd=${1:-demo}
shift || true
sanitize=""
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize="address;undefined" ;;
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

"$root/scripts/install-deps"

build_dir="$root/build"
compilers=()
if [ "$cmd" = clang ]; then
  build_dir="$root/build-clang"
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
if [ -n "$sanitize" ]; then build_dir="$build_dir-$(echo "$sanitize" | tr ';' '-')"; fi
jobs=${INFERIUM_JOBS:-$(nproc)}

# Relative paths in the compiler cache let a fresh clone elsewhere reuse the last build's objects.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" \
  "-DINFERIUM_SANITIZE=$sanitize" >/dev/null
cmake --build "$build_dir" -j "$jobs"

case "$cmd" in
  build) ;;
  test | clang)
    if [ "$sanitize" = "thread" ]; then
      # The longest history a thread keeps: with the suite's tests side by side, an earlier access
      # of an uninstrumented library (oneDNN, OpenMP) fell out of a shorter one, and its report,
      # with no stack left to match the suppressions, failed the run.
      export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=$root/scripts/tsan.supp"
    fi
    ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600
    ;;
  demo)
    "$root/scripts/run-examples" "$build_dir"
    ;;
  *) echo "unknown command: $cmd (demo, test, build or clang)" >&2; exit 2 ;;
esac
