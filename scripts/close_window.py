#!/usr/bin/python3
"""Waits for a top-level window with the given title on $DISPLAY, then asks it to close as a
window manager's close button does (WM_DELETE_WINDOW), so that the program ends the way an
operator ends it.

    close_window.py TITLE [--wait SECONDS] [--stay SECONDS]

--wait: how long the window may take to appear (default 30 s); --stay: how long it must then
stay up before it is asked to close (default 2 s). Exit 0 once the request is sent; 1 when the
window never appeared or went away before the request.
"""

import argparse
import sys
import time

from Xlib import X, Xatom, display, error, protocol


def window_title(disp, window):
    try:
        name = window.get_full_property(disp.intern_atom("_NET_WM_NAME"),
                                        disp.intern_atom("UTF8_STRING"))
        if name and name.value:
            value = name.value
            return value.decode("utf-8", "replace") if isinstance(value, bytes) else value
        name = window.get_full_property(Xatom.WM_NAME, X.AnyPropertyType)
        if name and name.value:
            value = name.value
            return value.decode("latin-1") if isinstance(value, bytes) else value
    except error.XError:
        pass
    return None


def find_windows(disp, window, title, found):
    try:
        children = window.query_tree().children
    except error.XError:
        return
    for child in children:
        if window_title(disp, child) == title:
            found.append(child)
        find_windows(disp, child, title, found)


def viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except error.XError:
        return False


def shown_windows(disp, title):
    found = []
    find_windows(disp, disp.screen().root, title, found)
    return [w for w in found if viewable(w)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("title")
    parser.add_argument("--wait", type=float, default=30.0)
    parser.add_argument("--stay", type=float, default=2.0)
    args = parser.parse_args()

    disp = display.Display()
    deadline = time.monotonic() + args.wait
    windows = shown_windows(disp, args.title)
    while not windows and time.monotonic() < deadline:
        time.sleep(0.2)
        windows = shown_windows(disp, args.title)
    if not windows:
        print(f"close_window.py: no window titled '{args.title}' appeared", file=sys.stderr)
        return 1
    print(f"close_window.py: window '{args.title}' is up", file=sys.stderr)

    time.sleep(args.stay)
    windows = shown_windows(disp, args.title)
    if not windows:
        print(f"close_window.py: window '{args.title}' went away by itself", file=sys.stderr)
        return 1

    protocols = disp.intern_atom("WM_PROTOCOLS")
    delete = disp.intern_atom("WM_DELETE_WINDOW")
    for window in windows:
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
    # A round trip, not a flush: the server has then handled the request. A flush alone, with
    # the connection closed at once, now and then lost the request on a busy machine (Xvfb).
    disp.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
