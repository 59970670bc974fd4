#!/bin/sh
# Runs one window test with a configuration and a state folder of its own, removed afterwards:
# Qt's file dialog keeps its history in the user's configuration folder, and downloads write to
# the records database in the state folder, which a test must not touch.
dir=$(mktemp -d "${TMPDIR:-/tmp}/px80-app-test.XXXXXX") || exit 1
XDG_CONFIG_HOME=$dir/config XDG_STATE_HOME=$dir/state "$@"
status=$?
rm -rf "$dir"
exit $status
