#!/bin/sh
# Writes a program's man page from its --help text, at build time, so that the page says what
# the program says.
#
#   make-manpage.sh [--commands] [--extra FILE] PROGRAM NAME VERSION DATE SUMMARY SEE_ALSO OUTPUT
#
# --commands: the program has commands, listed under "Commands:" in its --help, each with a
# --help of its own; every one of them becomes a subsection of COMMANDS. --extra: man page
# markup appended after the generated sections (for example a FILES section). SEE_ALSO: names
# of other pages of section 1, separated by blanks.
set -eu

commands=0
extra=""
while [ $# -gt 0 ]; do
    case "$1" in
    --commands) commands=1; shift ;;
    --extra) extra=$2; shift 2 ;;
    *) break ;;
    esac
done
if [ $# -ne 7 ]; then
    echo "usage: make-manpage.sh [--commands] [--extra FILE] PROGRAM NAME VERSION DATE SUMMARY SEE_ALSO OUTPUT" >&2
    exit 2
fi
program=$1 name=$2 version=$3 date=$4 summary=$5 see_also=$6 output=$7
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

help_of() {
    if ! "$program" "$@" --help >"$work/help.txt" 2>"$work/help.err"; then
        echo "make-manpage.sh: '$name $* --help' failed:" >&2
        cat "$work/help.err" >&2
        exit 1
    fi
    if [ ! -s "$work/help.txt" ]; then
        echo "make-manpage.sh: '$name $* --help' printed nothing" >&2
        exit 1
    fi
}

roff() { printf '%s' "$1" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g'; }

{
    printf '.\\" Generated from the output of "%s --help" when the program was built.\n' "$name"
    printf '.TH "%s" 1 "%s" "px80flash %s" "User Commands"\n' \
        "$(roff "$name" | tr '[:lower:]' '[:upper:]')" "$date" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$(roff "$name")" "$(roff "$summary")"

    help_of
    cp "$work/help.txt" "$work/top.txt"
    awk -v prog="$name" -v part=top -f "$here/help2roff.awk" "$work/top.txt"

    if [ "$commands" = 1 ]; then
        # The commands listed under "Commands:", each once, in their order.
        awk '/^Commands:[ \t]*$/ { on = 1; next }
             on && (/^[^ \t]/ || /^[ \t]*$/) { on = 0 }
             on && !seen[$1]++ { print $1 }' "$work/top.txt" >"$work/commands"
        if [ ! -s "$work/commands" ]; then
            echo "make-manpage.sh: '$name --help' lists no commands under \"Commands:\"" >&2
            exit 1
        fi
        printf '.SH COMMANDS\n'
        while read -r command; do
            help_of "$command"
            awk -v prog="$name" -v part=command -v command="$command" -v common="$work/top.txt" \
                -f "$here/help2roff.awk" "$work/help.txt"
        done <"$work/commands"
    fi

    if [ -n "$extra" ]; then
        cat "$extra"
    fi

    if [ -n "$see_also" ]; then
        printf '.SH "SEE ALSO"\n'
        set -- $see_also
        while [ $# -gt 0 ]; do
            printf '.BR %s (1)%s\n' "$(roff "$1")" "$([ $# -gt 1 ] && echo ,)"
            shift
        done
    fi
} >"$work/page"
mv "$work/page" "$output"
