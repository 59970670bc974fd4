# Turns a program's --help text into man page markup.
#
#   awk -v prog=NAME -v part=top|command [-v command=CMD -v common=TOP.txt] -f help2roff.awk HELP.txt
#
# part=top writes the SYNOPSIS and DESCRIPTION sections; part=command writes one command's
# subsection (its usage lines, then its text), leaving out the paragraphs of running text that
# the program's own --help (the file common) already has, such as the exit codes. The help text is read as it is laid out:
#   - "Usage:" and the indented lines below it that start with the program's name: usage lines;
#   - an unindented line ending in ":" (for example "Options:"): a heading;
#   - a run of indented lines: a two-column list (an option or command, then its text, with
#     continuation lines indented to the text's column), or, without a second column, a literal
#     block;
#   - any other line: running text, paragraphs separated by blank lines.

function escape(s,    out, i, c) {
    out = ""
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\")
            out = out "\\e"
        else if (c == "-")
            out = out "\\-"
        else
            out = out c
    }
    return out
}

# A line of text may not start with a control character.
function textline(s) {
    if (s ~ /^[.']/)
        s = "\\&" s
    return s
}

function trim(s) {
    sub(/^[ \t]+/, "", s)
    sub(/[ \t]+$/, "", s)
    return s
}

# One word of a usage line or a list item: options and command names in bold, placeholders
# (words that start with a capital) in italics, brackets and separators in roman.
function word(w, bold,    lead, tail, core) {
    lead = w
    sub(/[^[(|].*$/, "", lead)
    core = substr(w, length(lead) + 1)
    tail = core
    if (match(core, /[])|,.]+$/) && core !~ /^\.\.\.$/) {
        tail = substr(core, RSTART)
        core = substr(core, 1, RSTART - 1)
    } else {
        tail = ""
    }
    if (core == "")
        return escape(w)
    if (core ~ /^-/ || bold)
        core = "\\fB" escape(core) "\\fR"
    else if (core ~ /^[A-Z]/)
        core = "\\fI" escape(core) "\\fR"
    else
        core = escape(core)
    return escape(lead) core escape(tail)
}

# A usage line or a list item's first column; Bold words: how many leading words are names.
function words(s, boldcount,    n, w, i, out) {
    n = split(trim(s), w, / +/)
    out = ""
    for (i = 1; i <= n; i++)
        out = out (i > 1 ? " " : "") word(w[i], i <= boldcount)
    return out
}

function paragraph() {
    if (emitted)
        print ".PP"
}

function heading(s) {
    sub(/:$/, "", s)
    if (part == "top") {
        print ".SS \"" escape(s) "\""
    } else {
        paragraph()
        print "\\fB" escape(s) ":\\fR"
    }
    emitted = 1
    inlist = 0
}

# The column where the second column starts on line s, or 0: the first character after a gap
# of two or more spaces that follows the first column's text.
function gapcolumn(s,    ind, rest) {
    match(s, /^ */)
    ind = RLENGTH
    rest = substr(s, ind + 1)
    if (match(rest, /[^ ]  +[^ ]/))
        return ind + RSTART + RLENGTH - 1
    return 0
}

# Writes the run of indented lines block[1..nblock].
function flushblock(    i, c, count, best, col, ind, line, tagtext, text, haveitem) {
    if (nblock == 0)
        return
    delete count
    best = 0
    for (i = 1; i <= nblock; i++) {
        c = gapcolumn(block[i])
        if (c > 0) {
            count[c]++
            if (best == 0 || count[c] > count[best] || (count[c] == count[best] && c < best))
                best = c
        }
    }
    if (best == 0) {
        paragraph()
        print ".RS 4"
        print ".nf"
        for (i = 1; i <= nblock; i++)
            print textline(escape(trim(block[i])))
        print ".fi"
        print ".RE"
        emitted = 1
        inlist = 0
        nblock = 0
        return
    }
    col = best
    haveitem = 0
    for (i = 1; i <= nblock; i++) {
        line = block[i]
        match(line, /^ */)
        ind = RLENGTH
        if (haveitem && ind + 1 >= col) {
            print textline(escape(trim(line)))
            continue
        }
        # The block's column, else this line's own gap (a line set one column off).
        c = col
        if (!(length(line) >= c && substr(line, c - 1, 1) == " " && substr(line, c, 1) != " "))
            c = gapcolumn(line)
        if (c > 0) {
            tagtext = substr(line, 1, c - 1)
            text = trim(substr(line, c))
        } else {
            tagtext = line
            text = ""
        }
        print ".TP"
        print textline(words(tagtext, inlist_names ? 1 : 0))
        if (text != "")
            print textline(escape(text))
        haveitem = 1
    }
    emitted = 1
    inlist = 1
    nblock = 0
}

# Writes the paragraph of running text prose[1..nprose], unless every line of it is one of the
# program's own help.
function flushprose(    i, known) {
    if (nprose == 0)
        return
    known = (part == "command" && common != "")
    for (i = 1; i <= nprose && known; i++)
        if (!(prose[i] in commonline))
            known = 0
    if (!known) {
        if (prosebreak)
            paragraph()
        for (i = 1; i <= nprose; i++)
            print textline(escape(prose[i]))
        emitted = 1
        inlist = 0
    }
    nprose = 0
}

# Writes the usage lines; what follows is the text.
function startbody(    i) {
    state = "body"
    if (part == "top") {
        print ".SH SYNOPSIS"
    } else {
        print ".SS \"" escape(command) "\""
    }
    if (nusage == 0)
        usage[++nusage] = prog (part == "top" ? "" : " " command)
    print ".nf"
    for (i = 1; i <= nusage; i++)
        print textline(words(usage[i], part == "top" ? 1 : 2))
    print ".fi"
    if (part == "top")
        print ".SH DESCRIPTION"
    else
        emitted = 1
}

BEGIN {
    state = "start"
    nusage = 0
    nblock = 0
    emitted = 0
    inlist = 0
    inlist_names = 0
    pending = 0
    nprose = 0
    if (part == "command" && common != "") {
        while ((getline line < common) > 0) {
            sub(/\r$/, "", line)
            if (line !~ /^[ \t]*$/)
                commonline[line] = 1
        }
        close(common)
    }
}

{
    sub(/\r$/, "")
}

state == "start" && /^Usage:/ {
    line = $0
    sub(/^Usage: */, "", line)
    usage[++nusage] = line
    state = "usage"
    next
}

state == "usage" && $0 ~ ("^[ \t]+" prog "([ \t]|$)") {
    usage[++nusage] = trim($0)
    next
}

state != "body" {
    startbody()
}

/^[ \t]*$/ {
    flushblock()
    flushprose()
    pending = 1
    next
}

/^[ \t]/ {
    flushprose()
    block[++nblock] = $0
    next
}

/^[A-Za-z][^:]*:$/ {
    flushblock()
    flushprose()
    heading($0)
    # Items under "Commands:" start with a command's name.
    inlist_names = ($0 ~ /^Commands:$/)
    pending = 0
    next
}

{
    flushblock()
    if (nprose == 0)
        prosebreak = (pending || inlist)
    prose[++nprose] = $0
    pending = 0
}

END {
    if (state != "body")
        startbody()
    flushblock()
    flushprose()
}
