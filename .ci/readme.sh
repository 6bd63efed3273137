# Sourced by the CI scripts: the commands the README and the contributor's
# guide give a reader, read from README.md and CONTRIBUTING.md themselves
# so that the files and CI cannot drift apart.
#
#   readme_command SECTION N      prints the Nth indented code block under
#                                 the heading "## SECTION" of README.md
#                                 (its "###" subsections included)
#   guide_command SECTION N       prints the Nth indented code block under
#                                 the heading SECTION ("## SECTION" or
#                                 "### SECTION") of CONTRIBUTING.md, up to
#                                 the next heading of either level
#   run_readme_command SECTION N  runs it here, in bash, in the project's
#   run_guide_command SECTION N   folder; CI runs as root, so sudo runs the
#                                 command it is given
#   code_block FILE PATTERN HEADING N
#                                 prints the Nth block indented by four
#                                 spaces below the line HEADING of FILE, up
#                                 to the next line that matches the awk
#                                 PATTERN (another heading); CR LF or LF

code_block() {
    local block
    block=$(awk -v pattern="$2" -v heading="$3" -v want="$4" '
        { sub(/\r$/, "") }
        $0 ~ pattern { inside = ($0 == heading); in_block = 0; next }
        !inside { next }
        /^    / { if (!in_block) { n++; in_block = 1 } if (n == want) print substr($0, 5); next }
        { in_block = 0 }' "$1")
    if [ -z "$block" ]; then
        echo "$1 has no code block $4 under '$3'" >&2
        return 1
    fi
    printf '%s\n' "$block"
}

readme_command() {
    code_block "$(dirname "${BASH_SOURCE[0]}")/../README.md" '^## ' "## $1" "$2"
}

guide_command() {
    local guide heading
    guide="$(dirname "${BASH_SOURCE[0]}")/../CONTRIBUTING.md"
    heading=$(grep -m 1 -x -e "## $1" -e "### $1" "$guide") || heading="## $1"
    code_block "$guide" '^###? ' "$heading" "$2"
}

run_command_of() {
    local command
    command=$("$1" "$3" "$4") || return 1
    echo "$2, $3, command $4:"
    printf '%s\n' "$command"
    (
        sudo() { "$@"; }
        cd "$(dirname "${BASH_SOURCE[0]}")/.." && eval "$command"
    )
}

run_readme_command() { run_command_of readme_command README "$@"; }
run_guide_command() { run_command_of guide_command CONTRIBUTING.md "$@"; }
