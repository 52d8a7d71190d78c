"""Takes the README's picture of the page: a disk with a few tapes on it, open in headless
Chromium at a desktop width, its loading screen selected, as a PNG.

    /usr/bin/python3 tests/web/screenshot.py --build build --page build/web/diskimg-web.html \\
        doc/diskimg-web.png
"""

import argparse
import os
import shutil
import sys
import tempfile

import devtools
import sessions

# The disk of the picture: the demo's files, a BASIC program and a code block.
DISK = [("-c",), ("-w", "demo.tap"), ("-w", "basic.tap"), ("-w", "code.tap"), ("-r1", "4")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the native build folder")
    parser.add_argument("--page", required=True, help="the built page, diskimg-web.html")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("output", help="the PNG to write")
    args = parser.parse_args()
    browser_path = devtools.find_browser()
    if browser_path is None:
        sys.exit("chromium is not on PATH (nor named by DISKIMG_CHROMIUM)")
    root = tempfile.mkdtemp(prefix="diskimg-web.screenshot.")
    try:
        work = sessions.Work(root, os.path.abspath(args.build))
        for command in DISK:
            work.copy(*sessions.native_argv(command, tapes=work.tape))
        disk = work.path("inputs", "games.img")
        shutil.copy(work.disk, disk)
        with devtools.Browser(browser_path, width=args.width, height=800) as browser:
            browser.open("file://" + os.path.abspath(args.page))
            browser.choose_files("Open disk image", [disk])
            if browser.text('[role="alert"]'):
                sys.exit("the page refused the disk: " + browser.text('[role="alert"]'))
            # The demo's loading screen selected: the preview shows its picture.
            sessions.click_row(browser, 1)
            browser.screenshot(args.output)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"wrote {args.output}")


if __name__ == "__main__":
    main()
