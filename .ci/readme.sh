# Sourced by the CI scripts: the commands the README and the contributor's
# guide give a reader, read from the Markdown files themselves so that the
# files and CI cannot drift apart.  Each block that CI runs or checks is
# named by a comment on the line before it, which Markdown does not show:
#
#   <!-- ci: quick-start-tests -->
#
#       the indented code block
#
# so moving or adding prose around it never changes what runs.
#
#   doc_block NAME       prints the indented code block named NAME, from
#                        whichever of README.md, CONTRIBUTING.md and
#                        bench/README.md holds it, without its indentation
#                        (a block inside a list item carries the item's,
#                        the same as its name's comment)
#   run_doc_block NAME   runs it here, in bash, in the project's folder; CI
#                        runs as root, so sudo runs the command it is given
#   code_block FILE PATTERN HEADING N
#                        prints the Nth block indented by four spaces below
#                        the line HEADING of FILE, up to the next line that
#                        matches the awk PATTERN (another heading); CR LF or
#                        LF: for README.txt, which holds no such comments

ci_docs_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

doc_block() {
    local block file count=0
    for file in README.md CONTRIBUTING.md bench/README.md; do
        [ -f "$ci_docs_dir/$file" ] || continue
        count=$((count + $(grep -c -F -x -e "<!-- ci: $1 -->" -e "  <!-- ci: $1 -->" "$ci_docs_dir/$file" || true)))
        block=$(awk -v marker="<!-- ci: $1 -->" '
            !found { line = $0; sub(/^ +/, "", line)
                     if (line == marker) { found = 1; indent = length($0) - length(line) + 4 }
                     next }
            /^[ \t]*$/ { if (started) blank = blank "\n"; next }
            { lead = match($0, /[^ ]/) - 1
              if (lead < indent) exit
              if (started) printf "%s", blank
              blank = ""; started = 1
              print substr($0, indent + 1) }' "$ci_docs_dir/$file") || return 1
        [ -n "$block" ] && break
    done
    if [ "$count" != 1 ] || [ -z "$block" ]; then
        echo "the docs hold $count blocks named '$1' (one with a code block after it wanted)" >&2
        return 1
    fi
    printf '%s\n' "$block"
}

run_doc_block() {
    local command
    command=$(doc_block "$1") || return 1
    echo "the docs' block $1:"
    printf '%s\n' "$command"
    (
        sudo() { "$@"; }
        cd "$ci_docs_dir" && eval "$command"
    )
}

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
