#!/usr/bin/env bash
# ./build.sh demo            install what is missing, configure, build and run the examples
# ./build.sh test [--sanitize[=address;undefined|thread]]
#                            the same set-up, then the whole test suite through CTest
# ./build.sh build           configure and build only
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
if [ -n "$sanitize" ]; then build_dir="$root/build-$(echo "$sanitize" | tr ';' '-')"; fi
jobs=$(nproc)

# Relative paths in the compiler cache let a fresh clone elsewhere reuse the last build's objects.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DINFERIUM_SANITIZE=$sanitize" >/dev/null
cmake --build "$build_dir" -j "$jobs"

case "$cmd" in
  build) ;;
  test)
    if [ "$sanitize" = "thread" ]; then
      export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"
    fi
    ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600
    ;;
  demo)
    "$root/scripts/run-examples" "$build_dir"
    ;;
  *) echo "unknown command: $cmd (demo, test or build)" >&2; exit 2 ;;
esac
