"""The Debian package on this machine: install it with apt, check what it put where (owners,
modes, configuration files, the system user), the unit (systemd-analyze verify and its security
rating, when systemd-analyze is there), the installed service started by hand as its user with
the simulated scanner (readiness notifications, the version probe over WebSocket, the log rings
usable by other local users), the start failures an administrator meets, that the simulated
scanner is loaded only where the settings name its folder, then remove (settings and data stay)
and purge (they go, but not the data that existed before the installation).

Run as root by scripts/run-tests.sh: TAVRIX_PACKAGE_FILE=<.deb> /usr/bin/python3 -m unittest ...
It installs into /usr, /etc and /var/lib: it refuses to touch an installation it did not make,
purges what it installed even when it fails, and puts back what /var/lib/Veltrana held before.
Without a running systemd (a container, CI) nothing is started by systemd; with one, the unit is
started and stopped through systemctl as well."""

import asyncio
import grp
import os
import pwd
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from notify_receiver import NotifyReceiver  # noqa: E402
from tavrix_service import free_port  # noqa: E402

import websockets  # noqa: E402

PACKAGE = "tavrix-remote"
PROGRAM_DIR = "/usr/lib/tavrix-remote"
SERVICE = PROGRAM_DIR + "/TavrixRemoteService"
# The simulated scanner, in a folder of its own that the shipped settings name.
SIMULATOR_DIR = PROGRAM_DIR + "/simulator"
SIMULATOR = SIMULATOR_DIR + "/libTavrix.so"
UNIT_NAME = "tavrix-remote.service"
SETTINGS_DIR = "/etc/tavrix-remote"
SERVER_SETTINGS = SETTINGS_DIR + "/TavrixServerConfig.ini"
LOGGING_SETTINGS = SETTINGS_DIR + "/TavrixRemoteLogging.ini"
DATA = "/var/lib/Veltrana"
KEY_FILE = DATA + "/Logging/TavrixLogKeys.ini"
SIMULATOR_DATA = DATA + "/Tavrix/Simulator"
# Left by a run of this test that did not get to its clean-up; the next run purges its package.
MARKER = "/var/tmp/tavrix-remote-package-test"

PROBE = '{"Call":"GetVersion"}'
NOTICE = '{"id":null,"jsonrpc":"2.0","error":{"code":-32000,"message":"VerifyTXS: New Server!"}}'

# What the package installs: path, kind, owner, group, mode, link target.
INSTALLED = [
    (SERVICE, "file", "root", "root", 0o755, None),
    (SIMULATOR, "file", "root", "root", 0o644, None),
    (PROGRAM_DIR + "/libtavrix_tls_shim.so", "file", "root", "root", 0o644, None),
    ("/usr/sbin/TavrixRemoteService", "link", "root", "root", None,
     "../lib/tavrix-remote/TavrixRemoteService"),
    ("/usr/bin/tavrix-logread", "file", "root", "root", 0o755, None),
    ("/usr/lib/systemd/system/" + UNIT_NAME, "file", "root", "root", 0o644, None),
    (SERVER_SETTINGS, "file", "root", "tavrix", 0o660, None),
    (LOGGING_SETTINGS, "file", "root", "tavrix", 0o660, None),
    (DATA + "/Tavrix/Tavrix Remote/TavrixServerConfig.ini", "link", "root", "root", None,
     SERVER_SETTINGS),
    (DATA + "/Logging/TavrixRemote/TavrixRemoteLogging.ini", "link", None, None, None,
     LOGGING_SETTINGS),
    (DATA + "/Logging", "dir", "tavrix", "tavrix", 0o755, None),
    (SIMULATOR_DATA, "dir", "tavrix", "tavrix", 0o755, None),
    (SIMULATOR_DIR, "dir", "root", "root", 0o755, None),
    ("/usr/share/doc/tavrix-remote/copyright", "file", "root", "root", 0o644, None),
    ("/usr/share/doc/tavrix-remote/changelog.Debian.gz", "file", "root", "root", 0o644, None),
    ("/usr/share/doc/tavrix-remote/README.md.gz", "file", "root", "root", 0o644, None),
    ("/usr/share/doc/tavrix-remote/linux-administrators.md.gz", "file", "root", "root", 0o644, None),
    ("/usr/share/doc/tavrix-remote/support.md.gz", "file", "root", "root", 0o644, None),
    ("/usr/share/man/man8/TavrixRemoteService.8.gz", "file", "root", "root", 0o644, None),
    ("/usr/share/man/man1/tavrix-logread.1.gz", "file", "root", "root", 0o644, None),
]
PROGRAM_FILES = [entry[0] for entry in INSTALLED[:6]]


class PackageLintTest(unittest.TestCase):
    def test_lintian_finds_no_error(self):
        """Debian's package checker: its errors fail the test, its warnings are shown."""
        package = os.path.abspath(os.environ.get("TAVRIX_PACKAGE_FILE", ""))
        if not os.path.isfile(package):
            raise unittest.SkipTest("TAVRIX_PACKAGE_FILE names no package")
        self.assertIsNotNone(shutil.which("lintian"),
                             "lintian is not installed (scripts/install-deps.sh installs it)")
        result = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", package],
                     check=False)
        print("\nlintian:\n" + (result.stdout or "(nothing)"), file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^E: ")


def run(command, check=True, **kwargs):
    kwargs.setdefault("capture_output", True)
    kwargs.setdefault("text", True)
    kwargs.setdefault("stdin", subprocess.DEVNULL)
    result = subprocess.run(command, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError("%s failed with %d:\n%s\n%s" % (
            " ".join(command), result.returncode, result.stdout, result.stderr))
    return result


def apt(*arguments, cwd=None):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run(["apt-get", "-y", "-q"] + list(arguments), env=env, cwd=cwd)


def package_status():
    result = run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", PACKAGE], check=False)
    return result.stdout.strip() if result.returncode == 0 else ""


def systemd_runs():
    return os.path.isdir("/run/systemd/system")


def owner_group_mode(path):
    info = os.lstat(path)
    return (pwd.getpwuid(info.st_uid).pw_name, grp.getgrgid(info.st_gid).gr_name,
            stat.S_IMODE(info.st_mode))


def set_setting(key, value):
    """Rewrites one key of the installed server settings in place (owner and mode stay)."""
    with open(SERVER_SETTINGS) as f:
        text = f.read()
    text, count = re.subn(r"(?m)^%s=.*$" % key, lambda _: key + "=" + value, text)
    assert count == 1, text
    with open(SERVER_SETTINGS, "w") as f:
        f.write(text)


def set_listening_ports(value):
    set_setting("ListeningPorts", value)


class HandStartedService:
    """The installed service started by hand as its user, as an administrator would without
    systemd: the real /var/lib and /etc, a private shared-memory namespace, the unit's umask."""

    def __init__(self, namespace, notify=None, watchdog_usec=None):
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "TAVRIX_SHM_NAMESPACE": namespace}
        if notify is not None:
            self.env["NOTIFY_SOCKET"] = notify.address
        if watchdog_usec:
            self.env["WATCHDOG_USEC"] = str(watchdog_usec)
        self.output = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            # The unit's UMask as well.
            ["setpriv", "--reuid=tavrix", "--regid=tavrix", "--init-groups", "/bin/sh", "-c",
             "umask 0027 && exec /usr/sbin/TavrixRemoteService"],
            env=self.env, cwd="/", stdin=subprocess.DEVNULL, stdout=self.output,
            stderr=subprocess.STDOUT)

    def wait_exit(self, timeout=60):
        return self.process.wait(timeout)

    def stop(self, timeout=180):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def close(self):
        self.stop()
        self.output.close()

    def text(self):
        self.output.seek(0)
        return self.output.read().decode("utf-8", "replace")


def version_probe(port):
    async def ask():
        async with websockets.connect("ws://127.0.0.1:%d/" % port, open_timeout=30,
                                      ping_interval=None) as ws:
            await ws.send(PROBE)
            return await asyncio.wait_for(ws.recv(), 30)
    return asyncio.run(ask())


def exposure(unit_path):
    result = run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit_path],
                 check=False)
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
    if found is None:
        raise AssertionError("no exposure level:\n%s\n%s" % (result.stdout, result.stderr))
    return float(found.group(1))


def unit_values(text, key):
    values = []
    for line in text.splitlines():
        if line.startswith(key + "="):
            values.extend(line[len(key) + 1:].split())
    return values


@unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
class PackageLifecycleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.package = os.path.abspath(os.environ.get("TAVRIX_PACKAGE_FILE", ""))
        if not os.path.isfile(cls.package):
            raise unittest.SkipTest("TAVRIX_PACKAGE_FILE names no package")
        leftover = None  # what a run that did not get to its clean-up saved, if anything
        if os.path.exists(MARKER):
            with open(MARKER) as f:
                leftover = f.read().strip()
        if package_status():
            if leftover is None:
                raise unittest.SkipTest(
                    "%s is installed on this machine and not by this test; left alone" % PACKAGE)
            apt("purge", PACKAGE)
        elif os.path.exists(SETTINGS_DIR) and leftover is None:
            raise unittest.SkipTest("%s exists (settings of an earlier installation); left "
                                    "alone" % SETTINGS_DIR)
        # What /var/lib/Veltrana held before, put back at the end.
        cls.saved = None
        if leftover:
            cls.saved = leftover if os.path.isdir(leftover) else None
        elif leftover is None and os.path.exists(DATA):
            cls.saved = tempfile.mkdtemp(prefix="tavrix-package-saved-")
            run(["cp", "-a", DATA, cls.saved])
        cls.data_existed = cls.saved is not None
        with open(MARKER, "w") as f:
            f.write(cls.saved or "")

    @classmethod
    def tearDownClass(cls):
        if package_status():
            apt("purge", PACKAGE)
        if cls.saved is not None:
            shutil.rmtree(DATA, ignore_errors=True)
            run(["cp", "-a", os.path.join(cls.saved, "Veltrana"), os.path.dirname(DATA)])
            shutil.rmtree(cls.saved, ignore_errors=True)
        if os.path.exists(MARKER):
            os.remove(MARKER)

    def setUp(self):
        self.namespace = "pkg" + uuid.uuid4().hex[:12]
        self.addCleanup(self.remove_rings)

    def remove_rings(self):
        for name in os.listdir("/dev/shm"):
            if name.startswith(self.namespace + "."):
                os.remove(os.path.join("/dev/shm", name))

    def start_by_hand(self, **kwargs):
        service = HandStartedService(self.namespace, **kwargs)
        self.addCleanup(service.close)
        return service

    def start_watched(self):
        """The service started by hand under a stand-in service manager (a notification socket
        and a one-second watchdog interval), once it has said it is ready: the service, the
        receiver of its notifications and the ready message."""
        notify = NotifyReceiver()
        self.addCleanup(notify.close)
        service = self.start_by_hand(notify=notify, watchdog_usec=1000000)
        _, _, ready = notify.wait_for(lambda m: m.startswith("READY=1"))
        return service, notify, ready

    def test_install_run_remove_purge(self):
        # From an empty data folder (what it held is saved and put back at the end), so that
        # purge is seen removing all the service made.
        shutil.rmtree(DATA, ignore_errors=True)
        deb_dir, deb_name = os.path.split(self.package)
        apt("install", "./" + deb_name, cwd=deb_dir)
        self.assertEqual(package_status(), "ii")
        version = run(["dpkg-query", "-W", "-f=${Version}", PACKAGE]).stdout

        with self.subTest("files, owners and modes"):
            self.check_installed_files()
        with self.subTest("version"):
            self.assertEqual(run(["/usr/sbin/TavrixRemoteService", "--version"]).stdout,
                             "TavrixRemoteService %s\n" % version)
            self.assertEqual(run(["tavrix-logread", "--version"]).stdout,
                             "tavrix-logread %s\n" % version)
        with self.subTest("unit"):
            self.check_unit()

        if systemd_runs():
            # The package started the unit with the shipped settings; the hand-started runs
            # below need the port and the driver to themselves.
            run(["systemctl", "stop", UNIT_NAME])

        port = free_port()
        set_listening_ports("127.0.0.1:%d" % port)
        with self.subTest("started by hand as its user"):
            self.check_hand_started(port)
        with self.subTest("start failures"):
            self.check_start_failures(port)
        if systemd_runs():
            with self.subTest("started by systemd"):
                self.check_systemd_start(port)

        with self.subTest("reinstall keeps changed settings"):
            apt("install", "--reinstall", "./" + deb_name, cwd=deb_dir)
            with open(SERVER_SETTINGS) as f:
                self.assertIn("ListeningPorts=127.0.0.1:%d\n" % port, f.read())
            self.assertEqual(owner_group_mode(SERVER_SETTINGS), ("root", "tavrix", 0o660))

        apt("remove", PACKAGE)
        with self.subTest("remove keeps settings and data"):
            self.assertEqual(package_status(), "rc")
            for path in PROGRAM_FILES:
                self.assertFalse(os.path.lexists(path), path)
            with open(SERVER_SETTINGS) as f:
                self.assertIn("ListeningPorts=127.0.0.1:%d\n" % port, f.read())
            self.assertTrue(os.path.exists(LOGGING_SETTINGS))
            self.assertTrue(os.path.exists(KEY_FILE))
            self.assertTrue(os.path.isdir(SIMULATOR_DATA))

        apt("purge", PACKAGE)
        with self.subTest("purge removes settings, data and logs"):
            self.assertEqual(package_status(), "")
            for path in [SETTINGS_DIR, KEY_FILE, SIMULATOR_DATA, DATA + "/Logging/TavrixRemote",
                         DATA + "/Tavrix/Tavrix Remote", "/var/lib/tavrix-remote"]:
                self.assertFalse(os.path.lexists(path), path)
            for path in (SERVER_SETTINGS, LOGGING_SETTINGS):
                self.assertNotEqual(
                    run(["dpkg-statoverride", "--list", path], check=False).returncode, 0, path)
            self.assertFalse(os.path.lexists(DATA))
            # The system user stays, as is usual on Debian (files elsewhere may be its own).
            pwd.getpwnam("tavrix")

    def test_purge_keeps_data_made_before_install(self):
        """A key file, logging settings and simulated scanner files that were there before the
        package came (an earlier installation, a service built by hand) survive its purge:
        logs and dumps enciphered with that key stay readable."""
        before = {
            KEY_FILE: "[Keys]\nDefaultA=Aa1Bb2Cc\nDefaultB=Dd3Ee4Ff\nChannelA=Gg5Hh6Ii\n"
                      "ChannelB=Jj7Kk8Ll\n",
            DATA + "/Logging/Default.ini": "",
            SIMULATOR_DATA + "/kept-from-before.txt": "made before the installation\n",
        }
        for path, text in before.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        os.chmod(KEY_FILE, 0o600)
        if not self.data_existed:
            self.addCleanup(shutil.rmtree, DATA, True)

        deb_dir, deb_name = os.path.split(self.package)
        apt("install", "./" + deb_name, cwd=deb_dir)
        if systemd_runs():
            run(["systemctl", "stop", UNIT_NAME])
        # One run of the service, which makes its own data beside the old.
        set_listening_ports("127.0.0.1:%d" % free_port())
        service, _, _ = self.start_watched()
        self.assertEqual(service.stop(), 0)
        self.assertNotIn("key file", service.text())
        self.assertTrue(os.path.isdir(DATA + "/Logging/TavrixRemote"))

        apt("purge", PACKAGE)
        self.assertEqual(package_status(), "")
        for path, text in before.items():
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(path), path)
                with open(path) as f:
                    self.assertEqual(f.read(), text)
        # What the package and its service made goes.
        for path in [SETTINGS_DIR, DATA + "/Logging/TavrixRemote", DATA + "/Tavrix/Tavrix Remote",
                     "/var/lib/tavrix-remote"]:
            self.assertFalse(os.path.lexists(path), path)

    def check_installed_files(self):
        for path, kind, owner, group, mode, target in INSTALLED:
            with self.subTest(path=path):
                self.assertTrue(os.path.lexists(path), path)
                info = os.lstat(path)
                actual_kind = ("link" if stat.S_ISLNK(info.st_mode) else
                               "dir" if stat.S_ISDIR(info.st_mode) else
                               "file" if stat.S_ISREG(info.st_mode) else "other")
                self.assertEqual(actual_kind, kind)
                actual_owner, actual_group, actual_mode = owner_group_mode(path)
                if owner is not None:
                    self.assertEqual((actual_owner, actual_group), (owner, group))
                if mode is not None:
                    self.assertEqual(oct(actual_mode), oct(mode))
                if target is not None:
                    self.assertEqual(os.readlink(path), target)
                    self.assertTrue(os.path.exists(path), "dangling link " + path)
        user = pwd.getpwnam("tavrix")
        self.assertLess(user.pw_uid, 1000)  # a system user
        self.assertEqual(grp.getgrgid(user.pw_gid).gr_name, "tavrix")
        self.assertEqual(user.pw_shell, "/usr/sbin/nologin")
        grp.getgrnam("scanner")
        # Nothing beside the executable is loaded by chance: the simulated scanner lies in its
        # own folder, which the shipped settings name.
        self.assertFalse(os.path.lexists(PROGRAM_DIR + "/libTavrix.so"))
        with open(SERVER_SETTINGS) as f:
            self.assertIn("\nPathForLoadingTavrix=%s\n" % SIMULATOR_DIR, f.read())
        conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", PACKAGE]).stdout.split()
        self.assertIn(SERVER_SETTINGS, conffiles)
        self.assertIn(LOGGING_SETTINGS, conffiles)
        self.assertEqual(run(["dpkg", "--verify", PACKAGE], check=False).stdout, "")

    def check_unit(self):
        unit_path = "/usr/lib/systemd/system/" + UNIT_NAME
        with open(unit_path) as f:
            unit = f.read()
        self.assertEqual(unit_values(unit, "ExecStart"), [SERVICE])
        self.assertEqual(unit_values(unit, "Type"), ["notify"])
        self.assertEqual(unit_values(unit, "User"), ["tavrix"])
        if shutil.which("systemd-analyze") is None:
            print("systemd-analyze is not installed: the unit is not verified", file=sys.stderr)
            return
        verify = run(["systemd-analyze", "verify", unit_path], check=False)
        self.assertEqual(verify.returncode, 0, verify.stderr)
        self.assertNotIn(UNIT_NAME, verify.stderr + verify.stdout)
        level = exposure(unit_path)
        print("\nsystemd-analyze security --offline=true: %.1f" % level, file=sys.stderr)
        self.assertLessEqual(level, 3.0)

    def check_hand_started(self, port):
        service, notify, ready = self.start_watched()
        self.assertIn("STATUS=No client connected", ready)
        self.assertEqual(version_probe(port), NOTICE)
        notify.wait_for(lambda m: m.startswith("STATUS=No client connected; transport state 0 "
                                               "(ShutDown)"))
        notify.wait_for(lambda m: m.startswith("WATCHDOG=1"))

        # The log key file belongs to the service's user and nobody else reads it.
        self.assertEqual(owner_group_mode(KEY_FILE)[0], "tavrix")
        self.assertEqual(owner_group_mode(KEY_FILE)[2], 0o600)
        for name in os.listdir(SIMULATOR_DATA):
            self.assertEqual(owner_group_mode(os.path.join(SIMULATOR_DATA, name))[0], "tavrix",
                             name)

        # The rings in /dev/shm, their lock words and the entry id counter: the service's user
        # made them, every local user may read and write them.
        objects = sorted(name[len(self.namespace) + 1:] for name in os.listdir("/dev/shm")
                         if name.startswith(self.namespace + "."))
        for ring in ("TXMemVw", "UMemVw", "Tavrix"):
            self.assertIn(ring, objects)
        for name in objects:
            path = "/dev/shm/%s.%s" % (self.namespace, name)
            owner, _, mode = owner_group_mode(path)
            self.assertEqual((owner, oct(mode)), ("tavrix", oct(0o666)), path)
            run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                 "/usr/bin/python3", "-c", "import os, sys; os.close(os.open(sys.argv[1], "
                 "os.O_RDWR))", path])
        ring_env = {"PATH": "/usr/bin:/bin", "TAVRIX_SHM_NAMESPACE": self.namespace}
        plain = run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                     "tavrix-logread", "ring", "Tavrix"], env=ring_env)
        self.assertNotEqual(plain.stdout, "")
        # Root reads the service's enciphered ring with the key file the service made.
        lines = run(["tavrix-logread", "ring", "TXMemVw"], env=ring_env).stdout
        self.assertIn("-> StartServer(", lines)

        self.assertEqual(service.stop(), 0)
        self.assertIn("STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest",
                      notify.texts())
        # Nothing but the one ready line: the address, where the driver was loaded from and that
        # it is the simulated scanner.
        self.assertEqual(service.text(),
                         "TavrixRemoteService ready: listening on ws://127.0.0.1:%d/; driver "
                         "library loaded from %s (the simulated scanner)\n" % (port, SIMULATOR))

    def check_start_failures(self, port):
        with open("/usr/lib/systemd/system/" + UNIT_NAME) as f:
            unit = f.read()
        no_restart = {int(code) for code in unit_values(unit, "RestartPreventExitStatus")}

        with self.subTest("settings file the service's user cannot open"):
            os.chmod(SERVER_SETTINGS, 0o600)
            try:
                service = self.start_by_hand()
                code = service.wait_exit()
            finally:
                os.chmod(SERVER_SETTINGS, 0o660)
            self.assertEqual(code, 78)
            self.assertIn(code, no_restart)  # only the administrator can mend it
            # Named as the file the administrator edits, not the link the service reads.
            self.assertIn("ERROR: the settings file %s cannot be opened for reading and writing"
                          % SERVER_SETTINGS, service.text())
            self.assertIn("Permission denied (13)", service.text())

        ports = [("port in use", None, "Address already in use")]
        with open("/proc/sys/net/ipv4/ip_unprivileged_port_start") as f:
            unprivileged = int(f.read())
        if unprivileged > 1:
            ports.append(("port the user may not bind", unprivileged - 1, "Permission denied"))
        for name, bad_port, reason in ports:
            with self.subTest(name):
                blocker = socket.socket()
                self.addCleanup(blocker.close)
                if bad_port is None:
                    blocker.bind(("127.0.0.1", 0))
                    blocker.listen(1)
                    bad_port = blocker.getsockname()[1]
                set_listening_ports("127.0.0.1:%d" % bad_port)
                try:
                    service = self.start_by_hand()
                    code = service.wait_exit()
                finally:
                    set_listening_ports("127.0.0.1:%d" % port)
                    blocker.close()
                self.assertEqual(code, 70)
                # Restarted, but only a few times (StartLimitBurst).
                self.assertNotIn(code, no_restart)
                self.assertIn("ERROR: the embedded server cannot start: cannot bind to "
                              "127.0.0.1:%d" % bad_port, service.text())
                self.assertIn("The service ends (exit code 70).", service.text())
                self.assertIn(reason, service.text())

        # Where the settings name no usable folder, nothing is found beside the executable or
        # by the loader's search: the service runs without a scanner and says so, never with
        # the simulated one by chance.
        cases = [
            # what, PathForLoadingTavrix (None: as shipped), whether the simulator is moved away
            ("simulated scanner missing", None, True),
            ("the default folder, empty", "", False),
            ("a folder that does not exist", "/nonexistent/tavrix", False),
        ]
        for what, setting, move in cases:
            with self.subTest(what):
                if setting is not None:
                    set_setting("PathForLoadingTavrix", setting)
                if move:
                    os.rename(SIMULATOR, SIMULATOR + ".away")
                try:
                    service, _, ready = self.start_watched()
                    self.assertIn("driver library not loaded, running without a scanner", ready)
                    self.assertEqual(version_probe(port), NOTICE)
                    self.assertEqual(service.stop(), 0)
                finally:
                    if move:
                        os.rename(SIMULATOR + ".away", SIMULATOR)
                    set_setting("PathForLoadingTavrix", SIMULATOR_DIR)
                self.assertIn("WARNING: the driver library libTavrix.so did not load",
                              service.text())
                self.assertIn("driver library not loaded, running without a scanner",
                              service.text())
                self.assertNotIn("simulated scanner", service.text())

    def check_systemd_start(self, port):
        run(["systemctl", "start", UNIT_NAME])
        try:
            self.assertEqual(run(["systemctl", "is-active", UNIT_NAME]).stdout.strip(), "active")
            self.assertEqual(version_probe(port), NOTICE)
            status = run(["systemctl", "show", "-p", "StatusText", "--value", UNIT_NAME]).stdout
            self.assertIn("transport state", status)
        finally:
            run(["systemctl", "stop", UNIT_NAME])


if __name__ == "__main__":
    unittest.main()
