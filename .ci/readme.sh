# Sourced by the CI scripts: the commands the README gives a reader, read
# from README.md itself so that the two cannot drift apart.
#
#   readme_command SECTION N      prints the Nth indented code block under
#                                 the heading "## SECTION"
#   run_readme_command SECTION N  runs it here, in bash, in the project's
#                                 folder; CI runs as root, so sudo runs the
#                                 command it is given

readme_command() {
    local block
    block=$(awk -v heading="## $1" -v want="$2" '
        /^## / { inside = ($0 == heading); in_block = 0; next }
        !inside { next }
        /^    / { if (!in_block) { n++; in_block = 1 } if (n == want) print substr($0, 5); next }
        { in_block = 0 }' "$(dirname "${BASH_SOURCE[0]}")/../README.md")
    if [ -z "$block" ]; then
        echo "README.md has no code block $2 under '## $1'" >&2
        return 1
    fi
    printf '%s\n' "$block"
}

run_readme_command() {
    local command
    command=$(readme_command "$1" "$2") || return 1
    echo "README, $1, command $2:"
    printf '%s\n' "$command"
    (
        sudo() { "$@"; }
        cd "$(dirname "${BASH_SOURCE[0]}")/.." && eval "$command"
    )
}
