#!/usr/bin/python3
"""The update flow in the real program's main window: the test build (with the test release identity, whose
update and download host is localhost) copied beside its pages, started inside the private desktop of
run_desktop.sh with --private-ns, where the loopback HTTPS server (tests/fakes, fake_https_serve) holds port
443 and every real package tool refuses. Installation goes through the stub pkexec, helper and package tools of
tests/fakes/update_tools; the "package" is a script that, started as the new version, records its start.

A person's view is read through the page probe (the banner's text, the page's update callbacks recorded with
their times) and worked with xdotool (the "Install" button). Screenshots: pages-update-<case>-<state>.png.

Usage: update_flow_test.py --exe <brindlewoxcast-testinput> --shots <folder> --identity <test-identity folder>
       --tools <update_tools folder> --serve <fake_https_serve> [test names]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as pt  # noqa: E402
import pages_test  # noqa: E402
from program_test import wait_for  # noqa: E402

ARGS = None
AVAILABLE = "Version 1.0.3 is available (you have 1.0.2)."
CANCELLED = "Update cancelled: the system password wasn't given. Nothing was changed."
GONE = "Update failed: the update is no longer available. Try again later."
BUSY = "An update is already in progress."

# Records every update callback of the page with its wall-clock time.
RECORDER = ("(function () { if (window.__ulog) return 0; window.__ulog = [];"
            " for (const n of ['onUpdateAuthorizing', 'onUpdateProgress', 'onUpdateInstalling']) {"
            " const o = window[n]; window[n] = function (...a) { window.__ulog.push([n, a, Date.now()]);"
            " return o.apply(this, a); }; } return 1; })()")


def der_to_rs(der):
    """r||s as 128 hexadecimal digits from a DER ECDSA signature."""
    i = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    parts = []
    for _ in range(2):
        assert der[i] == 2
        n = der[i + 1]
        parts.append(int.from_bytes(der[i + 2:i + 2 + n], "big").to_bytes(32, "big").hex())
        i += 2 + n
    return "".join(parts)


def signed_manifest(channel, url, digest, version="1.0.3"):
    payload = "BWC-UPDATE-1|%s|%s|%s|%s" % (channel, version, digest, url)
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", os.path.join(ARGS.identity, "release-test-key.pem"),
                          "-binary"], input=payload.encode(), capture_output=True, check=True).stdout
    return json.dumps({"tier": channel, "version": version, "url": url, "sha256": digest, "sig": der_to_rs(der)})


def package_script(size):
    """A script that records its start; padded past its end so the download takes a while. As an AppImage it
    also does what the real program's start-up clean-up does beside its AppImage: it removes the previous
    version the update kept, which tells the relaunch waiter that the new version started."""
    head = (b'#!/bin/sh\necho "started $(date +%s%3N) $$" >>"$BWC_RELAUNCH_LOG"\nenv >"$BWC_RELAUNCH_LOG.env"\n'
            b'[ -z "$APPIMAGE" ] || rm -rf -- "${APPIMAGE%/*}/.${APPIMAGE##*/}".update-*\nexit 0\n')
    return head + b"#" * max(0, size - len(head))


def sha256(data):
    import hashlib
    return hashlib.sha256(data).hexdigest()


class Server:
    """fake_https_serve on port 443 with the test CA's localhost certificate."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "requests.log")
        self.proc = subprocess.Popen([ARGS.serve, os.path.join(ARGS.identity, "server.pem"),
                                      os.path.join(ARGS.identity, "server-key.pem"), "443", self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        assert line.startswith("READY"), "the HTTPS server did not start (%r)" % line
        self.n = 0

    def route(self, path, body, *options):
        self.n += 1
        f = os.path.join(self.folder, "body-%d" % self.n)
        with open(f, "wb") as out:
            out.write(body if isinstance(body, bytes) else body.encode())
        self.proc.stdin.write("route %s %s %s\n" % (path, f, " ".join(options)))
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "ok"

    def requests(self, path=None):
        text = pt.read_text(self.log) or ""
        got = [(int(t), p) for t, _, p in (line.split(" ", 2) for line in text.splitlines())]
        return [r for r in got if path is None or r[1] == path]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(pt.scaled(10))


class UpdateFlow(pt.ProgramTest):
    def setUp(self):
        super().setUp()
        self.dir = tempfile.mkdtemp(prefix="update-", dir=pt.WORK)
        self.server = Server(self.dir)

    def tearDown(self):
        try:
            for p in self.programs:
                try:
                    p.kill()
                except OSError:  # its control socket went with the program
                    p.ctl = None
        finally:
            self.server.stop()

    def start(self, case, package_type, helper=False, appimage=False, env=None, init=pt.FULL_ACCESS):
        """A copy of the program for this case, started with the stub tools and this case's folders."""
        folder = os.path.join(self.dir, case)
        exe = pt.make_app_copy(ARGS.exe, os.path.join(folder, "app"))
        app = os.path.dirname(exe)
        os.chmod(app, 0o755)
        if package_type:
            with open(os.path.join(app, "package-type"), "w") as f:
                f.write(package_type + "\n")
        if helper:
            shutil.copy(os.path.join(ARGS.tools, "update-install"), os.path.join(app, "update-install"))
            os.chmod(os.path.join(app, "update-install"), 0o755)
        self.tmp = os.path.join(folder, "tmp")
        os.makedirs(self.tmp)
        core = os.path.join(folder, "coreutils")
        os.makedirs(core)
        for t in ("mktemp", "cp", "mv", "chmod", "sha256sum", "rm", "ln", "basename", "dirname", "cut", "stat", "date",
                  "head", "wc"):
            os.symlink("/usr/bin/" + t, os.path.join(core, t))
        self.stub_log = os.path.join(folder, "stub.log")
        self.relaunch = os.path.join(folder, "relaunch.log")
        e = {"TMPDIR": self.tmp, "CURL_CA_BUNDLE": os.path.join(ARGS.identity, "ca.pem"),
             "BWC_STUB_LOG": self.stub_log, "BWC_STUB_INSTALL_TARGET": exe, "BWC_RELAUNCH_LOG": self.relaunch,
             "BWC_STUB_SYSTEM_PATH": core, "PATH": os.path.join(ARGS.tools, "bin") + ":" + os.environ["PATH"]}
        if appimage:
            self.image = os.path.join(folder, "apps", "Brindlewoxcast.AppImage")
            os.makedirs(os.path.dirname(self.image))
            with open(self.image, "w") as f:
                f.write("old version")
            e.update({"APPIMAGE": self.image, "APPDIR": app})
        e.update(env or {})
        pt.ARGS.app = exe
        p = self.program("pages-update-" + case, init=init, env=e)
        for k in ("INVOCATION_ID", "SSL_CERT_FILE") + (() if appimage else ("APPIMAGE", "APPDIR")):
            p.env.pop(k, None)
        p.exe = exe
        return p

    def staging_folders(self, p):
        """The download folders left in the program's data folder, where packages are staged."""
        return [n for n in os.listdir(p.data) if n.startswith("Brindlewoxcast-update-")] if os.path.isdir(p.data) else []

    def offer(self, p):
        """Waits for the banner's offer and installs the callback recorder."""
        p.wait_main_page()
        page = pages_test.Page(p)
        page.wait_js("the update offer", "!document.getElementById('update-banner').classList.contains('hidden')"
                     " && document.getElementById('update-text').textContent", 30)
        self.assertEqual(page.text("#update-text"), AVAILABLE)
        page.js(RECORDER)
        return page

    def shot(self, p, name):
        return pages_test.PagesTest.shot(self, p, name)

    def watch(self, p, page, until):
        """Reads the callback log until `until()` holds or the program ends; the last log read."""
        last = []
        deadline = time.monotonic() + pt.scaled(60)
        while not p.exited() and not until() and time.monotonic() < deadline:
            try:
                last = page.js("window.__ulog") or last
            except (AssertionError, OSError, ValueError):
                pass
            time.sleep(0.03)
        return last

    def serve_release(self, channel, body, *options):
        url = "https://localhost/pkg/brindlewoxcast-1.0.3"
        self.server.route("/pkg/brindlewoxcast-1.0.3", body, *options)
        self.server.route("/update/%s.json" % channel, signed_manifest(channel, url, sha256(body)))

    def test_deb_script_road(self):
        body = package_script(1536 * 1024)
        self.serve_release("linux-pro-deb", body, "paced=65536:60")
        p = self.start("deb", "deb").start()
        page = self.offer(p)
        self.shot(p, "offer")
        page.click("#update-install")
        wait_for("the first progress", lambda: any(e[0] == "onUpdateProgress" for e in page.js("window.__ulog")))
        self.shot(p, "progress")
        page.js("(window.startUpdate().then((m) => { window.__second = m; }), 1)")
        wait_for("the second call's answer", lambda: page.js("window.__second || null") is not None)
        self.assertEqual(page.js("window.__second"), BUSY)
        log = self.watch(p, page, lambda: False)
        self.assertEqual(p.wait(30), 0, p.output())
        ended = time.time() * 1000
        progress = [e[1] for e in log if e[0] == "onUpdateProgress"]
        self.assertGreaterEqual(len(progress), 3, log)
        self.assertEqual([a for a, _ in progress], sorted(a for a, _ in progress))
        self.assertEqual(progress[-1], [len(body), len(body)])
        installing = [e for e in log if e[0] == "onUpdateInstalling"]
        self.assertEqual([e[1] for e in installing], [[True]])
        stub = pt.read_text(self.stub_log)
        pkexec_at = int(stub.split("at=")[1].split()[0])
        self.assertGreaterEqual(pkexec_at - installing[0][2], 600, "the password prompt came too soon")
        self.assertIn("apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef "
                      "-o Dpkg::Options::=--force-confold /", stub)
        started = wait_for("the new version", lambda: pt.read_text(self.relaunch))
        self.assertGreaterEqual(int(started.split()[1]), ended - 1000)
        self.assertEqual(self.staging_folders(p), [], "the staging folder was left behind")
        self.assertEqual(os.listdir(self.tmp), [], "something was staged in the temporary folder")
        self.assertEqual(len(self.server.requests("/update/linux-pro-deb.json")), 2)  # the offer and the recheck

    def test_deb_helper_road(self):
        body = package_script(512 * 1024)
        self.serve_release("linux-pro-deb", body, "paced=65536:40")
        p = self.start("helper", "deb", helper=True).start()
        page = self.offer(p)
        page.click("#update-install")
        log = self.watch(p, page, lambda: False)
        self.assertEqual(p.wait(30), 0, p.output())
        names = [e[0] for e in log]
        # The password is asked before the download; the installation itself asks nothing more.
        self.assertEqual(names[0], "onUpdateAuthorizing")
        self.assertIn("onUpdateProgress", names)
        self.assertEqual([e[1] for e in log if e[0] == "onUpdateInstalling"], [[False]])
        stub = pt.read_text(self.stub_log)
        self.assertIn("[--wait] [%s]" % sha256(body), stub)
        self.assertIn("helper: done", stub)  # it read the package, installed and wrote its output to the end
        wait_for("the new version", lambda: pt.read_text(self.relaunch))
        self.assertEqual(self.staging_folders(p), [], "the staging folder was left behind")

    def test_closing_while_installing_leaves_roots_installer_running(self):
        body = package_script(256 * 1024)
        self.serve_release("linux-pro-deb", body, "paced=65536:40")
        p = self.start("closing-installing", "deb", helper=True,
                       env={"BWC_STUB_HELPER": "late", "BWC_STUB_LATE": "%.2f" % pt.scaled(1.5)}).start()
        page = self.offer(p)
        page.click("#update-install")
        # Once root's installer runs, the banner says that closing the window does not stop it.
        page.wait_text("#update-text", lambda t: t == "Installing the update… Closing this window does not stop the "
                       "installation.", "the installing banner", 60)
        self.shot(p, "installing")
        wait_for("the helper's package", lambda: "helper: package from" in (pt.read_text(self.stub_log) or ""), 60)
        subprocess.run(["xdotool", "windowclose", str(p.main_window())], check=True, timeout=pt.scaled(10))
        self.assertEqual(p.wait(30), 0, p.output())
        # Root's helper goes on to its last line, with a reader for every line it prints.
        wait_for("the helper's last line", lambda: "helper: done" in (pt.read_text(self.stub_log) or ""), 60)
        stub = pt.read_text(self.stub_log)
        self.assertIn("helper: alive to its last line", stub)
        self.assertNotIn("helper: output lost", stub)
        with open(p.exe, "rb") as f:
            self.assertEqual(f.read(), body)

    def test_helper_prompt_dismissed_before_any_download(self):
        body = package_script(4096)
        self.serve_release("linux-pro-deb", body)
        p = self.start("helper-dismissed", "deb", helper=True, env={"BWC_STUB_PROMPT": "dismiss"}).start()
        page = self.offer(p)
        page.click("#update-install")
        page.wait_text("#update-text", lambda t: t == CANCELLED, "the cancelled message")
        self.assertEqual(page.js("document.getElementById('update-install').disabled"), False)
        self.shot(p, "cancelled")
        log = page.js("window.__ulog")
        self.assertEqual([e[0] for e in log], ["onUpdateAuthorizing"])
        self.assertEqual(self.server.requests("/pkg/brindlewoxcast-1.0.3"), [])
        self.assertIn("[--wait]", pt.read_text(self.stub_log))
        # Withdrawn in the meantime: the next click learns it is gone, and Install stays usable.
        self.server.route("/update/linux-pro-deb.json", "", "status=404")
        page.click("#update-install")
        page.wait_text("#update-text", lambda t: t == GONE, "the no-longer-available message")
        self.shot(p, "gone")
        self.assertEqual(p.stop(), 0)

    def test_appimage_swap(self):
        body = package_script(256 * 1024)
        self.serve_release("linux-pro-appimage", body, "paced=65536:40")
        p = self.start("appimage", "", appimage=True).start()
        page = self.offer(p)
        page.click("#update-install")
        swapped = []

        def replaced():
            if not swapped and (pt.read_text(self.image) or "").startswith("#!/bin/sh"):
                swapped.append(time.time() * 1000)
            return False
        log = self.watch(p, page, replaced)
        self.assertEqual(p.wait(30), 0, p.output())
        replaced()
        installing = [e for e in log if e[0] == "onUpdateInstalling"]
        self.assertEqual([e[1] for e in installing], [[False]])
        self.assertTrue(swapped, "the AppImage was not replaced")
        self.assertGreaterEqual(swapped[0] - installing[0][2], 120)
        wait_for("the new version", lambda: pt.read_text(self.relaunch))
        env = pt.read_text(self.relaunch + ".env")
        self.assertNotIn("APPDIR=" + os.path.dirname(p.exe) + "\nLD_LIBRARY_PATH", env)
        # The new version started and took the kept previous one away: the waiter leaves it in place.
        apps = os.path.dirname(self.image)
        wait_for("the previous version's removal", lambda: os.listdir(apps) == ["Brindlewoxcast.AppImage"])
        time.sleep(0.5)
        with open(self.image, "rb") as f:
            self.assertEqual(f.read(), body)

    def test_appimage_kept_folder_renamed_is_told_at_the_next_start(self):
        # The new version records its start and ends once the test lets it, without touching the folder that keeps
        # the previous version; meanwhile another user renames that folder (the AppImage's folder is everyone's to
        # write), so the relaunch waiter cannot use it and leaves its word for the next start.
        gate = os.path.join(self.dir, "gate")
        os.mkfifo(gate)
        body = (b'#!/bin/sh\necho "started $$" >>"$BWC_RELAUNCH_LOG"\nread go <"$BWC_T_GATE"\nexit 0\n')
        self.serve_release("linux-pro-appimage", body)
        p = self.start("kept", "", appimage=True, env={"BWC_T_GATE": gate})
        apps = os.path.dirname(self.image)
        for folder in (self.dir, os.path.dirname(apps)):
            os.chmod(folder, 0o755)
        os.chmod(apps, 0o777)
        p.start()
        page = self.offer(p)
        page.click("#update-install")
        self.assertEqual(p.wait(30), 0, p.output())
        try:
            wait_for("the new version", lambda: pt.read_text(self.relaunch))
            kept = [os.path.join(apps, n) for n in os.listdir(apps) if n.startswith(".Brindlewoxcast.AppImage.update-")]
            self.assertEqual(len(kept), 1, os.listdir(apps))
            moved = os.path.join(apps, "moved-by-another")
            subprocess.run(["mv", "-T", kept[0], moved], user=65534, group=65534, extra_groups=[], check=True,
                           timeout=pt.scaled(10))
        finally:
            # The new version waits for this whatever happened, so that it never outlives the test.
            with open(gate, "w") as g:
                g.write("go\n")
        records = os.path.join(p.data, "update-folders")
        wait_for("the waiter's word", lambda: any(n.endswith(".word") for n in os.listdir(records)))
        # The next start tells the person what became of the folder, before the offer of a newer version, and
        # takes the folder away where it stands now.
        again = self.program("pages-update-kept-again", home=p.home, env=p.env).start()
        again.wait_main_page()
        page = pages_test.Page(again)
        page.wait_js("the word", "!document.getElementById('update-banner').classList.contains('hidden')"
                     " && document.getElementById('update-text').textContent", 30)
        told = page.text("#update-text")
        self.shot(again, "told")
        self.assertIn("someone else renamed the folder %s, which kept the previous version." % kept[0], told)
        self.assertIn("That folder has now been removed.", told)
        self.assertFalse(os.path.exists(moved))
        self.assertEqual([n for n in os.listdir(records)], [])
        self.assertEqual(page.text("#update-later"), "Dismiss")
        page.click("#update-later")
        page.wait_text("#update-text", lambda t: t == AVAILABLE, "the offer behind the word")
        self.shot(again, "offer-after")
        self.assertEqual(again.stop(), 0)

    def test_closing_mid_download_releases_the_helper(self):
        body = package_script(8 * 1024 * 1024)
        self.serve_release("linux-pro-deb", body, "paced=65536:100")
        p = self.start("closing", "deb", helper=True).start()
        page = self.offer(p)
        page.click("#update-install")
        wait_for("the download", lambda: any(e[0] == "onUpdateProgress" for e in page.js("window.__ulog")))
        self.shot(p, "downloading")
        subprocess.run(["xdotool", "windowclose", str(p.main_window())], check=True, timeout=pt.scaled(10))
        self.assertEqual(p.wait(30), 0, p.output())
        wait_for("the helper's end of input", lambda: "helper: end of input" in (pt.read_text(self.stub_log) or ""))
        self.assertIsNone(pt.read_text(self.relaunch))
        # The next start removes what the interrupted download left.
        again = self.program("pages-update-closing-again", home=p.home, env=p.env)
        again.start()
        again.wait_main_page()
        wait_for("no staging folder", lambda: self.staging_folders(again) == [])
        self.assertEqual(again.stop(), 0)

    def test_refused_manifests_get_no_offer(self):
        url = "https://localhost/pkg/brindlewoxcast-1.0.3"
        cases = [("tampered", signed_manifest("linux-pro-deb", url, "c" * 64).replace("1.0.3", "1.0.4")),
                 ("downgrade", signed_manifest("linux-pro-deb", url, "c" * 64, version="1.0.1")),
                 ("other-host", signed_manifest("linux-pro-deb", "https://attacker.invalid/pkg", "c" * 64))]
        for name, manifest in cases:
            with self.subTest(name):
                self.server.route("/update/linux-pro-deb.json", manifest)
                seen = len(self.server.requests("/update/linux-pro-deb.json"))
                p = self.start("refused-" + name, "deb").start()
                p.wait_main_page()
                page = pages_test.Page(p)
                wait_for("the manifest request",
                         lambda: len(self.server.requests("/update/linux-pro-deb.json")) > seen, 30)
                time.sleep(1)
                self.assertTrue(page.js("document.getElementById('update-banner').classList.contains('hidden')"))
                self.assertEqual(p.stop(), 0)

    def test_no_manifest_request_while_the_boot_page_shows(self):
        self.serve_release("linux-pro-deb", package_script(1024))
        p = self.start("boot", "deb", init="").start()
        self.assertEqual(p.wait_boot_mode(), "permissions")
        time.sleep(7)  # past the check's 5 s wait
        self.assertEqual(self.server.requests(), [])
        self.assertEqual(p.stop(), 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for a in ("--exe", "--shots", "--identity", "--tools", "--serve"):
        parser.add_argument(a, required=True)
    parser.add_argument("tests", nargs="*")
    ARGS = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("update flow tests need the private desktop: run_desktop.sh --wm --dbus --private-ns")
        return 2
    # Under the harness's root-only folder: a helper beside the program copy is trusted only when every folder
    # above it is root's and nobody else may write it.
    if not os.environ.get("BWC_HARNESS_ROOT_ONLY"):
        print("update flow tests need the root-only folder of run_desktop.sh --private-ns")
        return 2
    pt.WORK = tempfile.mkdtemp(prefix="bwc-update-", dir=os.environ["BWC_HARNESS_ROOT_ONLY"])
    os.chmod(pt.WORK, 0o755)
    pt.ARGS = types.SimpleNamespace(shots=ARGS.shots, app=None)
    pages_test.ARGS = pt.ARGS
    try:
        return pt.run_test_class(UpdateFlow, ARGS.tests)
    finally:
        shutil.rmtree(pt.WORK, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
