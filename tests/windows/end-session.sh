# Sourced by tests/windows/run.sh: the end of the console or of the user's session during
# --range downloads. Windows raises the console's close, log-off and shutdown events in the
# program (px80-raise-end-session does so as Windows does), or sends the log-off to its windows;
# it then ends the process once the handler has returned, or after 5 s. Each aborted download
# must have its record by then, "aborted", and its backup kept.

# end_session_case MODE COMMAND: COMMAND is flash, gang or station.
end_session_case() {
    local mode=$1 command=$2
    local name="$command, then the console's $mode"
    [ "$mode" != window-logoff ] || name="$command, then the log-off sent to its windows"
    begin
    local dir="$W/end-$command"
    rm -rf "$dir" && mkdir -p "$dir/backups"
    local ports=() expected=1
    case $command in
    gang)
        start_sim "$dir/panel2" --count 2 --link-prefix "$dir/panel" --image "$W/expected.hex" \
            --pace --busy-scale 20 || return 1
        ports=(--port "$(winpath "$dir/panel1")" --port "$(winpath "$dir/panel2")")
        expected=2
        ;;
    *)
        start_sim "$dir/panel" --link "$dir/panel" --image "$W/expected.hex" --pace \
            --busy-scale 20 || return 1
        ports=(--port "$(winpath "$dir/panel")")
        ;;
    esac
    local verb=$command
    [ "$command" != gang ] || verb=flash
    wine "$EXE" "$verb" "${ports[@]}" --range FE000-FE0FF --id A3-5C-19-77-0D-00-6B \
        --record "$(winpath "$dir/records.jsonl")" --backup-dir "$(winpath "$dir/backups")" \
        "$(winpath "$W/page.hex")" >"$dir/out.txt" 2>&1 &
    local pid=$!
    local json raised code
    json=$(wait_for "$dir/backups/*.json")
    raised=$(timeout 60 wine "$W/bin/px80-raise-end-session.exe" "$mode" "$(basename "$EXE")" 2>&1 |
        tr -d '\r')
    code=$?
    # Raised or not, the program must end now; a hang is killed.
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    {
        kill -9 "$pid"
        wait "$pid"
    } 2>/dev/null
    stop_sim
    local records aborted
    records=$(grep -c . "$dir/records.jsonl" 2>/dev/null)
    aborted=$(grep -c '"result":"aborted"' "$dir/records.jsonl" 2>/dev/null)
    local details
    details=$(printf '%s\n--- the program:\n%s' "$raised" "$(tr -d '\r' <"$dir/out.txt")")
    if [ -z "$json" ]; then
        fail "$name: no backup was written" "$details"
    elif [ "$code" -ne 0 ]; then
        fail "$name: the event was not delivered" "$details"
    elif [ "${records:-0}" -ne "$expected" ] || [ "${aborted:-0}" -ne "$expected" ]; then
        fail "$name: ${records:-0} records, ${aborted:-0} aborted, of $expected downloads" "$details"
    elif [ ! -e "$json" ]; then
        fail "$name: the backup is gone" "$details"
    else
        pass "$name: aborted, recorded, backup kept ($raised)"
    fi
}

end_session_cases() {
    end_session_case close station
    end_session_case window-logoff flash
    end_session_case shutdown gang
}
