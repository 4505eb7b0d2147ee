"""A headless Chromium driven over its DevTools protocol, with only the
standard library: the browser reads commands from descriptor 3 and writes
replies and events to descriptor 4, each message ended by a NUL byte."""

import json
import os
import shutil
import subprocess
import tempfile
import time


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="fq-chromium-")
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()
        args = [shutil.which("chromium") or "chromium", "--headless", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")

        def descriptors():
            # The pipe ends may themselves be 3 or 4: they are copied out of
            # the way first, and dup2 leaves the copies open across exec.
            commands, replies = os.dup(commands_read), os.dup(replies_write)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.process = subprocess.Popen(args, preexec_fn=descriptors, close_fds=False,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(commands_read)
        os.close(replies_write)
        self.pending = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _message(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.replies, 65536)
            if not chunk:
                raise BrowserError("the browser went away")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        while True:
            reply = self._message()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError(method + ": " + reply["error"].get("message", ""))
                return reply.get("result", {})

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (a promise is
        waited for)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                 "returnByValue": True}, session=True)
        if "exceptionDetails" in result:
            raise BrowserError("script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_for("document.readyState === 'complete' && location.href === " + json.dumps(url))

    def wait_for(self, condition, timeout=20):
        """Waits until the JavaScript condition is true; its last value."""
        end = time.time() + timeout
        while True:
            try:
                if self.evaluate("!!(" + condition + ")"):
                    return True
            except BrowserError:
                pass
            if time.time() > end:
                raise BrowserError("timed out waiting for " + condition)
            time.sleep(0.1)
