#!/usr/bin/env bash
# Checks the man pages made at build time against the programs they describe:
#   - every option that px80flash-cli's --help or any of its commands' --help names, and every
#     option of m16c-bootsim --help, is in the program's page;
#   - every command that px80flash-cli --help lists has its subsection;
#   - the window's page says where the settings live;
#   - man renders each page without a warning.
#
#   check_man_pages.sh MAN_DIR PX80FLASH_CLI M16C_BOOTSIM
set -uo pipefail
man_dir=$1 cli=$2 sim=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A page as text: the markup's escapes undone, font changes dropped.
page_text() { zcat "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[&%]//g' -e 's/\\e/\\/g'; }

# The options a help text names: -x or --word, not a hyphen inside a word or a number.
options_in() { grep -oE '(^|[^A-Za-z0-9-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u; }

check_options() { # PAGE_TEXT_FILE WHAT HELP_TEXT
    local text=$1 what=$2 help=$3 option
    [ -n "$help" ] || fail "$what printed no help"
    while read -r option; do
        [ -n "$option" ] || continue
        grep -qE -- "(^|[^A-Za-z0-9-])$option([^A-Za-z0-9-]|\$)" "$text" ||
            fail "$what names $option, its man page does not"
    done < <(options_in <<<"$help")
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

page_text "$man_dir/px80flash-cli.1.gz" >"$work/cli.txt"
help=$("$cli" --help) || fail "px80flash-cli --help failed"
check_options "$work/cli.txt" "px80flash-cli --help" "$help"
commands=$(awk '/^Commands:[ \t]*$/ { on = 1; next }
                on && (/^[^ \t]/ || /^[ \t]*$/) { on = 0 }
                on && !seen[$1]++ { print $1 }' <<<"$help")
[ -n "$commands" ] || fail "px80flash-cli --help lists no commands"
for command in $commands; do
    grep -qxF ".SS \"$command\"" "$work/cli.txt" || fail "no subsection for the command $command"
    command_help=$("$cli" "$command" --help) || fail "px80flash-cli $command --help failed"
    check_options "$work/cli.txt" "px80flash-cli $command --help" "$command_help"
done

page_text "$man_dir/m16c-bootsim.1.gz" >"$work/sim.txt"
help=$("$sim" --help) || fail "m16c-bootsim --help failed"
check_options "$work/sim.txt" "m16c-bootsim --help" "$help"

page_text "$man_dir/px80flash.1.gz" >"$work/window.txt"
# shellcheck disable=SC2088 # the page shows the tilde itself
for phrase in "px80flash.ini" "XDG_CONFIG_HOME/px80flash/px80flash.ini" "~/.config/px80flash/px80flash.ini"; do
    grep -qF -- "$phrase" "$work/window.txt" || fail "the window's page does not say $phrase"
done

if command -v man >/dev/null; then
    for page in "$man_dir"/*.1.gz; do
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about $(basename "$page"):"$'\n'"$warnings"
    done
else
    echo "man not installed: the pages' markup is not checked"
fi

if ((failures)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "man pages: every option and command documented"
