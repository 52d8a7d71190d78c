"""The page's user sessions in headless Chromium, each checked against the native programs.

Each row of SESSIONS is one session: the disk it starts from (built with the native
diskimg-copy), how the page gets that disk, what the user does on the page, and the
native commands that do the same on the command line. The page must end where the
command line ends: the same catalog and free tracks, the same image byte for byte, the
same downloads, the command line's refusal in its alert and nothing changed.

    python3 sessions.py --build BUILD --page PAGE NAME   runs one session (status 0, 1, or
                                                         77 when it cannot run here)
    python3 sessions.py --list                           names the sessions
"""

import argparse
import contextlib
import functools
import http.server
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from dataclasses import dataclass, field

SKIP_STATUS = 77
IMAGE_SIZE = 737280


class Skip(Exception):
    """The session cannot run on this machine (a program it needs is missing)."""


class Failure(Exception):
    """The page did not do what the command line does."""


# ---------------------------------------------------------------------------------------
# The native programs, and the inputs the sessions give to both sides.

BASIC_SOURCE = '10 REM made for the page\n20 PRINT "Hello"\n30 GO TO 20\n'
CODE_SOURCE = """\torg 32768
start:\tld a,2
\tcall 5633
\tld hl,text
next:\tld a,(hl)
\tor a
\tret z
\trst 16
\tinc hl
\tjr next
text:\tdefb "from pasmo",13,0
\tend start
"""


def need_program(name, package):
    path = shutil.which(name)
    if path is None:
        raise Skip(f"{name} is not on PATH; install it: apt-get install {package}")
    return path


def run(argv, cwd, accept=(0,), encoding="utf-8"):
    """Runs a program; its standard output as text (a status not in `accept` fails)."""
    done = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)
    if done.returncode not in accept:
        raise Failure(f"{' '.join(argv)} ended with {done.returncode}:\n"
                      f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done.stdout.decode(encoding, errors="replace")


class Work:
    """A session's folder: tapes/ and the inputs given to the page, native/ for the command
    line's runs; the disk both sides work on is native/disk.img."""

    def __init__(self, root, build):
        self.root = root
        self.build = build
        self.copy_program = os.path.join(build, "diskimg-copy")
        self.convert_program = os.path.join(build, "diskimg-convert")
        for folder in ("tapes", "inputs", "native"):
            os.mkdir(os.path.join(root, folder))
        self.native = os.path.join(root, "native")
        self.disk = os.path.join(self.native, "disk.img")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def copy(self, *args, accept=(0,), encoding="utf-8"):
        """diskimg-copy on the native disk (or other files) in native/."""
        return run([self.copy_program, *args], self.native, accept, encoding)

    def convert(self, *args):
        return run([self.convert_program, *args], self.native)

    def tape(self, name):
        """The path of a tape the sessions use, made on first use."""
        path = self.path("tapes", name)
        if os.path.exists(path):
            return path
        tapes = self.path("tapes")
        stem = os.path.splitext(name)[0]
        if name == "demo.tap":
            run([os.path.join(self.build, "demo", "make-demo-tap"), path], tapes)
        elif name == "full.tap":
            run([os.path.join(self.build, "bench", "make-full-tap"), path], tapes)
        elif name == "basic.tap":
            with open(self.path("tapes", "basic.bas"), "w") as f:
                f.write(BASIC_SOURCE)
            run([need_program("zmakebas", "zmakebas"), "-a", "10", "-n", "hello", "-o", path,
                 "basic.bas"], tapes)
        elif name == "code.tap":
            with open(self.path("tapes", "code.asm"), "w") as f:
                f.write(CODE_SOURCE)
            run([need_program("pasmo", "pasmo"), "--tap", "--name", "pcode", "code.asm", path], tapes)
        elif name == "screen.tap":
            with open(path, "wb") as f:
                f.write(code_tap("shot", 16384, screen_bytes()))
        elif name == "arrays.tap":
            # A number array b(3,2) and a character array c$(2,4), as SAVE DATA saves them.
            numbers = bytes([2, 3, 0, 2, 0]) + bytes(range(30))
            letters = bytes([2, 2, 0, 4, 0]) + b"ABCDEFGH"
            with open(path, "wb") as f:
                f.write(array_tap(1, "nums", 0x82, numbers) + array_tap(2, "chars", 0xC3, letters))
        elif name == "cut.tap":
            # A real tape cut short inside its third data block.
            with open(self.tape("demo.tap"), "rb") as f:
                data = f.read(20000)
            with open(path, "wb") as f:
                f.write(data)
        elif name.endswith(".pzx"):
            with open(path, "wb") as f:
                f.write(pzx_of_tap(self.read(self.tape(stem + ".tap"))))
        elif name.endswith("-mixed.tzx"):
            with open(path, "wb") as f:
                f.write(tzx_mixed_of_tap(self.read(self.tape(stem[:-len("-mixed")] + ".tap"))))
        elif name.endswith("-cut.tzx"):
            # tapeconv's tape cut short inside its last data block.
            tzx = self.read(self.tape(stem[:-len("-cut")] + ".tzx"))
            with open(path, "wb") as f:
                f.write(tzx[:-20])
        elif name.endswith("-csw.tzx"):
            # tapeconv's tape with a CSW recording after its blocks.
            tzx = self.read(self.tape(stem[:-len("-csw")] + ".tzx"))
            csw = (bytes(2) + (44100).to_bytes(3, "little") + bytes([1]) + (3).to_bytes(4, "little")
                   + bytes([20, 20, 40]))
            with open(path, "wb") as f:
                f.write(tzx + bytes([0x18]) + len(csw).to_bytes(4, "little") + csw)
        elif name.endswith(".tzx"):
            run([need_program("tapeconv", "fuse-emulator-utils"), self.tape(stem + ".tap"), path], tapes)
        else:
            raise ValueError(f"no maker for the tape {name}")
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def catalog(self):
        """-l's catalog of the native disk: a list of rows of 9 trimmed fields."""
        return catalog_rows(self.copy("-l", "disk.img", encoding="latin-1"))

    def free_line(self):
        """The page's free-tracks line for the native disk, from -l -deb's allocation table."""
        free, longest = free_tracks(self.copy("-l", "disk.img", "-deb"))
        return f"Free tracks: {free}; longest free run: {longest}"

    def extract(self, entries):
        """-x of the native disk in a folder of its own: the .TAP file's name and bytes."""
        folder = tempfile.mkdtemp(dir=self.root, prefix="extract.")
        shutil.copy(self.disk, os.path.join(folder, "disk.img"))
        run([self.copy_program, "-x", "disk.img", entries], folder)
        made = os.listdir(os.path.join(folder, "disk"))
        taps = [name for name in made if name.lower().endswith(".tap")]
        if len(taps) != 1:
            raise Failure(f"-x {entries} made {made}, not one .TAP file")
        return taps[0], self.read(os.path.join(folder, "disk", taps[0]))


ROW = re.compile(r"^ (..)    (....)    (.{10})  (.{5})  (.{5})  (.{5})  (.?)     "
                 r"(R/W |    )(    |R/O )(DIR |    )(   |SYS)$")


def pzx_of_tap(tap):
    """The PZX tape of a .TAP file's blocks, each as the ROM saves it: a header chunk, then
    for each block its pilot tone and sync pulses, its bits and a pause of one second."""
    def chunk(tag, body):
        return tag + len(body).to_bytes(4, "little") + body

    def u16(*values):
        return b"".join(v.to_bytes(2, "little") for v in values)

    pilot, sync1, sync2, bit0, bit1 = 2168, 667, 735, 855, 1710
    out = chunk(b"PZXT", bytes([1, 0]) + b"Test\0")
    at = 0
    while at < len(tap):
        size = int.from_bytes(tap[at:at + 2], "little")
        block = tap[at + 2:at + 2 + size]
        at += 2 + size
        pulses = 3223 if block[0] == 0 else 8063  # a header's pilot tone, a data block's
        out += chunk(b"PULS", u16(0x8000 | pulses, pilot, sync1, sync2))
        out += chunk(b"DATA", (0x80000000 | 8 * len(block)).to_bytes(4, "little") + u16(945)
                     + bytes([2, 2]) + u16(bit0, bit0, bit1, bit1) + block)
        out += chunk(b"PAUS", (3500000).to_bytes(4, "little"))
    return out


def tap_block(flag, body):
    """A .TAP block: its length, the flag byte, the body and the XOR checksum."""
    check = flag
    for b in body:
        check ^= b
    return (len(body) + 2).to_bytes(2, "little") + bytes([flag]) + body + bytes([check])


def code_tap(name, start, data):
    """The .TAP file of a Code file: its header block, then its data block."""
    header = (bytes([3]) + name.encode().ljust(10) + len(data).to_bytes(2, "little")
              + start.to_bytes(2, "little") + (32768).to_bytes(2, "little"))
    return tap_block(0, header) + tap_block(0xFF, data)


def array_tap(kind, name, letter, data):
    """The .TAP file of an array (kind 1 numbers, 2 characters) of the variable `letter` (its
    name byte, in the header's second parameter; the catalog shows the letter of its low byte)."""
    header = (bytes([kind]) + name.encode().ljust(10) + len(data).to_bytes(2, "little")
              + bytes([letter & 0x1F | 0x60, letter]) + (32768).to_bytes(2, "little"))
    return tap_block(0, header) + tap_block(0xFF, data)


def screen_bytes():
    """A screen of 6912 bytes: noise of every ink, paper, bright and flash, the same in every run."""
    return random.Random(6912).randbytes(6912)


def screen_pixels(screen):
    """The RGBA picture of a screen, built here from the machine's layout: the bitmap's lines
    in their interleaved order, an 8x8 cell's ink for a set bit and its paper for a clear one,
    0xD7 for a lit component of a normal colour and 0xFF of a bright one; flash ignored."""
    out = bytearray()
    for y in range(192):
        line = ((y & 0xC0) << 5) | ((y & 0x07) << 8) | ((y & 0x38) << 2)
        for x in range(256):
            attribute = screen[6144 + (y // 8) * 32 + x // 8]
            lit = screen[line + x // 8] >> (7 - x % 8) & 1
            colour = attribute & 7 if lit else attribute >> 3 & 7
            level = 0xFF if attribute & 0x40 else 0xD7
            out += bytes([level if colour & 2 else 0, level if colour & 4 else 0,
                          level if colour & 1 else 0, 0xFF])
    return bytes(out)


def tzx_mixed_of_tap(tap):
    """A TZX tape of a .TAP file's blocks as a loader of its own would save them: each header
    as a turbo-speed data block, each other block as a pilot tone and two sync pulses before a
    pure data block, in a group with a text description and pauses (blocks -w skips)."""
    def u16(*values):
        return b"".join(v.to_bytes(2, "little") for v in values)

    pilot, sync1, sync2, bit0, bit1 = 2000, 600, 700, 800, 1600
    out = b"ZXTape!\x1a\x01\x14"
    text = b"Turbo loader"
    out += bytes([0x30, len(text)]) + text
    out += bytes([0x21, len(text)]) + text
    at = 0
    while at < len(tap):
        size = int.from_bytes(tap[at:at + 2], "little")
        block = tap[at + 2:at + 2 + size]
        at += 2 + size
        if block[0] == 0:
            out += (bytes([0x11]) + u16(pilot, sync1, sync2, bit0, bit1, 3223) + bytes([8]) + u16(500)
                    + len(block).to_bytes(3, "little") + block)
        else:
            out += bytes([0x12]) + u16(pilot, 4000) + bytes([0x13, 2]) + u16(sync1, sync2)
            out += bytes([0x14]) + u16(bit0, bit1) + bytes([8]) + u16(0) + len(block).to_bytes(3, "little") + block
            out += bytes([0x20]) + u16(1000)
    out += bytes([0x22])
    return out


def catalog_rows(listing):
    """The catalog rows of a -l listing, each cut into its 9 fields and trimmed. The listing
    comes as Latin-1, one character a byte, so that the columns are counted in bytes; each
    field is then read as UTF-8, as a terminal shows it.

    A row is " %2d    %s    NAME......  %s  %s  %s  %s     ATTRIBUTES": the number, a
    4-letter type word, 10 name characters, Length, Start, VarStart (5 columns each), VarN
    (one character, none when the array's name byte is 0), then the attribute cells
    "R/W "/"    ", "    "/"R/O ", "DIR "/"    ", "   "/"SYS".
    """
    lines = listing.split("\n")
    header = " ##    Type    Name       Length  Start VarStart VarN R/W-R/O DIR/SYS"
    if header not in lines:
        return []
    rows = []
    for line in lines[lines.index(header) + 2:]:
        if line.startswith("="):
            break
        match = ROW.match(line)
        if match is None:
            raise Failure(f"-l printed a catalog row of an unknown form: {line!r}")
        fields = match.groups()
        rows.append([*fields[:7], fields[7] + fields[8], fields[9] + fields[10]])
    return [[cell.encode("latin-1").decode("utf-8", errors="replace").strip() for cell in row]
            for row in rows]


def free_tracks(debug_listing):
    """Free tracks and the longest run of them, from -l -deb's allocation table (one flag per
    data track, 0 when free)."""
    flags = []
    for line in debug_listing.split("\n"):
        match = re.match(r"trk\. \d\d - ([01](?:  [01])*)$", line)
        if match:
            flags += match.group(1).split("  ")
    if len(flags) != 77:
        raise Failure(f"-l -deb printed {len(flags)} allocation flags, not 77")
    runs = "".join(flags).split("1")
    return flags.count("0"), max(len(run) for run in runs)


# ---------------------------------------------------------------------------------------
# The table of sessions.

# How the page gets the disk that the setup made:
#   ("file", NAME)        the image as it is, chosen under NAME
#   ("hfe", NAME)         diskimg-convert's HFE file of it
#   ("edsk", NAME)        diskimg-convert's extended DSK file of it
#   ("sector-id", NAME)   -di's image in sector-ID order
#   ("new",)              "New blank disk" (the setup is then -c alone)
#   ("dropped", NAME)     the image as it is, dropped on the page under NAME
# A setup may also rename an entry to bytes that no command writes, as a disk made elsewhere
# holds them: ("name-bytes", OLD, NEW), the name's bytes in every record of its chain.
# The steps on the page:
#   ("add", [TAPE...])              the tapes given at once to "Add tape files"
#   ("entries", RANGE, BUTTON)      RANGE typed into "Catalog entries", BUTTON clicked
#   ("rename", ENTRY, NAME)         ENTRY and NAME typed in, "Rename" clicked
#   ("click", BUTTON)               a button clicked
#   ("open", NAME)                  a further file of inputs/ chosen for "Open disk image"
#   ("drop", [TAPE...])             the tapes dropped on the page at once
#   ("keyboard", RANGE, BUTTON)     as "entries", with the keyboard alone (Tab, typing, Enter)
#   ("double-click", RANGE, BUTTON) as "entries", the button double-clicked: one action
#   ("hold-enter", RANGE, BUTTON)   as "entries", Enter held down on the button (its key
#                                   repeating): one action
# A step that ends in REFUSED is one the page refuses (its alert says something), in a session
# that goes on after it.
# The downloads checked at the end:
#   ("tap", RANGE)                  "Download TAP" of RANGE equals -x RANGE (name, bytes)
#   ("hfe",), ("edsk",)             equal diskimg-convert's file of the native disk


REFUSED = "refused"

# ---------------------------------------------------------------------------------------
# The sessions that are more than a list of steps.


def make_disk(work, name, setup):
    """A further disk made on the command line from `setup`, given to the page as inputs/NAME;
    its bytes."""
    native = os.path.join(work.native, name)
    for command in setup:
        work.copy(*native_argv(command, disk=name, tapes=work.tape))
    shutil.copy(native, work.path("inputs", name))
    return work.read(native)


def expect_image(browser, what, data, name):
    """The page's disk is `data`, downloaded under `name`."""
    downloaded_name, downloaded = browser.download("Download image")
    expect_equal(f"name of the image after {what}", downloaded_name, name)
    expect_same_bytes(f"image after {what}", downloaded, data)


def expect_status(browser, text, what):
    status = page_state(browser)["status"]
    if text not in status:
        raise Failure(f"after {what} the status {status!r} does not say {text!r}")


def native_step(work, *argv):
    """A command on the native disk; the disk's bytes after it."""
    work.copy(*argv)
    return work.read(work.disk)


def undo_every_change(browser, work, page_url):
    """Delete, Compact, opening another disk, a change on it, New blank disk and a dropped
    image, each undone in turn back to the first disk and made again with Redo, the image
    byte for byte the command line's at each step, its name too."""
    states = [(work.read(work.disk), "holed.img", None)]
    do_step(browser, work, ("entries", "1", "Delete"))
    states.append((native_step(work, "-d", "disk.img", "1"), "holed.img",
                   "the deletion of catalog entry #1"))
    do_step(browser, work, ("click", "Compact"))
    states.append((native_step(work, "-z", "disk.img"), "holed.img", "the compaction"))
    make_disk(work, "games.img", DEMO)
    do_step(browser, work, ("open", "games.img"))
    expect_status(browser, "The changes to holed.img that were not downloaded are kept: Undo "
                  "gives them back.", "opening games.img")
    states.append((work.read(work.path("native", "games.img")), "games.img",
                   "the opening of games.img"))
    do_step(browser, work, ("entries", "0-1", "Set R/O"))
    work.copy("-r1", "games.img", "0-1")
    states.append((work.read(work.path("native", "games.img")), "games.img",
                   "setting R/O on catalog entries #0 to #1"))
    browser.click("New blank disk")
    expect_status(browser, "The changes to games.img that were not downloaded are kept: Undo "
                  "gives them back.", "New blank disk")
    work.copy("-c", "blank.img")
    states.append((work.read(work.path("native", "blank.img")), "new.img", "the new blank disk"))
    browser.drop([work.path("inputs", "holed.img")])
    states.append((states[0][0], "holed.img", "the opening of holed.img"))
    for data, name, what in [states[-1]]:
        expect_image(browser, what, data, name)
    for i in range(len(states) - 1, 0, -1):
        browser.click("Undo")
        expect_status(browser, f"Undone: {states[i][2]}.", "Undo")
        expect_message_in_view(browser, "Undo")
        expect_image(browser, f"undoing {states[i][2]}", states[i - 1][0], states[i - 1][1])
    if not browser.evaluate("document.getElementById('undo').disabled"):
        raise Failure("Undo is offered with no change left to undo")
    for i in range(1, len(states)):
        browser.click("Redo")
        expect_status(browser, f"Redone: {states[i][2]}.", "Redo")
        expect_image(browser, f"redoing {states[i][2]}", states[i][0], states[i][1])
    if not browser.evaluate("document.getElementById('redo').disabled"):
        raise Failure("Redo is offered with no change left to redo")
    # The page ends on the first disk again, as the native disk is then.
    with open(work.disk, "wb") as f:
        f.write(states[0][0])


def delete_during_opening(browser, work, page_url):
    """A click on Delete (and on New blank disk and Download image) while another disk is
    being opened changes neither disk: the page shows the disk opened, whole, and Undo gives
    back the one shown before, whole."""
    shown = work.read(work.disk)
    other = make_disk(work, "holed.img", HOLED)
    browser.type_into("Catalog entries", "1")
    # The file is read slowly, as from a slow device.
    browser.evaluate("""(() => { const read = File.prototype.arrayBuffer;
      File.prototype.arrayBuffer = function () {
        return new Promise(done => setTimeout(done, 3000)).then(() => read.call(this)); }; })()""")
    before = browser.done_count()
    node = browser._node('input[type="file"][aria-label="Open disk image"]')
    browser.page("DOM.setFileInputFiles", files=[work.path("inputs", "holed.img")],
                 backendNodeId=node)
    browser.wait_for("document.body.dataset.done === '%d' && "
                     "document.querySelector('[data-action=delete]').disabled" % before,
                     "Delete was not disabled while the disk was being opened")
    browser.events = [e for e in browser.events if not e["method"].startswith("Browser.download")]
    for name in ("Delete", "New blank disk", "Download image"):
        browser.mouse_click(name)
    browser.wait_done(before)
    pause(browser, 600)
    if browser.done_count() != before + 1:
        raise Failure(f"the clicks during the opening made {browser.done_count() - before - 1} "
                      "actions")
    if any(e["method"] == "Browser.downloadWillBegin" for e in browser.events):
        raise Failure("Download image gave a file while the disk was being opened")
    expect_status(browser, "Opened holed.img: 4 files.", "the opening")
    expect_image(browser, "the opening", other, "holed.img")
    browser.click("Undo")
    expect_image(browser, "undoing the opening", shown, "games.img")


def ask_before_leaving(browser, work, page_url):
    """Reloading the page asks first while its disk holds a change not downloaded: after a
    Delete it asks (and the page stays, disk and all); after the download it reloads; after
    a change undone back to the disk opened it reloads too."""
    do_step(browser, work, ("entries", "1", "Delete"))
    deleted = native_step(work, "-d", "disk.img", "1")
    if not browser.reload_asks():
        raise Failure("the reload after a Delete did not ask first")
    expect_equal("catalog rows after staying", page_state(browser)["catalog"], work.catalog())
    expect_image(browser, "the Delete", deleted, "games.img")
    if browser.reload_asks():
        raise Failure("the reload after the download asked first")
    shutil.copy(work.disk, work.path("inputs", "games.img"))
    browser.choose_files("Open disk image", [work.path("inputs", "games.img")])
    do_step(browser, work, ("entries", "0", "Set R/O"))
    if not browser.reload_asks():
        raise Failure("the reload after Set R/O did not ask first")
    browser.click("Undo")
    if browser.reload_asks():
        raise Failure("the reload after undoing every change asked first")
    browser.choose_files("Open disk image", [work.path("inputs", "games.img")])


def announce_each_message(browser, work, page_url):
    """A refusal made twice is heard twice: between the two the alert is empty for a frame
    of its own, so a screen reader takes the second as new; the accessibility tree holds
    its text."""
    browser.evaluate("""(() => { window.seenAlerts = [];
      (function look() { const text = document.getElementById('alert').textContent;
        if (seenAlerts[seenAlerts.length - 1] !== text) seenAlerts.push(text);
        requestAnimationFrame(look); })(); })()""")
    for _ in range(2):
        do_step(browser, work, ("entries", "9", "Delete"))
    pause(browser, 100)
    refusal = page_state(browser)["alert"]
    seen = browser.evaluate("seenAlerts")
    expect_equal("the alerts of the frames", seen, ["", refusal, "", refusal])
    alert = browser._node('[role="alert"]')
    texts = [n.get("name", {}).get("value", "") for n in browser.accessibility_tree()
             if n.get("backendDOMNodeId") == alert or n.get("parentId") in
             [m["nodeId"] for m in browser.accessibility_tree() if m.get("backendDOMNodeId") == alert]]
    if not any(refusal in text for text in texts):
        raise Failure(f"the accessibility tree's alert holds {texts}, not {refusal!r}")



# The rows of the catalog, and how a script reads what the page selected.
ROW_SELECTOR = 'table[aria-label="Catalog"] tbody tr:nth-child(%d)'


def click_row(browser, entry, *modifiers):
    browser.click_with(ROW_SELECTOR % (entry + 1), modifiers)


def expect_selected(browser, entries, field, what):
    """The rows of `entries` carry aria-selected="true", every other row "false", and the
    entries field names them as `field`."""
    marks = browser.evaluate("""[...document.querySelectorAll('table[aria-label="Catalog"] tbody tr')]
      .map(r => r.getAttribute('aria-selected'))""")
    wanted = ["true" if n in entries else "false" for n in range(len(marks))]
    expect_equal(f"aria-selected of the rows after {what}", marks, wanted)
    expect_equal(f"the entries field after {what}",
                 browser.evaluate("document.getElementById('range').value"), field)


def native_runs(work, option, entries, last_first=False):
    """-d, -r1 ... of each entry on the native disk, one run each (the last first for -d,
    whose runs renumber the entries after them); the disk's bytes after them."""
    for n in sorted(entries, reverse=last_first):
        work.copy(option, "disk.img", str(n))
    return work.read(work.disk)


def select_then_act(browser, work, page_url):
    """Rows selected by click, Shift-click, Ctrl-click and the keys of the catalog, and each
    action on the selection: the .TAP file, the attributes, Delete and Rename as the command
    line does them on the same entries."""
    click_row(browser, 1)
    expect_selected(browser, [1], "1", "a click")
    click_row(browser, 3, "Shift")
    expect_selected(browser, [1, 2, 3], "1-3", "a Shift-click")
    click_row(browser, 2, "Ctrl")
    expect_selected(browser, [1, 3], "1, 3", "a Ctrl-click")
    name, data = browser.download("Download TAP")
    first_name, first = work.extract("1")
    expect_equal("name of the .TAP file of the selection", name, first_name)
    expect_same_bytes(".TAP file of entries 1 and 3", data, first + work.extract("3")[1])
    browser.click("Set R/O")
    expect_image(browser, "Set R/O on the selection", native_runs(work, "-r1", [1, 3]), "games.img")
    expect_selected(browser, [1, 3], "1, 3", "Set R/O")
    click_row(browser, 5, "Meta")
    expect_selected(browser, [1, 3, 5], "1, 3, 5", "a Cmd-click")
    browser.click("Delete")
    expect_status(browser, "", "Delete")
    expect_image(browser, "Delete of the selection", native_runs(work, "-d", [1, 3, 5], True),
                 "games.img")
    expect_selected(browser, [], "", "Delete")
    browser.click("Undo")
    expect_status(browser, "Undone: the deletion of catalog entries #1, #3 and #5.", "Undo")
    browser.click("Redo")
    # The keys, in the catalog of three entries left.
    click_row(browser, 0)
    browser.key("ArrowDown")
    expect_selected(browser, [1], "1", "ArrowDown")
    browser.key("ArrowDown", ["Shift"])
    expect_selected(browser, [1, 2], "1-2", "Shift+ArrowDown")
    browser.key("ArrowUp")
    browser.key("ArrowUp")
    expect_selected(browser, [0], "0", "ArrowUp twice")
    browser.key("ArrowDown", ["Ctrl"])
    browser.key("ArrowDown", ["Ctrl"])
    browser.key(" ")
    expect_selected(browser, [0, 2], "0, 2", "Ctrl+ArrowDown twice and Space")
    browser.click("Set SYS")
    expect_image(browser, "Set SYS on the selection", native_runs(work, "-s1", [0, 2]), "games.img")
    click_row(browser, 1)
    browser.key("a", ["Ctrl"])
    expect_selected(browser, [0, 1, 2], "0-2", "Ctrl+A")
    browser.key("Escape")
    expect_selected(browser, [], "", "Escape")
    browser.key("a", ["Ctrl"])
    browser.click("Set R/W")
    expect_image(browser, "Set R/W on every entry", native_runs(work, "-r0", [0, 1, 2]), "games.img")
    # Rename renames the one selected.
    click_row(browser, 2)
    browser.type_into("New name", "renamed")
    browser.click("Rename")
    work.copy("-n", "disk.img", "2", "renamed")
    expect_image(browser, "Rename of the selected entry", work.read(work.disk), "games.img")
    # F2 gives the name of the one selected to type over, Enter renames it.
    click_row(browser, 1)
    browser.key("F2")
    expect_equal("New name after F2", browser.evaluate("document.activeElement.value"),
                 work.catalog()[1][2])
    browser.page("Input.insertText", text="by keys")
    browser.act(lambda: browser.press("Enter"))
    work.copy("-n", "disk.img", "1", "by keys")
    expect_image(browser, "F2 and Enter", work.read(work.disk), "games.img")
    # The Delete key deletes the selection.
    click_row(browser, 0)
    browser.act(lambda: browser.key("Delete"))
    if browser.evaluate("document.activeElement.tagName") != "TR":
        raise Failure("the keyboard left the catalog when the Delete key deleted its row")
    expect_image(browser, "the Delete key", native_runs(work, "-d", [0]), "games.img")


def preview_of(browser):
    return browser.evaluate("""(() => {
      const region = document.querySelectorAll('section[aria-labelledby="preview-title"]');
      const title = document.getElementById('preview-title');
      if (region.length !== 1 || title.textContent !== 'Preview') return {error: 'no region Preview'};
      const text = document.getElementById('preview-text');
      const screen = document.getElementById('preview-screen');
      return {what: document.getElementById('preview-what').textContent,
              text: text.hidden ? null : text.textContent, screen: !screen.hidden};
    })()""")


def preview_every_kind(browser, work, page_url):
    """The preview of each kind of file: a BASIC program as listbasic lists its tape, a screen
    pixel for pixel as built here, code as a hex dump from its start address, an array by its
    name and size."""
    listbasic = need_program("listbasic", "fuse-emulator-utils")
    browser._named("Preview", "region")
    width = browser.evaluate("window.innerWidth")
    rows = work.catalog()
    for entry, row in enumerate(rows):
        click_row(browser, entry)
        shown = preview_of(browser)
        if "error" in shown:
            raise Failure(shown["error"])
        folder = tempfile.mkdtemp(dir=work.root, prefix="preview.")
        tap = os.path.join(folder, "file.tap")
        with open(tap, "wb") as f:
            f.write(work.extract(str(entry))[1])
        body = work.read(tap)[24:-1]  # the data block's bytes, without flag and checksum
        wide = browser.evaluate("document.documentElement.scrollWidth")
        if wide > width:
            raise Failure(f"the preview of entry {entry} makes the page {wide} px wide in {width} px")
        if row[1] == "Prog":
            expect_equal(f"listing of entry {entry}", shown["text"], run([listbasic, tap], folder))
            if not shown["what"].startswith(f"Program '{row[2]}'"):
                raise Failure(f"the preview of entry {entry} is titled {shown['what']!r}")
        elif row[1] == "Code" and row[3] == "6912":
            if not shown["screen"]:
                raise Failure(f"the screen of entry {entry} is not shown as a picture")
            size = browser.evaluate("""(() => { const c = document.getElementById('preview-screen');
              return [c.width, c.height, c.clientWidth, c.clientHeight]; })()""")
            scale = size[2] // 256
            if size[:2] != [256, 192] or scale < 1 or size[2:] != [256 * scale, 192 * scale]:
                raise Failure(f"the screen's canvas is {size}, not 256x192 shown at a whole multiple")
            pixels = browser.evaluate("""(() => { const c = document.getElementById('preview-screen');
              const d = c.getContext('2d').getImageData(0, 0, 256, 192).data;
              let s = ''; for (let i = 0; i < d.length; ++i) s += String.fromCharCode(d[i]);
              return btoa(s); })()""")
            import base64
            expect_same_bytes(f"the screen of entry {entry}", base64.b64decode(pixels),
                              screen_pixels(body))
        elif row[1] == "Code":
            start = int(row[4])
            dump = "".join(
                f"{(start + at) & 0xFFFF:04X} " + "".join(f" {b:02X}" for b in body[at:at + 16])
                + "   " * (16 - len(body[at:at + 16])) + "  "
                + "".join(chr(b) if 32 <= b < 127 else "." for b in body[at:at + 16]) + "\n"
                for at in range(0, len(body), 16))
            expect_equal(f"hex dump of entry {entry}", shown["text"], dump)
            expect_equal(f"title of entry {entry}", shown["what"],
                         f"Code '{row[2]}': {row[3]} bytes from {start}")
        else:
            # The dimensions are named when the elements after them fill the file.
            sizes = [int.from_bytes(body[1 + 2 * i:3 + 2 * i], "little") for i in range(body[0])]
            elements = 1
            for size in sizes:
                elements *= size
            fits = sizes and 1 + 2 * len(sizes) + elements * (5 if row[1] == "NArr" else 1) == len(body)
            dims = "(" + ",".join(map(str, sizes)) + ")" if fits else ""
            kind = "Number array" if row[1] == "NArr" else "Character array"
            letter = row[6] + ("$" if row[1] == "CArr" else "")
            expect_equal(f"title of entry {entry}", shown["what"],
                         f"{kind} '{row[2]}': {letter}{dims}, {row[3]} bytes")
    # A second row with Ctrl: the preview says how many are selected.
    click_row(browser, 0, "Ctrl")
    expect_equal("the preview of two files", preview_of(browser)["what"], "2 files selected.")


def track_map_as_listed(browser, work, page_url):
    """The track map holds each track as -l -deb's directory records give it: tracks 0-2 the
    directory's, a first record's track and its continuation records' the catalog entry's,
    a free record's free; its label names the free tracks."""
    owners, entry = [-1, -1, -1], -1
    names = [row[2] for row in work.catalog()]
    for line in work.copy("-l", "disk.img", "-deb").split("\n"):
        match = re.match(r"^ (\d\d) ---> ([0-9A-F]{2}) ", line)
        if not match:
            continue
        kind = int(match.group(2), 16)
        if kind <= 3:
            entry += 1
            owners.append(entry)
        elif kind == 0xE4:
            owners.append(entry)
        else:
            owners.append(-2)
    if len(owners) != 80:
        raise Failure(f"-l -deb listed {len(owners) - 3} directory records, not 77")
    cells = browser.evaluate("""[...document.querySelectorAll('#track-map > span')]
      .map(c => Number(c.dataset.owner))""")
    expect_equal("the owners of the 80 tracks", cells, owners)
    free, at = [], 0
    while at < 80:
        if owners[at] == -2:
            end = at
            while end + 1 < 80 and owners[end + 1] == -2:
                end += 1
            free.append(str(at) if at == end else f"{at}-{end}")
            at = end
        at += 1
    role, label = browser.evaluate("""(() => { const m = document.getElementById('track-map');
      return [m.getAttribute('role'), m.getAttribute('aria-label')]; })()""")
    free_text = "free tracks " + ", ".join(free) if free else "no free tracks"
    if role != "img" or not label.endswith("; " + free_text + "."):
        raise Failure(f"the track map (role {role}) is labelled {label!r}, not with the free "
                      f"tracks {free}")
    for n, name in enumerate(names):
        if f"#{n} {name}" not in label:
            raise Failure(f"the track map's label {label!r} does not name entry #{n} {name}")


def check_then_repair(browser, work, page_url):
    """Check says what -k finds, Repair does what -kf does, Undo and Redo turn the repair
    back and forth; Check then finds nothing."""
    found = work.copy("-k", "disk.img", accept=(1,))
    before = work.read(work.disk)
    browser.click("Check")
    status = page_state(browser)["status"]
    for number in re.findall(r"^Orphan continuation record in dir record #(\d+)\.$", found, re.M):
        line = f"Orphan continuation record in dir record #{number}: no file reaches it; Repair frees it."
        if line not in status.split("\n"):
            raise Failure(f"Check's status {status!r} does not say {line!r}")
    for number, value in re.findall(r"^Wrong flag byte in dir record #(\d+): (..)$", found, re.M):
        line = (f"Wrong flag byte in dir record #{number}: {int(value, 16):02X}; Repair keeps its "
                "track and frees it.")
        if line not in status.split("\n"):
            raise Failure(f"Check's status {status!r} does not say {line!r}")
    for first, other in re.findall(r"^Found duplicate dir records #(\d+) and #(\d+)", found, re.M):
        if f"Dir records #{first} and #{other} are duplicates" not in status:
            raise Failure(f"Check's status {status!r} does not name the duplicates #{first}, #{other}")
    expect_image(browser, "Check", before, "games.img")
    # Repair gives the .TAP file that -kf keeps the freed tracks in, under its name.
    name, kept = browser.download("Repair")
    repaired_output = work.copy("-kf", "disk.img")
    expect_equal("name of the .TAP file of the repair", name, "games_orphans.tap")
    expect_same_bytes("the .TAP file of the repair", kept,
                      work.read(work.path("native", "disk_orphans.tap")))
    expect_lines_in_order("status", page_state(browser)["status"],
                          native_lines(r"^(?:Freed orphan .*|Orphan records freed: \d+)$",
                                       repaired_output))
    repaired = work.read(work.disk)
    expect_image(browser, "Repair", repaired, "games.img")
    browser.click("Undo")
    expect_status(browser, "Undone: the repair.", "Undo")
    expect_image(browser, "undoing the repair", before, "games.img")
    browser.click("Redo")
    expect_image(browser, "redoing the repair", repaired, "games.img")
    if "none found - OK!" not in work.copy("-k", "disk.img"):
        raise Failure("-k still finds damage after -kf")
    browser.click("Check")
    expect_status(browser, "Checked: no damage found - OK!", "Check after the repair")


def name_field(browser):
    """The label, value and selected part of the field that has the focus, or None."""
    return browser.evaluate("""(e => e.tagName !== 'INPUT' ? null :
      {label: e.getAttribute('aria-label'), value: e.value, from: e.selectionStart,
       to: e.selectionEnd, row: [...e.closest('tbody').children].indexOf(e.closest('tr')),
       cell: [...e.closest('tr').children].indexOf(e.closest('td'))})(document.activeElement)""")


def expect_name_field(browser, entry, value, what):
    """The name cell of `entry` holds the focused field of its new name, holding `value`."""
    field = name_field(browser)
    if field is None:
        raise Failure(f"after {what} the focus is not in a field of the new name")
    expect_equal(f"the field of the new name after {what}", field,
                 {"label": f"New name of catalog entry #{entry}", "value": value, "from": 0,
                  "to": len(value), "row": entry, "cell": 2})
    wide, window = browser.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")
    if wide > window:
        raise Failure(f"with the field of the new name open the page is {wide} px wide in {window} px")


def expect_row_focused(browser, entry, what):
    row = browser.evaluate("""(e => e.tagName !== 'TR' ? null :
      [...e.parentNode.children].indexOf(e))(document.activeElement)""")
    expect_equal(f"the row that has the focus after {what}", row, entry)


def in_place_refusals(browser, work, entry):
    """Names of 11 bytes and of a byte beyond ASCII typed in place: the field stays open with
    the name typed, the disk is as it was, the alert says what the New name field's Rename says."""
    before = work.read(work.disk)
    alerts = []
    for refused in ["abcdefghijk", "café"]:
        click_row(browser, entry)
        browser.key("F2")
        expect_name_field(browser, entry, work.catalog()[entry][2], "F2")
        browser.page("Input.insertText", text=refused)
        browser.act(lambda: browser.press("Enter"))
        expect_name_field(browser, entry, refused, f"the name {refused!r} refused")
        alert = page_state(browser)["alert"]
        if not alert:
            raise Failure(f"the name {refused!r} typed in place left the alert empty")
        alerts.append(alert)
        browser.key("Escape")
        expect_row_focused(browser, entry, f"Escape after the name {refused!r} refused")
        expect_image(browser, f"the name {refused!r} refused in place", before, "games.img")
    for refused, alert in zip(["abcdefghijk", "café"], alerts):
        browser.type_into("New name", refused)
        browser.click("Rename")
        expect_equal(f"the alert of the name {refused!r} in place", alert, page_state(browser)["alert"])
    browser.type_into("New name", "")
    expect_image(browser, "the refused names", before, "games.img")


def rename_in_place(browser, work, page_url):
    """The one selected renamed in its own cell, by F2, a double-click on its name and Rename
    with no new name typed, as -n renames it; Escape puts the name back, a refused name keeps
    the field open, and Undo gives the disk back."""
    # F2, a name typed over the one selected, Enter.
    click_row(browser, 1)
    browser.key("F2")
    expect_name_field(browser, 1, work.catalog()[1][2], "F2")
    browser.page("Input.insertText", text="in place")
    browser.act(lambda: browser.press("Enter"))
    expect_row_focused(browser, 1, "the rename in place")
    expect_selected(browser, [1], "1", "the rename in place")
    expect_image(browser, "F2 and Enter", native_step(work, "-n", "disk.img", "1", "in place"),
                 "games.img")
    # A double-click on the name cell of a row.
    browser.click_with(ROW_SELECTOR % 3 + " td:nth-child(3)", clicks=2)
    expect_selected(browser, [2], "2", "a double-click on the name")
    expect_name_field(browser, 2, work.catalog()[2][2], "a double-click on the name")
    browser.page("Input.insertText", text="clicked")
    browser.act(lambda: browser.press("Enter"))
    expect_image(browser, "a double-click and Enter", native_step(work, "-n", "disk.img", "2", "clicked"),
                 "games.img")
    # Escape puts the name back and the focus on the row.
    before = work.read(work.disk)
    click_row(browser, 0)
    browser.key("F2")
    browser.page("Input.insertText", text="not this")
    browser.key("Escape")
    expect_row_focused(browser, 0, "Escape in the field")
    expect_selected(browser, [0], "0", "Escape in the field")
    expect_equal("the catalog after Escape", page_state(browser)["catalog"], work.catalog())
    expect_image(browser, "Escape in the field", before, "games.img")
    # Leaving the field puts the name back too.
    browser.key("F2")
    browser.page("Input.insertText", text="not this")
    browser.click_with(ROW_SELECTOR % 4)
    expect_selected(browser, [3], "3", "a click on another row")
    expect_equal("the catalog after leaving the field", page_state(browser)["catalog"], work.catalog())
    in_place_refusals(browser, work, 3)
    # Rename with New name empty renames in place; Undo gives the disk back.
    click_row(browser, 4)
    browser.click("Rename")
    expect_name_field(browser, 4, work.catalog()[4][2], "Rename with no new name")
    browser.page("Input.insertText", text="by button")
    browser.act(lambda: browser.press("Enter"))
    expect_image(browser, "Rename in place", native_step(work, "-n", "disk.img", "4", "by button"),
                 "games.img")
    browser.click("Undo")
    expect_image(browser, "Undo of the rename in place", before, "games.img")
    # The command line's disk as the page's again, for the session's last comparison.
    with open(work.disk, "wb") as f:
        f.write(before)


def dark_mode_kept(browser, work, page_url):
    """With the system's dark mode the page's text is light on dark, its alert in the light
    red of the dark theme, a selected row and its preview shown."""
    browser.page("Emulation.setEmulatedMedia",
                 features=[{"name": "prefers-color-scheme", "value": "dark"}])
    click_row(browser, 1)
    do_step(browser, work, ("entries", "9", "Delete"))
    colours = browser.evaluate("""(() => {
      const colour = (e, p) => getComputedStyle(e)[p];
      return {text: colour(document.body, 'color'),
              scheme: colour(document.documentElement, 'colorScheme'),
              alert: colour(document.getElementById('alert'), 'color')};
    })()""")
    levels = [int(v) for v in re.findall(r"\d+", colours["text"])[:3]]
    if min(levels) < 200 or "dark" not in colours["scheme"]:
        raise Failure(f"in dark mode the page's text is {colours['text']} ({colours['scheme']})")
    expect_equal("the alert's colour in dark mode", colours["alert"], "rgb(255, 138, 128)")


def orphan_chain(path, name):
    """Frees the first record of the file named `name`, as a deletion cut short after it
    leaves it: its continuation records are orphans."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    for at in range(0, 3 * 36 * 256, 256):
        if data[at] <= 3 and data[at + 1:at + 11] == name.encode().ljust(10):
            data[at:at + 18] = b"\xe5" * 18
            break
    else:
        raise Failure(f"no first record of the disk is named {name!r}")
    with open(path, "wb") as f:
        f.write(data)


@dataclass
class Session:
    name: str
    # native commands, each on disk.img, that make the starting disk; ("poke", OFFSET, BYTE)
    # changes a byte of it, ("name-bytes", OLD, NEW) a name
    setup: list
    opened: tuple  # how the page gets it
    steps: list = field(default_factory=list)
    native: list = field(default_factory=list)  # the same as the steps, on the command line
    downloads: list = field(default_factory=list)
    # For a refused action: a pattern whose first group (or whole match) is a line, or part of
    # one, of the native command's output that the page's alert must hold, and the names the
    # alert must hold too. The disk must stay as it was.
    refusal: str = None
    refusal_names: list = field(default_factory=list)
    alert_holds: list = field(default_factory=list)  # texts of the page's own refusals
    status_holds: list = field(default_factory=list)  # texts the final status must hold
    status_from_native: str = None  # the native output's lines of this pattern are in the status
    extra_inputs: dict = field(default_factory=dict)  # inputs/NAME: its bytes
    served: bool = False  # the page from a static web server on 127.0.0.1, not from file://
    width: int = 1280  # of the window; at a phone's width the page must not scroll sideways
    height: int = 900
    # A session that is more than a list of steps: script(browser, work, page_url), run after
    # the steps; it checks what it does as it goes, and leaves the native disk where the
    # page's is.
    script: object = None


DEMO = [("-c",), ("-w", "demo.tap")]
# The lines in which -w tells what it took from a TZX or PZX tape and what it wrote.
TAPE_WRITTEN = r"^(?:[\w.-]+: (?:TZX|PZX) tape, \d+ data blocks? taken, \d+ blocks? skipped|" \
               r"Files written: \d+; tracks left free: \d+)$"
# A disk with a hole: the demo's screen (one track) deleted, and a code file after the demo.
HOLED = [("-c",), ("-w", "demo.tap"), ("-w", "code.tap"), ("-d", "1")]
FULL = [("-c",), ("-w", "full.tap")]
# Six files: the demo's, a code block and a BASIC program.
SIX = DEMO + [("-w", "code.tap"), ("-w", "basic.tap")]
# The demo's disk with the type byte 3C in the free dir record 40 (its sector is at byte 11264).
DAMAGED = DEMO + [("poke", 11264, 0x3C)]
# A PC boot sector (a jump at byte 0, the signature 55 AA at bytes 510 and 511) and no
# directory sector of zeros.
PC_BOOT_DISK = (bytes([0xEB, 0x3C, 0x90]) + b"MSDOS5.0" + bytes(499) + b"\x55\xAA"
                + bytes([0xF6]) * (IMAGE_SIZE - 512))

SESSIONS = [
    # Opening disks: the catalog, the free tracks and the image as the command line sees them.
    Session("OpenShowsTheCatalog", DEMO, ("file", "games.img")),
    Session("OpenFullDiskShowsTheCatalog", FULL, ("file", "full.img")),
    Session("OpenHoledDiskShowsTheCatalog", HOLED, ("file", "holed.IMG")),
    Session("OpenHfe", HOLED, ("hfe", "holed.hfe")),
    Session("OpenEdsk", HOLED, ("edsk", "holed.dsk")),
    Session("OpenSectorIdOrder", DEMO, ("sector-id", "moved.img"),
            status_holds=["sector-ID order", "own order"]),
    Session("NewBlankDisk", [("-c",)], ("new",)),
    # Writing tapes: -w of each, in the order given.
    Session("AddTapesToBlankDisk", [("-c",)], ("new",),
            steps=[("add", ["basic.tap", "code.tap", "demo.tap"])],
            native=[("-w", "basic.tap"), ("-w", "code.tap"), ("-w", "demo.tap")],
            status_from_native=r"^Files written: \d+; tracks left free: \d+$"),
    Session("AddTapeFillsTheFirstHole", HOLED, ("file", "holed.img"),
            steps=[("add", ["basic.tap"])], native=[("-w", "basic.tap")],
            status_from_native=r"^Files written: \d+; tracks left free: \d+$"),
    # TZX and PZX tapes: read by the same libspectrum as the command line's, block for block.
    Session("AddTzxTapesMadeByTapeconv", HOLED, ("file", "holed.img"),
            steps=[("add", ["basic.tzx", "demo.tzx"])], native=[("-w", "basic.tzx"), ("-w", "demo.tzx")],
            status_from_native=TAPE_WRITTEN),
    Session("AddPzxTape", [("-c",)], ("new",),
            steps=[("add", ["code.pzx"])], native=[("-w", "code.pzx")],
            status_from_native=TAPE_WRITTEN),
    Session("AddTurboAndPureDataTzx", DEMO, ("file", "games.img"),
            steps=[("add", ["code-mixed.tzx", "basic-mixed.tzx"])],
            native=[("-w", "code-mixed.tzx"), ("-w", "basic-mixed.tzx")],
            status_from_native=TAPE_WRITTEN),
    Session("DropTzxAndPzxTapes", HOLED, ("file", "holed.img"),
            steps=[("drop", ["code.tzx", "basic.pzx", "demo-mixed.tzx"])],
            native=[("-w", "code.tzx"), ("-w", "basic.pzx"), ("-w", "demo-mixed.tzx")],
            status_from_native=TAPE_WRITTEN),
    Session("AddCutTzxIsRefused", DEMO, ("file", "games.img"),
            steps=[("add", ["code.tap", "demo-cut.tzx"])], native=[("-w", "demo-cut.tzx")],
            refusal=r"^demo-cut\.tzx: (.+)$", refusal_names=["demo-cut.tzx"]),
    Session("AddTzxWithCswRecordingIsRefused", [("-c",)], ("new",),
            steps=[("add", ["code-csw.tzx"])], native=[("-w", "code-csw.tzx")],
            refusal=r"^code-csw\.tzx: (.+)$", refusal_names=["code-csw.tzx"]),
    Session("DropImageThenTapes", HOLED, ("dropped", "holed.img"),
            steps=[("drop", ["basic.tap", "code.tap"])],
            native=[("-w", "basic.tap"), ("-w", "code.tap")],
            status_from_native=r"^Files written: \d+; tracks left free: \d+$"),
    # Refusals: the command line's words, and nothing changed.
    Session("AddCutTapeIsRefused", DEMO, ("file", "games.img"),
            steps=[("add", ["cut.tap"])], native=[("-w", "cut.tap")],
            refusal=r"--> (Bad size: TAP file too small!)$", refusal_names=["cut.tap"]),
    Session("AddGoodAndCutTapesChangesNothing", DEMO, ("file", "games.img"),
            steps=[("add", ["code.tap", "cut.tap"])], native=[("-w", "cut.tap")],
            refusal=r"--> (Bad size: TAP file too small!)$", refusal_names=["cut.tap"]),
    Session("AddToFullDiskIsRefused", FULL, ("file", "full.img"),
            steps=[("add", ["code.tap"])], native=[("-w", "code.tap")],
            refusal=r"^Disk image full, writing aborted\.$", refusal_names=["code.tap"]),
    Session("AddWithoutRunLongEnoughIsRefused", DEMO, ("file", "games.img"),
            steps=[("add", ["full.tap"])], native=[("-w", "full.tap")],
            refusal=r"^Not enough continuous free space available on disk, writing aborted\.$",
            refusal_names=["full.tap"]),
    Session("OpenNoImageKeepsTheDisk", DEMO, ("file", "games.img"),
            steps=[("open", "notes.img")], native=[("-l", "../inputs/notes.img")],
            refusal=r"^(Invalid Kavlo disk image file specified - file size = 100)$",
            extra_inputs={"notes.img": b"not a disk\n" * 9 + b"x"}),
    Session("OpenZerosKeepsTheDisk", DEMO, ("file", "games.img"),
            steps=[("open", "zeros.img")], native=[("-l", "../inputs/zeros.img")],
            refusal=r"^(Invalid disk image - dir entries cannot be full of zeros)$",
            extra_inputs={"zeros.img": bytes(IMAGE_SIZE)}),
    # Files of another system: refused on opening, with the command line's line.
    Session("OpenNoiseIsRefused", DEMO, ("file", "games.img"),
            steps=[("open", "noise.img")], native=[("-l", "../inputs/noise.img")],
            refusal=r"noise\.img (does not look like a Kavlo disk: \d+ of its 77 dir records hold "
                    r"type bytes no Kavlo record has)$",
            refusal_names=["noise.img"],
            extra_inputs={"noise.img": random.Random(7).randbytes(IMAGE_SIZE)}),
    Session("OpenPcDiskIsRefused", DEMO, ("file", "games.img"),
            steps=[("open", "pc.img")], native=[("-l", "../inputs/pc.img")],
            refusal=r"pc\.img (looks like a PC \(FAT\) disk image, not a Kavlo disk)$",
            refusal_names=["pc.img"], extra_inputs={"pc.img": PC_BOOT_DISK}),
    # A damaged disk is shown, and takes no change.
    Session("DeleteOnDamagedDiskIsRefused", DAMAGED, ("file", "games.img"),
            steps=[("entries", "0", "Delete")], native=[("-d", "0")],
            refusal=r"(dir record #40 holds type byte 3C, which no Kavlo record has "
                    r"\(1 such record\)): the disk is damaged",
            refusal_names=["games.img"]),
    Session("DeleteMissingEntryIsRefused", DEMO, ("file", "games.img"),
            steps=[("entries", "9", "Delete")], native=[("-d", "9")],
            refusal=r"^(Catalog entry #9 does not exist: .*)$"),
    Session("ReversedRangeIsRefused", DEMO, ("file", "games.img"),
            steps=[("entries", "3-1", "Set R/O")], native=[("-r1", "3-1")],
            refusal=r"^(First number should be < the second\.)$"),
    Session("ExtractOfBadRangeIsRefused", DEMO, ("file", "games.img"),
            steps=[("entries", "2-x", "Download TAP")], native=[("-x", "2-x")],
            refusal=r"^(Wrong syntax for file range\.)$"),
    Session("RenameTooLongIsRefused", DEMO, ("file", "games.img"),
            steps=[("rename", "1", "abcdefghijk")], native=[("-n", "1", "abcdefghijk")],
            refusal=r"^(The new name is longer than 10 characters\.)$"),
    Session("RenameOfRangeIsRefused", DEMO, ("file", "games.img"),
            steps=[("rename", "1-2", "level one")], native=[("-n", "1-2", "level one")],
            refusal=r"^(Only one catalog entry can be renamed at a time)",
            alert_holds=["give one number in Catalog entries"]),
    Session("RefusalThenWriteClearsTheAlert", DEMO, ("file", "games.img"),
            steps=[("add", ["cut.tap"], REFUSED), ("add", ["code.tap"])],
            native=[("-w", "cut.tap"), ("-w", "code.tap")],
            status_from_native=r"^Files written: \d+; tracks left free: \d+$"),
    # Changes: the image byte for byte as the command line leaves it.
    Session("DeleteRange", HOLED, ("file", "holed.img"),
            steps=[("entries", "1-2", "Delete")], native=[("-d", "1-2")]),
    Session("KeyboardAloneDeletes", HOLED, ("file", "holed.img"),
            steps=[("keyboard", "0-1", "Delete")], native=[("-d", "0-1")]),
    Session("SetReadOnlyAndSystem", DEMO, ("file", "games.img"),
            steps=[("entries", "0-1", "Set R/O"), ("entries", "3", "Set SYS")],
            native=[("-r1", "0-1"), ("-s1", "3")]),
    Session("SetReadWriteAndDir", DEMO + [("-r1", "0-3")], ("file", "games.img"),
            steps=[("entries", "1-2", "Set R/W"), ("entries", "1", "Set DIR")],
            native=[("-r0", "1-2"), ("-s0", "1")]),
    Session("RenameEntry", DEMO, ("file", "games.img"),
            steps=[("rename", "2", "level one")], native=[("-n", "2", "level one")]),
    # A name holds 1 to 10 ASCII characters, the bytes a tape's name may hold for the disk
    # to take it back; a name of other bytes on a disk is shown, downloaded and renamed away.
    Session("RenameRefusesAnAccentedName", DEMO, ("file", "games.img"),
            steps=[("rename", "2", "café €")],
            alert_holds=["The new name holds the byte 0xC3, which is not printable ASCII: a name "
                         "holds 1 to 10 printable ASCII characters (0x20 to 0x7E)."]),
    Session("RenameOfTenCharactersInElevenBytesIsRefused", DEMO, ("file", "games.img"),
            steps=[("rename", "2", "abcdefghié")],
            alert_holds=["The new name holds the byte 0xC3, which is not printable ASCII"]),
    Session("AccentedNameIsListedAndDownloaded",
            DEMO + [("name-bytes", "game code", "café €".encode())], ("file", "games.img"),
            downloads=[("tap", "2"), ("tap", "1-3")]),
    Session("AccentedNameIsRenamedAway",
            DEMO + [("name-bytes", "game code", b"\xa9 1982")], ("file", "games.img"),
            steps=[("rename", "2", "level one")], native=[("-n", "2", "level one")]),
    Session("CompactGathersTheFreeTracks", HOLED, ("file", "holed.img"),
            steps=[("click", "Compact")], native=[("-z",)]),
    Session("DeleteCompactAndWrite", DEMO, ("file", "games.img"),
            steps=[("entries", "1", "Delete"), ("click", "Compact"), ("add", ["code.tap"]),
                   ("rename", "0", "start")],
            native=[("-d", "1"), ("-z",), ("-w", "code.tap"), ("-n", "0", "start")]),
    # One action per intent, on the disk shown.
    Session("DoubleClickDeletesOneFile", HOLED, ("file", "holed.img"),
            steps=[("double-click", "1", "Delete")], native=[("-d", "1")]),
    Session("HeldEnterDeletesOneFile", HOLED, ("file", "holed.img"),
            steps=[("hold-enter", "0", "Delete")], native=[("-d", "0")]),
    Session("DeleteDuringOpeningActsOnTheShownDisk", DEMO, ("file", "games.img"),
            script=delete_during_opening),
    # Nothing lost without a word: Undo and Redo, and a question before leaving changes.
    Session("UndoGivesBackEveryEarlierDisk", HOLED, ("file", "holed.img"),
            script=undo_every_change),
    Session("ReloadAsksOverChangesNotDownloaded", DEMO, ("file", "games.img"),
            script=ask_before_leaving),
    Session("RepeatedAlertIsAnnouncedAgain", DEMO, ("file", "games.img"),
            script=announce_each_message),
    # Select, then act: the rows chosen by mouse and keys, each action on them.
    Session("SelectRowsThenAct", SIX, ("file", "games.img"), script=select_then_act),
    Session("SelectAtPhoneWidth", SIX, ("file", "games.img"), script=select_then_act, width=360,
            height=640),
    Session("RenameInPlace", SIX, ("file", "games.img"), script=rename_in_place),
    Session("RenameInPlaceAtPhoneWidth", SIX, ("file", "games.img"), script=rename_in_place,
            width=360, height=640),
    # Look inside: the preview of each kind of file, and the track map.
    Session("PreviewShowsEachKindOfFile", SIX + [("-w", "screen.tap"), ("-w", "arrays.tap")], ("file", "games.img"),
            script=preview_every_kind),
    Session("PreviewAtPhoneWidth", SIX + [("-w", "screen.tap"), ("-w", "arrays.tap")],
            ("file", "games.img"), script=preview_every_kind, width=360, height=640),
    Session("TrackMapAsListed", HOLED + [("-w", "basic.tap")], ("file", "holed.img"),
            script=track_map_as_listed),
    Session("TrackMapOfFullDisk", FULL, ("file", "full.img"), script=track_map_as_listed),
    # Save gives the format the disk came in.
    Session("SaveHfeAfterChange", HOLED, ("hfe", "holed.hfe"),
            steps=[("entries", "1", "Delete"), ("add", ["basic.tap"])],
            native=[("-d", "1"), ("-w", "basic.tap")], downloads=[("save", "holed.hfe")]),
    Session("SaveEdskAfterChange", HOLED, ("edsk", "holed.dsk"),
            steps=[("entries", "0-1", "Set R/O")], native=[("-r1", "0-1")],
            downloads=[("save", "holed.dsk")]),
    Session("SaveImage", DEMO, ("file", "games.img"), steps=[("click", "Compact")],
            native=[("-z",)], downloads=[("save", "games.img")]),
    # Check and Repair: what -k finds and what -kf does.
    Session("CheckThenRepairFreesOrphans", DEMO + [("orphan", "game code")], ("file", "games.img"),
            script=check_then_repair),
    Session("CheckThenRepairFreesAForeignRecord", DAMAGED, ("file", "games.img"),
            script=check_then_repair),
    Session("DarkModeIsKept", DEMO, ("file", "games.img"), script=dark_mode_kept),
    # Downloads: what diskimg-convert and -x write.
    Session("DownloadHfeAndEdsk", HOLED, ("file", "holed.img"), downloads=[("hfe",), ("edsk",)]),
    Session("DownloadTapOfOneEntry", DEMO, ("file", "games.img"), downloads=[("tap", "2")]),
    Session("DownloadTapOfRange", HOLED, ("file", "holed.img"), downloads=[("tap", "0-3")]),
    # At a phone's width.
    Session("PhoneWidthWritesAndRenames", HOLED, ("file", "holed.img"),
            steps=[("add", ["basic.tap"]), ("rename", "3", "phone")],
            native=[("-w", "basic.tap"), ("-n", "3", "phone")], width=360),
    # Each message in view at a phone's width (the check after every step of every session).
    Session("PhoneWidthShowsEachMessage", HOLED, ("file", "holed.img"),
            steps=[("entries", "1", "Delete"), ("click", "Compact"), ("entries", "0", "Set R/O"),
                   ("entries", "9", "Delete", REFUSED), ("click", "Undo"), ("click", "Redo"),
                   ("rename", "1", "phone"), ("add", ["basic.tap"]),
                   ("entries", "0", "Download TAP")],
            native=[("-d", "1"), ("-z",), ("-r1", "0"), ("-n", "1", "phone"),
                    ("-w", "basic.tap")], width=360, height=640),
    # The same page from a static web server.
    Session("ServedPageWritesAndDownloads", HOLED, ("hfe", "holed.hfe"),
            steps=[("add", ["basic.tap"]), ("entries", "1", "Delete")],
            native=[("-w", "basic.tap"), ("-d", "1")],
            downloads=[("tap", "0-2"), ("edsk",)], served=True),
]


# ---------------------------------------------------------------------------------------
# Running a session.


def native_argv(command, disk="disk.img", tapes=None):
    """One native command of the table as argv: the disk after the command word, tapes by path."""
    word, *rest = command
    if word == "-c":
        return [word, disk]
    if word == "-l":
        return [word, *rest]
    if word == "-w":
        return [word, disk, tapes(rest[0])]
    return [word, disk, *rest]


def page_input(work, session):
    """Makes the file the page opens; returns its path (None for a new blank disk)."""
    kind = session.opened[0]
    if kind == "new":
        return None
    path = work.path("inputs", session.opened[1])
    if kind in ("file", "dropped"):
        shutil.copy(work.disk, path)
    elif kind in ("hfe", "edsk"):
        work.convert("disk.img", path)  # the format follows from the name
    elif kind == "sector-id":
        work.copy("-di", "disk.img")
        shutil.move(os.path.join(work.native, "disk_deinterleaved.img"), path)
    else:
        raise ValueError(kind)
    return path


def rename_in_records(path, old, new):
    """Gives the entry named `old` the name bytes `new` in each record of its chain, in
    place: the directory records stand at the start of the sectors of the first tracks."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    old_bytes, new_bytes = old.encode().ljust(10), new.ljust(10)
    found = 0
    for at in range(0, 3 * 36 * 256, 256):
        if data[at] in (0, 1, 2, 3, 0xE4) and data[at + 1:at + 11] == old_bytes:
            data[at + 1:at + 11] = new_bytes
            found += 1
    if not found:
        raise Failure(f"no record of the disk is named {old!r}")
    with open(path, "wb") as f:
        f.write(data)


OPTION = re.compile(r"(^|[\s(])--?[a-z]")


def expect_page_words(state, what):
    """The messages name the page's controls, never a command-line option."""
    for box in ("status", "alert"):
        if OPTION.search(state[box]):
            raise Failure(f"after {what} the {box} names a command-line option: {state[box]!r}")


def expect_message_in_view(browser, what):
    """The message of the action just done is on the screen: the start of the alert when
    it says something, else of the status."""
    where = browser.evaluate("""(() => {
      const box = ['alert', 'status'].map(id => document.getElementById(id))
        .find(b => b.textContent !== '');
      if (!box) return null;
      const r = box.getBoundingClientRect();
      return {top: r.top, height: window.innerHeight};
    })()""")
    if where is not None and not 0 <= where["top"] < where["height"]:
        raise Failure(f"after {what} the message starts at {where['top']} px, outside the "
                      f"window's {where['height']} px")


def expect_live_regions(browser):
    """The status and alert regions are in the accessibility tree, while empty too, so that
    what comes into them is heard."""
    nodes = {n.get("backendDOMNodeId"): n for n in browser.accessibility_tree()}
    for selector, role in (('[role="status"]', "status"), ('[role="alert"]', "alert")):
        node = nodes.get(browser._node(selector))
        if node is None or node.get("ignored") or node.get("role", {}).get("value") != role:
            raise Failure(f"the accessibility tree holds no {role} region for {selector}: {node}")


def page_state(browser):
    """What the page shows of the disk: catalog rows, free-tracks line, status, alert."""
    table = browser.evaluate("""(() => {
      const tables = document.querySelectorAll('table[aria-label="Catalog"]');
      if (tables.length !== 1) return {error: tables.length + ' catalog tables'};
      const t = tables[0];
      const head = t.querySelectorAll('thead > tr');
      const rows = [...t.querySelectorAll('tbody > tr')].map(
        r => [...r.children].map(c => [c.tagName, c.textContent.trim()]));
      return {head: head.length, rows: rows, bodies: t.tBodies.length};
    })()""")
    if "error" in table:
        raise Failure(table["error"])
    if table["head"] != 1 or table["bodies"] != 1:
        raise Failure(f"the catalog has {table['head']} header rows and {table['bodies']} bodies")
    rows = []
    for row in table["rows"]:
        if [tag for tag, _ in row] != ["TD"] * 9:
            raise Failure(f"a catalog row holds the cells {row}, not 9 td cells")
        rows.append([text for _, text in row])
    return {
        "catalog": rows,
        "free": browser.text('output[aria-label="Free tracks"]'),
        "status": browser.text('[role="status"]'),
        "alert": browser.text('[role="alert"]'),
    }


def expect_equal(what, page, native):
    if page != native:
        raise Failure(f"{what}:\n  page:         {page!r}\n  command line: {native!r}")


def expect_same_bytes(what, page, native):
    if page != native:
        first = next((i for i, (a, b) in enumerate(zip(page, native)) if a != b), min(len(page), len(native)))
        raise Failure(f"{what}: the page's {len(page)} bytes differ from the command line's "
                      f"{len(native)} bytes from offset {first}")


def expect_disk(browser, work, image_name, state):
    """The page shows and downloads the native disk."""
    expect_equal("catalog rows", state["catalog"], work.catalog())
    expect_equal("free tracks", state["free"], work.free_line())
    name, data = browser.download("Download image")
    expect_equal("downloaded image's name", name, image_name)
    expect_same_bytes("downloaded image", data, work.read(work.disk))


# The page's controls, each of which the keyboard must reach.
CONTROLS = ["Open disk image", "New blank disk", "Add tape files", "Catalog entries", "Download TAP",
            "Delete", "Set R/O", "Set R/W", "Set SYS", "Set DIR", "New name", "Rename", "Save",
            "Compact", "Check", "Repair", "Download image", "Download HFE", "Download EDSK"]


def keyboard_step(browser, entries, button):
    """With the keyboard alone: Tab round the page through every control, then Tab to the
    entries field, type the range, Tab to the button and press Enter."""
    reached = []
    for _ in range(3 * len(CONTROLS)):
        browser.press("Tab")
        reached.append(browser.focused())
    missing = [c for c in CONTROLS if c not in reached]
    # The catalog is one stop too: the row the keyboard is on.
    if browser.evaluate("document.querySelector('table[aria-label=\"Catalog\"] tbody tr') !== null"):
        rows = browser.evaluate("""[...document.querySelectorAll('table[aria-label="Catalog"] tbody tr')]
          .map(r => r.textContent.trim())""")
        if not any(r in rows for r in reached):
            missing.append("a catalog row")
    if missing:
        raise Failure(f"Tab never reaches {missing}; it reaches {reached}")
    browser.tab_to("Catalog entries")
    browser.evaluate("document.activeElement.select()")
    browser.page("Input.insertText", text=entries)
    browser.tab_to(button)
    browser.act(lambda: browser.press("Enter"))


def do_step(browser, work, step):
    kind = step[0]
    if kind == "add":
        browser.choose_files("Add tape files", [work.tape(t) for t in step[1]])
    elif kind == "entries":
        browser.type_into("Catalog entries", step[1])
        browser.click(step[2])
    elif kind == "rename":
        browser.type_into("Catalog entries", step[1])
        browser.type_into("New name", step[2])
        browser.click("Rename")
    elif kind == "click":
        browser.click(step[1])
    elif kind == "open":
        browser.choose_files("Open disk image", [work.path("inputs", step[1])])
    elif kind == "keyboard":
        keyboard_step(browser, step[1], step[2])
    elif kind == "drop":
        browser.drop([work.tape(t) for t in step[1]])
    elif kind == "double-click":
        browser.type_into("Catalog entries", step[1])
        one_action(browser, lambda: browser.mouse_click(step[2], clicks=2))
    elif kind == "hold-enter":
        browser.type_into("Catalog entries", step[1])
        browser.tab_to(step[2])
        one_action(browser, lambda: browser.hold_key("Enter", 8))
    else:
        raise ValueError(kind)


def pause(browser, ms):
    browser.evaluate(f"new Promise(done => setTimeout(done, {ms}))")


def one_action(browser, perform):
    """Does what a person does once, and checks that the page made one action of it: one,
    and no other after it (longer than the page's pause between two messages)."""
    before = browser.done_count()
    perform()
    browser.wait_done(before)
    pause(browser, 600)
    after = browser.done_count()
    if after != before + 1:
        raise Failure(f"the page made {after - before} actions of one")


def prepare(work, session):
    """Makes the tapes, the starting disk and the page's inputs; returns the path of the file
    the page opens (None for a new blank disk) and the name of its image download."""
    for step in session.steps:
        if step[0] in ("add", "drop"):
            for tape in step[1]:
                work.tape(tape)
    for command in session.setup:
        if command[0] == "poke":
            # One byte of the disk changed in place.
            with open(work.disk, "r+b") as f:
                f.seek(command[1])
                f.write(bytes([command[2]]))
        elif command[0] == "name-bytes":
            rename_in_records(work.disk, command[1], command[2])
        elif command[0] == "orphan":
            orphan_chain(work.disk, command[1])
        else:
            work.copy(*native_argv(command, tapes=work.tape))
    for name, data in session.extra_inputs.items():
        with open(work.path("inputs", name), "wb") as f:
            f.write(data)
    opened = page_input(work, session)
    if opened is None:
        return None, "new.img"
    return opened, os.path.splitext(os.path.basename(opened))[0] + ".img"


def open_disk(browser, session, opened):
    if opened is None:
        browser.click("New blank disk")
    elif session.opened[0] == "dropped":
        browser.drop([opened])
    else:
        browser.choose_files("Open disk image", [opened])
    state = page_state(browser)
    if state["alert"]:
        raise Failure(f"opening the disk raised the alert {state['alert']!r}")


def run_native(work, session):
    """The session's commands on the native disk; their output, which names each tape as the
    page does, by its file's name."""
    output = ""
    for command in session.native:
        # A refusal ends with 1, a bad command line (a range where one entry goes) with 2.
        output += work.copy(*native_argv(command, tapes=work.tape), accept=(0, 1, 2))
    return output.replace(work.path("tapes") + os.sep, "")


def expect_nothing_fetched(browser, page_url):
    """The page is whole in itself: it asked for nothing but its own address, its inlined
    data and the blobs of its downloads (its icon is inlined too, so that a served page asks
    for no favicon)."""
    fetched = [url for url in browser.requests()
               if url != page_url and not url.startswith(("data:", "blob:"))]
    if fetched:
        raise Failure(f"the page fetched {fetched}")


@contextlib.contextmanager
def static_server(page):
    """A static web server of the page's folder on a free port of 127.0.0.1; the page's address."""
    handler = functools.partial(QuietHandler, directory=os.path.dirname(page))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/{os.path.basename(page)}"
    finally:
        server.shutdown()
        server.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_session(session, build, page, browser_path):
    with contextlib.ExitStack() as stack:
        if session.served:
            page_url = stack.enter_context(static_server(page))
        else:
            page_url = "file://" + page
        run_session_at(session, build, page_url, browser_path)


def run_session_at(session, build, page_url, browser_path):
    import devtools  # here: python3-websocket is checked before

    root = tempfile.mkdtemp(prefix=f"diskimg-web.{session.name}.")
    watcher = devtools.remove_when_gone(root)
    try:
        work = Work(root, build)
        opened, image_name = prepare(work, session)
        refused = session.refusal is not None or session.alert_holds
        with devtools.Browser(browser_path, width=session.width, height=session.height) as browser:
            browser.open(page_url)
            expect_live_regions(browser)
            open_disk(browser, session, opened)
            expect_message_in_view(browser, "the opening")
            native_before = work.read(work.disk)
            if refused:
                before = browser.download("Download image")[1]
                expect_same_bytes("image downloaded before the refused action", before, native_before)

            state = page_state(browser)
            for step in session.steps:
                do_step(browser, work, step)
                state = page_state(browser)
                expect_page_words(state, step)
                expect_message_in_view(browser, step)
                if step[-1] == REFUSED:
                    if not state["alert"]:
                        raise Failure(f"the step {step} left the alert empty")
                elif not refused and state["alert"]:
                    raise Failure(f"the step {step} raised the alert {state['alert']!r}")
            if session.script is not None:
                session.script(browser, work, page_url)
                state = page_state(browser)
            native_output = run_native(work, session)

            if refused:
                if work.read(work.disk) != native_before:
                    raise Failure("the command line changed the disk in a session meant to be refused")
                check_refusal(session, state, native_output)
            if session.status_from_native:
                expect_lines_in_order("status", state["status"],
                                      native_lines(session.status_from_native, native_output))
            for text in session.status_holds:
                if text not in state["status"]:
                    raise Failure(f"the status {state['status']!r} does not say {text!r}")
            expect_disk(browser, work, image_name, state)
            for download in session.downloads:
                check_download(browser, work, download)
            expect_nothing_fetched(browser, page_url)
            wide = browser.evaluate("document.documentElement.scrollWidth")
            if wide > session.width:
                raise Failure(f"the page is {wide} px wide in a window of {session.width} px")
    finally:
        shutil.rmtree(root, ignore_errors=True)
        os.close(watcher)


def native_line(pattern, output):
    """The first group (or the whole match) of a pattern on a line of the native output."""
    match = re.search(pattern, output, re.MULTILINE)
    if match is None:
        raise Failure(f"the command line did not print {pattern!r}:\n{output}")
    return match.group(1) if match.groups() else match.group(0)


def native_lines(pattern, output):
    """Every line of the native output that a pattern matches whole."""
    lines = [line for line in output.split("\n") if re.fullmatch(pattern, line)]
    if not lines:
        raise Failure(f"the command line did not print {pattern!r}:\n{output}")
    return lines


def expect_lines_in_order(what, text, lines):
    """The page's text holds each of these lines, in this order."""
    shown = text.split("\n")
    at = 0
    for line in lines:
        try:
            at = shown.index(line, at) + 1
        except ValueError:
            raise Failure(f"the {what} {text!r} does not say {line!r} (in the command line's order)") from None


def check_refusal(session, state, native_output):
    wanted = list(session.alert_holds) + list(session.refusal_names)
    if session.refusal is not None:
        wanted.append(native_line(session.refusal, native_output))
    if not state["alert"]:
        raise Failure("the refused action left the alert empty")
    for text in wanted:
        if text not in state["alert"]:
            raise Failure(f"the alert {state['alert']!r} does not say {text!r}")


def check_download(browser, work, download):
    kind = download[0]
    if kind == "tap":
        browser.type_into("Catalog entries", download[1])
        name, data = browser.download("Download TAP")
        native_name, native_data = work.extract(download[1])
        expect_equal(f"name of the .TAP download of {download[1]}", name, native_name)
        expect_same_bytes(f".TAP download of {download[1]}", data, native_data)
        return
    if kind == "save":
        # Save gives the format the disk came in, under the name it came by.
        name, data = browser.download("Save")
        expect_equal("name of the saved file", name, download[1])
        native_file = work.path("native-saved" + os.path.splitext(download[1])[1])
        if download[1].endswith(".img"):
            shutil.copy(work.disk, native_file)
        else:
            work.convert("disk.img", native_file)
        expect_same_bytes("the saved file", data, work.read(native_file))
        return
    button, endings = {"hfe": ("Download HFE", (".hfe",)),
                       "edsk": ("Download EDSK", (".dsk", ".edsk"))}[kind]
    name, data = browser.download(button)
    if not name.lower().endswith(endings):
        raise Failure(f"the {button} file is named {name!r}")
    native_file = work.path(f"native-out{endings[0]}")
    work.convert("disk.img", native_file)
    expect_same_bytes(button, data, work.read(native_file))


# ---------------------------------------------------------------------------------------
# The command line of this script.


def skip(name, why):
    """Says why the session cannot run, logs it for ctest's report, and ends with 77; under CI,
    where every test must run, fails instead."""
    if os.environ.get("CI"):
        print(f"FAIL (CI: every test must run): {why}")
        sys.exit(1)
    print(f"skipped: {why}")
    log = os.environ.get("DISKIMG_SKIP_LOG")
    if log:
        with open(log, "a") as f:
            f.write(f"Web.{name}: {why}\n")
    sys.exit(SKIP_STATUS)


def main():
    parser = argparse.ArgumentParser(description="Runs one of the page's user sessions.")
    parser.add_argument("--build", help="the native build folder (diskimg-copy, diskimg-convert)")
    parser.add_argument("--page", help="the built page, diskimg-web.html")
    parser.add_argument("--list", action="store_true", help="name the sessions")
    parser.add_argument("session", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(s.name for s in SESSIONS))
        return 0
    sessions = {s.name: s for s in SESSIONS}
    if args.session not in sessions or not args.build or not args.page:
        parser.error(f"give --build, --page and one of: {', '.join(sessions)}")
    session = sessions[args.session]
    # A termination (ctest's, a person's) ends the session through its clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        import devtools
    except ImportError:
        skip(session.name, "python3-websocket is not installed; install it: apt-get install python3-websocket")
    browser = devtools.find_browser()
    if browser is None:
        skip(session.name, "chromium is not on PATH (nor named by DISKIMG_CHROMIUM); "
             "install it: apt-get install chromium")
    if not os.path.exists(args.page):
        if shutil.which("em++"):
            print(f"FAIL: the page {args.page} is missing though em++ is on PATH: "
                  "build the target diskimg-web-page")
            return 1
        skip(session.name, f"the page {args.page} was not built: em++ is not on PATH; "
             "install it: apt-get install emscripten")
    try:
        run_session(session, os.path.abspath(args.build), os.path.abspath(args.page), browser)
    except Skip as why:
        skip(session.name, str(why))
    except (Failure, devtools.DriverError) as failure:
        print(f"FAIL: {failure}")
        return 1
    print(f"Web.{session.name}: the page did what the command line does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
