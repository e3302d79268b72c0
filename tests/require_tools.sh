# Sourced by the check scripts: require_tools TOOL... exits 77 (CTest's skip) naming the first
# tool that is missing, or fails with its name when CI is set; it returns when all are there.
require_tools() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        [ -n "${CI:-}" ] && { echo "$tool is missing" >&2; exit 1; }
        echo "skipped: $tool is missing"
        exit 77
    done
}
