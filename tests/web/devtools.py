"""A small driver of headless Chromium over the DevTools protocol, for the page's tests.

Chromium runs with a new empty profile in a temporary folder and a debugging port of
its own choosing (read from the profile's DevToolsActivePort). One Browser holds one
page; the page is driven as a person would: files given to its file inputs, text typed
into its fields, buttons clicked with the mouse where they are found by their
accessible name, downloads caught in a temporary folder.
"""

import base64
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import websocket

# The flags of a quiet, reproducible browser: no first-run work, no network of its own.
CHROMIUM_FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-default-browser-check",
    "--remote-debugging-port=0",
]
BROWSER_NAMES = ("chromium", "chromium-browser")
# The environment setting that names the browser to run instead of the one on PATH.
BROWSER_SETTING = "DISKIMG_CHROMIUM"


class DriverError(Exception):
    """The browser or the page did not do what the driver asked of it."""


def find_browser():
    """The browser to run: the one the environment names, else chromium on PATH; or None."""
    named = os.environ.get(BROWSER_SETTING)
    if named:
        return shutil.which(named)
    for name in BROWSER_NAMES:
        path = shutil.which(name)
        if path:
            return path
    return None


def _die_with_parent():
    """In the browser's process before it runs: a signal ends it when the test process ends,
    however the test ends (ctest's time-out kills it without a word)."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


def remove_when_gone(path):
    """Starts a watcher that removes `path` once this process has ended, however it ends (a
    kill that runs no clean-up included): it waits for the end of a pipe only this process
    holds open. The watcher is in a session of its own, out of reach of a kill of this one's
    process group."""
    read_end, write_end = os.pipe()
    subprocess.Popen(["sh", "-c", 'cat >/dev/null; rm -rf -- "$1"', "sh", path],
                     stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True, close_fds=True)
    os.close(read_end)
    os.set_inheritable(write_end, False)
    return write_end


class Browser:
    """One headless Chromium with one page, ended and its profile removed in every path."""

    def __init__(self, binary, width=1280, height=900, timeout=20.0):
        self.timeout = timeout
        self.width = width
        self.profile = tempfile.mkdtemp(prefix="diskimg-web-profile.")
        self.watcher = remove_when_gone(self.profile)
        self.downloads = os.path.join(self.profile, "downloads")
        os.mkdir(self.downloads)
        self.process = None
        self.socket = None
        self.events = []
        self.next_id = 0
        self.session = None
        try:
            self._start(binary, width, height)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self, binary, width, height):
        flags = CHROMIUM_FLAGS + [f"--user-data-dir={self.profile}", f"--window-size={width},{height}"]
        # The sandbox needs user namespaces that root is not given; as any other user it stays.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.log_path = os.path.join(self.profile, "chromium.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(
                [binary] + flags + ["about:blank"],
                stdin=subprocess.DEVNULL,
                stdout=log,
                stderr=log,
                start_new_session=True,
                preexec_fn=_die_with_parent,
            )
        url = self._debugging_url()
        self.socket = websocket.create_connection(url, timeout=self.timeout, suppress_origin=True)
        self.call("Browser.setDownloadBehavior", behavior="allowAndName",
                  downloadPath=self.downloads, eventsEnabled=True)
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.page("Page.enable")
        self.page("Runtime.enable")
        self.page("DOM.enable")
        self.page("Network.enable")
        self.page("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=1, mobile=False)

    def _debugging_url(self):
        """The browser's DevTools address, from the file Chromium writes into its profile."""
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise DriverError(f"the browser ended at start with status {self.process.returncode}:\n"
                                  + self.browser_log())
            try:
                with open(port_file) as f:
                    lines = f.read().split("\n")
                if len(lines) >= 2 and lines[0] and lines[1]:
                    return f"ws://127.0.0.1:{int(lines[0])}{lines[1]}"
            except FileNotFoundError:
                pass
            time.sleep(0.02)
        raise DriverError("the browser wrote no DevToolsActivePort in time:\n" + self.browser_log())

    def browser_log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    def close(self):
        """Ends the browser (politely first) and removes its profile; safe to call twice."""
        if self.socket is not None:
            try:
                self.socket.settimeout(2)
                self._send(None, "Browser.close", {})
            except Exception:
                pass
            try:
                self.socket.close()
            except Exception:
                pass
            self.socket = None
        if self.process is not None:
            try:
                self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
            # The whole process group: the browser's helpers too.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
            self.process = None
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)
            self.profile = None
            os.close(self.watcher)

    # The protocol: commands with ids, answers matched to them, events kept for later.

    def _send(self, session, method, params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        return self.next_id

    def _receive(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise DriverError("the browser did not answer in time")
        self.socket.settimeout(remaining)
        try:
            return json.loads(self.socket.recv())
        except websocket.WebSocketTimeoutException:
            raise DriverError("the browser did not answer in time") from None

    def _command(self, session, method, params):
        wanted = self._send(session, method, params)
        deadline = time.monotonic() + self.timeout
        while True:
            message = self._receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise DriverError(f"{method}: {message['error'].get('message')}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def call(self, method, **params):
        """A command to the browser itself."""
        return self._command(None, method, params)

    def page(self, method, **params):
        """A command to the page."""
        return self._command(self.session, method, params)

    def wait_event(self, method, match=lambda params: True, timeout=None):
        """The parameters of the first event `method` that `match` takes, kept or to come."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for i, event in enumerate(self.events):
                if event["method"] == method and match(event.get("params", {})):
                    del self.events[i]
                    return event.get("params", {})
            message = self._receive(deadline)
            if "method" in message:
                self.events.append(message)

    def requests(self):
        """The addresses the page has asked for so far."""
        self.evaluate("0")  # takes in the events the browser has sent
        return [e["params"]["request"]["url"] for e in self.events
                if e["method"] == "Network.requestWillBeSent"]

    # The page as a person uses it.

    def evaluate(self, expression, timeout=None):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.page("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True, timeout=int((timeout or self.timeout) * 1000))
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise DriverError(f"the page threw: {text}")
        return result["result"].get("value")

    def open(self, url):
        """Loads the page and waits until it says its module has loaded."""
        self.page("Page.navigate", url=url)
        self.wait_for("document.body && document.body.dataset.ready === '1'", "the page never got ready")

    def wait_for(self, condition, failure, timeout=None):
        """Waits until a JavaScript condition holds in the page."""
        ms = int((timeout or self.timeout) * 1000)
        held = self.evaluate(
            "new Promise(done => { const end = performance.now() + %d;"
            " (function look() { let held = false; try { held = !!(%s); } catch (e) {}"
            " if (held) done(true); else if (performance.now() > end) done(false);"
            " else setTimeout(look, 5); })(); })" % (ms, condition),
            timeout=(timeout or self.timeout) + 5)
        if not held:
            raise DriverError(failure)

    def done_count(self):
        return int(self.evaluate("document.body.dataset.done"))

    def wait_done(self, before):
        """Waits until the page has finished the action after `before` (body's data-done)."""
        self.wait_for(f"Number(document.body.dataset.done) > {before}",
                      f"the page did not finish the action (data-done stayed {before})")
        after = self.done_count()
        if after != before + 1:
            raise DriverError(f"data-done went from {before} to {after} for one action")
        return after

    def _node(self, selector):
        """The backend id of the one element a CSS selector finds."""
        found = self.evaluate(f"document.querySelectorAll({json.dumps(selector)}).length")
        if found != 1:
            raise DriverError(f"{found} elements match {selector}, not one")
        result = self.page("Runtime.evaluate", expression=f"document.querySelector({json.dumps(selector)})")
        return self.page("DOM.describeNode", objectId=result["result"]["objectId"])["node"]["backendNodeId"]

    def _named(self, name, role):
        """The backend id of the one shown element with this accessible name and role."""
        root = self.page("Runtime.evaluate", expression="document")["result"]["objectId"]
        nodes = self.page("Accessibility.queryAXTree", objectId=root, accessibleName=name, role=role)["nodes"]
        nodes = [n for n in nodes if not n.get("ignored") and "backendDOMNodeId" in n]
        if len(nodes) != 1:
            raise DriverError(f"{len(nodes)} elements of role {role} are named {name!r}, not one")
        return nodes[0]["backendDOMNodeId"]

    def _click_node(self, node):
        x, y = self.center(node)
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def center(self, node):
        """The middle of an element on the screen, scrolled into view first."""
        self.page("DOM.scrollIntoViewIfNeeded", backendNodeId=node)
        quads = self.page("DOM.getContentQuads", backendNodeId=node)["quads"]
        if not quads:
            raise DriverError("the element to click is not shown")
        quad = quads[0]
        return sum(quad[0::2]) / 4, sum(quad[1::2]) / 4

    def mouse_click(self, name, role="button", clicks=1):
        """Clicks the element of this accessible name `clicks` times in a row, as a double or
        triple click does (the click count rising with each), and does not wait for any action."""
        x, y = self.center(self._named(name, role))
        self.page("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y)
        for count in range(1, clicks + 1):
            for kind in ("mousePressed", "mouseReleased"):
                self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                          clickCount=count)

    def hold_key(self, key, repeats):
        """Holds a key down: its first press, `repeats` auto-repeated presses, then its release."""
        codes = {"Enter": ("Enter", 13, "\r"), " ": ("Space", 32, " ")}
        code, number, text = codes[key]
        for i in range(repeats + 1):
            self.page("Input.dispatchKeyEvent", type="keyDown", key=key, code=code,
                      windowsVirtualKeyCode=number, text=text, autoRepeat=i > 0)
        self.page("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=number)

    def wait_any(self, methods, timeout=None):
        """The first event of one of these methods, kept or to come: (method, parameters)."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for i, event in enumerate(self.events):
                if event["method"] in methods:
                    del self.events[i]
                    return event["method"], event.get("params", {})
            message = self._receive(deadline)
            if "method" in message:
                self.events.append(message)

    def reload_asks(self):
        """Reloads the page as a person pressing F5 does. True when the page asks first whether
        to leave (the question is answered: stay); False when it reloads, once it is ready."""
        asked = ("Page.javascriptDialogOpening", "Page.loadEventFired")
        self.events = [e for e in self.events if e["method"] not in asked]
        self.page("Page.reload")
        method, params = self.wait_any(asked)
        if method == "Page.loadEventFired":
            self.wait_for("document.body && document.body.dataset.ready === '1'",
                          "the page never got ready after the reload")
            return False
        if params.get("type") != "beforeunload":
            raise DriverError(f"the page opened a {params.get('type')} dialog on reload")
        self.page("Page.handleJavaScriptDialog", accept=False)
        self.wait_event("Page.javascriptDialogClosed")
        return True

    def accessibility_tree(self):
        """The page's whole accessibility tree, as a screen reader is given it."""
        return self.page("Accessibility.getFullAXTree")["nodes"]

    def act(self, perform):
        """Runs one action and waits until the page has finished it."""
        before = self.done_count()
        perform()
        self.wait_done(before)

    def click(self, name, role="button"):
        """Clicks the element of this accessible name with the mouse, and waits for the action."""
        node = self._named(name, role)
        self.act(lambda: self._click_node(node))

    def choose_files(self, label, paths):
        """Gives files to the file input of this label, as a person choosing them would."""
        node = self._node(f'input[type="file"][aria-label={json.dumps(label)}]')
        self.act(lambda: self.page("DOM.setFileInputFiles", files=[os.path.abspath(p) for p in paths],
                                   backendNodeId=node))

    def drop(self, paths):
        """Drops files on the middle of the page, as a person dragging them from a file manager."""
        files = [os.path.abspath(p) for p in paths]
        x = self.evaluate("window.innerWidth / 2")
        y = self.evaluate("window.innerHeight / 2")
        data = {"items": [], "files": files, "dragOperationsMask": 1}

        def perform():
            for kind in ("dragEnter", "dragOver", "drop"):
                self.page("Input.dispatchDragEvent", type=kind, x=x, y=y, data=data)
        self.act(perform)

    # The modifier keys held with a click or a key, by the protocol's bits.
    MODIFIERS = {"Alt": 1, "Ctrl": 2, "Meta": 4, "Shift": 8}
    KEYS = {"ArrowDown": ("ArrowDown", 40, ""), "ArrowUp": ("ArrowUp", 38, ""),
            "Home": ("Home", 36, ""), "End": ("End", 35, ""), " ": ("Space", 32, " "),
            "a": ("KeyA", 65, "a"), "Escape": ("Escape", 27, ""), "Delete": ("Delete", 46, ""),
            "F2": ("F2", 113, "")}

    def click_with(self, selector, modifiers=(), clicks=1):
        """Clicks the one element a CSS selector finds with the mouse `clicks` times in a row
        (2: a double click), these modifier keys held ("Shift", "Ctrl", "Meta"); waits for no
        action."""
        bits = sum(self.MODIFIERS[m] for m in modifiers)
        x, y = self.center(self._node(selector))
        self.page("Input.dispatchMouseEvent", type="mouseMoved", x=x, y=y, modifiers=bits)
        for count in range(1, clicks + 1):
            for kind in ("mousePressed", "mouseReleased"):
                self.page("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                          clickCount=count, modifiers=bits)

    def key(self, key, modifiers=()):
        """Presses and lets go of a key with these modifier keys held: an arrow, Home, End,
        Space, "a", Escape, Delete or F2."""
        bits = sum(self.MODIFIERS[m] for m in modifiers)
        code, number, text = self.KEYS[key]
        # A key held with Ctrl or Meta types nothing.
        typed = text if not bits & (self.MODIFIERS["Ctrl"] | self.MODIFIERS["Meta"]) else ""
        self.page("Input.dispatchKeyEvent", type="keyDown" if typed else "rawKeyDown", key=key,
                  code=code, windowsVirtualKeyCode=number, text=typed, modifiers=bits)
        self.page("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=number, modifiers=bits)

    def press(self, key):
        """Presses and lets go of a key: "Tab", "Enter" or " "."""
        codes = {"Tab": ("Tab", 9, ""), "Enter": ("Enter", 13, "\r"), " ": ("Space", 32, " ")}
        code, number, text = codes[key]
        self.page("Input.dispatchKeyEvent", type="keyDown", key=key, code=code,
                  windowsVirtualKeyCode=number, text=text)
        self.page("Input.dispatchKeyEvent", type="keyUp", key=key, code=code,
                  windowsVirtualKeyCode=number)

    def focused(self):
        """The label or text of the element that has the keyboard's focus (None: the page)."""
        return self.evaluate("(e => e === document.body || !e ? null :"
                             " (e.getAttribute('aria-label') || e.textContent).trim())"
                             "(document.activeElement)")

    def tab_to(self, name, limit=60):
        """Presses Tab until the element of this label or text has the focus."""
        for _ in range(limit):
            if self.focused() == name:
                return
            self.press("Tab")
        raise DriverError(f"{limit} presses of Tab never reached {name!r}")

    def type_into(self, label, text):
        """Types text into the text field of this label, replacing what it held."""
        node = self._node(f'input[type="text"][aria-label={json.dumps(label)}]')
        self.page("DOM.focus", backendNodeId=node)
        self.evaluate("document.activeElement.select()")
        if text:
            self.page("Input.insertText", text=text)
        else:
            self.page("Input.dispatchKeyEvent", type="keyDown", key="Delete", code="Delete",
                      windowsVirtualKeyCode=46)
            self.page("Input.dispatchKeyEvent", type="keyUp", key="Delete", code="Delete",
                      windowsVirtualKeyCode=46)
        value = self.evaluate("document.activeElement.value")
        if value != text:
            raise DriverError(f"the field {label!r} holds {value!r} after typing {text!r}")

    def download(self, name):
        """Clicks the download button of this name; returns the file's name and its bytes."""
        self.events = [e for e in self.events if not e["method"].startswith("Browser.download")]
        self.click(name)
        begun = self.wait_event("Browser.downloadWillBegin")
        guid = begun["guid"]
        progress = self.wait_event("Browser.downloadProgress",
                                   lambda p: p.get("guid") == guid and p.get("state") != "inProgress")
        if progress["state"] != "completed":
            raise DriverError(f"the download of {begun['suggestedFilename']} ended {progress['state']}")
        with open(os.path.join(self.downloads, guid), "rb") as f:
            data = f.read()
        os.remove(os.path.join(self.downloads, guid))
        return begun["suggestedFilename"], data

    def text(self, selector):
        """The text of the one element a CSS selector finds, trimmed."""
        return self.evaluate(f"(() => {{ const e = document.querySelectorAll({json.dumps(selector)});"
                             f" if (e.length !== 1) throw new Error(e.length + ' elements match ' + "
                             f"{json.dumps(selector)}); return e[0].textContent.trim(); }})()")

    def screenshot(self, path):
        """Writes a PNG of the whole page as shown at the window's width."""
        self.page("Emulation.setScrollbarsHidden", hidden=True)
        height = self.evaluate("Math.ceil(document.documentElement.scrollHeight)")
        self.page("Emulation.setDeviceMetricsOverride", width=self.width, height=height,
                  deviceScaleFactor=1, mobile=False)
        data = self.page("Page.captureScreenshot", format="png", captureBeyondViewport=False)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
