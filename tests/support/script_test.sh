# The common start of the shell tests, sourced once `build` is set:
#   need_programs PATH...  skips the test (status 77) unless each program
#                          is built under $build
#   need_parallel          skips it unless GNU Parallel is installed
#   check WHAT COMMAND...  runs COMMAND, prints "ok: WHAT" or "FAILED: WHAT"
#                          and counts the failures in $failures; its status
#                          is COMMAND's, so `check ... || cat log` shows why
# $tmp is a fresh folder, removed when the test ends.
need_programs() {
    local p
    for p in "$@"; do
        if [ ! -x "$build/$p" ]; then
            echo "SKIP: $build/$p is not built"
            exit 77
        fi
    done
}
need_parallel() {
    if ! command -v parallel > /dev/null; then
        echo "SKIP: GNU Parallel is not installed (tools/deps.sh)"
        exit 77
    fi
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; return 0; fi
    echo "FAILED: $what"
    failures=$((failures + 1))
    return 1
}
