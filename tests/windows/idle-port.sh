# Sourced by tests/windows/run.sh: an open port that waits for a panel sleeps in the system.
# A station slot with no panel answering only probes about once a second; a line that polls its
# driver in between wakes the program about a thousand times a second (under Wine each wake is
# a round trip to its server too). The shipped program, at its own pace of probes.

# Wake-ups a second (context switches of all its threads) above which the program polls.
IDLE_WAKEUPS_LIMIT=300

wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }

idle_port_cases() {
    begin
    local dir="$W/idle"
    rm -rf "$dir" && mkdir -p "$dir"
    start_sim "$dir/panel" --link "$dir/panel" --silent || return 1
    wine "$W/bin/px80flash-cli.exe" station --range FE000-FE0FF --port "$(winpath "$dir/panel")" \
        "$(winpath "$W/page.hex")" >"$dir/out.txt" 2>&1 &
    local pid=$! first last seconds=5
    sleep 3
    first=$(wakeups "$pid")
    sleep "$seconds"
    last=$(wakeups "$pid")
    kill -INT "$pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    {
        kill -9 "$pid"
        wait "$pid"
    } 2>/dev/null
    stop_sim
    local rate=$(((last - first) / seconds))
    if [ "$first" -eq 0 ]; then
        fail "an idle station slot: the program did not run" "$(tr -d '\r' <"$dir/out.txt")"
    elif [ "$rate" -ge "$IDLE_WAKEUPS_LIMIT" ]; then
        fail "an idle station slot wakes the program $rate times a second (polls)" \
            "$(tr -d '\r' <"$dir/out.txt")"
    else
        pass "an idle station slot sleeps ($rate wake-ups a second)"
    fi
}
