#!/usr/bin/env python3
"""The whole X11 desktop suite: the paths of check_desktop_xcb.py, the desktop
manners of desktop_manners_xcb.py and the keyboard and screen-reader paths of
desktop_a11y_xcb.py, on one X server.

Usage: desktop_suite_xcb.py PROGRAM REPOSITORY
"""
import sys

import check_desktop_xcb
import desktop_a11y_xcb
import desktop_kit
import desktop_manners_xcb

if __name__ == "__main__":
    sys.exit(desktop_kit.main(sys.argv, lambda suite: check_desktop_xcb.paths(suite) + desktop_manners_xcb.paths(suite)
                              + desktop_a11y_xcb.paths(suite)))
