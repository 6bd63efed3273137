# Sourced by the CI scripts: the commands the README and the contributor's
# guide give a reader, read from README.md and CONTRIBUTING.md themselves
# so that the files and CI cannot drift apart.
#
#   readme_command SECTION N      prints the Nth indented code block under
#                                 the heading "## SECTION" of README.md
#   guide_command SECTION N       the same in CONTRIBUTING.md
#   run_readme_command SECTION N  runs it here, in bash, in the project's
#   run_guide_command SECTION N   folder; CI runs as root, so sudo runs the
#                                 command it is given
#
# A section runs to the next heading of two or more "#"s.

doc_command() {
    local file block
    file="$(dirname "${BASH_SOURCE[0]}")/../$1"
    block=$(awk -v heading="$2" -v want="$3" '
        /^##+ / { title = $0; sub(/^#+ /, "", title); inside = (title == heading); in_block = 0; next }
        !inside { next }
        /^    / { if (!in_block) { n++; in_block = 1 } if (n == want) print substr($0, 5); next }
        { in_block = 0 }' "$file")
    if [ -z "$block" ]; then
        echo "$1 has no code block $3 under '## $2'" >&2
        return 1
    fi
    printf '%s\n' "$block"
}

readme_command() { doc_command README.md "$@"; }
guide_command() { doc_command CONTRIBUTING.md "$@"; }

run_doc_command() {
    local command
    command=$(doc_command "$@") || return 1
    echo "$1, $2, command $3:"
    printf '%s\n' "$command"
    (
        sudo() { "$@"; }
        cd "$(dirname "${BASH_SOURCE[0]}")/.." && eval "$command"
    )
}

run_readme_command() { run_doc_command README.md "$@"; }
run_guide_command() { run_doc_command CONTRIBUTING.md "$@"; }
