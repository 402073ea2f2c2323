"""The Windows installer package of the 64-bit twin (scripts/build-msi.sh x86_64) under Wine's own
msiexec, as a desktop team runs it: a silent installation with properties registers the service,
starts it through Wine's service control manager and it answers the version probe, with the
properties in its settings file; an invalid property fails the installation and changes nothing;
an upgrade to a higher version keeps the settings and the log key file and starts the service
again; the removal takes the service and the program files and keeps the data, unless
REMOVEDATA=1 asks for it.

msiexec changes the Wine prefix (services, installed products): the tests run in a throwaway copy
of the prefix, with a Wine server of their own, removed at the end. Windows only."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from tavrix_service import REPO_ROOT, WINDOWS, free_port, native_path, service_executable
from test_windows_service import NOTICE, probe

SERVICE_NAME = "TavrixRemoteService"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\" + SERVICE_NAME
UNINSTALL_KEY = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
WAIT = 120
# Each entry of the Windows event log is traced on Wine's "eventlog" debug channel (Wine keeps no
# log): how the property check's message is seen here.
EVENT_LOG_TRACE = "err+eventlog"


def build_dir():
    return os.path.dirname(os.path.dirname(service_executable()))


def next_version(version):
    fields = version.split(".")
    fields[-1] = str(int(fields[-1]) + 1)
    return ".".join(fields)


@unittest.skipUnless(WINDOWS, "the Windows installer under Wine")
class WindowsInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tavrix-msi-")
        source = (os.environ.get("WINEPREFIX") or os.environ.get("TAVRIX_WINEPREFIX") or
                  os.path.expanduser("~/.cache/tavrix-wine64"))
        cls.prefix = os.path.join(cls.root, "prefix")
        subprocess.run(["cp", "-a", "--reflink=auto", source, cls.prefix], check=True)
        cls.env = dict(os.environ, WINEPREFIX=cls.prefix, WINEDEBUG="-all")
        cls.env = {k: v for k, v in cls.env.items() if not k.startswith("TAVRIX_")}
        # A Wine server of the copy's own that stays when no program runs: else it ends, and the
        # services with it, a few seconds after msiexec.
        subprocess.run([WINESERVER, "-p"], env=cls.env, check=True)
        with open(os.path.join(REPO_ROOT, "VERSION")) as f:
            cls.version = f.readline().strip()
        cls.packages = {}
        cls.product_codes = {}
        for version in (cls.version, next_version(cls.version)):
            path = os.path.join(cls.root, "TavrixRemoteService-%s.msi" % version)
            built = subprocess.run([os.path.join(REPO_ROOT, "scripts", "build-msi.sh"), "x86_64",
                                    build_dir(), "--version", version, "--output", path],
                                   check=True, capture_output=True, text=True, timeout=WAIT)
            cls.packages[version] = path
            cls.product_codes[version] = re.search(r"product code (\{[0-9A-F-]+\})",
                                                   built.stdout).group(1)
        drive = os.path.join(cls.prefix, "drive_c")
        cls.program_folder = os.path.join(drive, "Program Files", "Veltrana", "Tavrix Remote")
        cls.settings = os.path.join(drive, "ProgramData", "Veltrana", "Tavrix", "Tavrix Remote",
                                    "TavrixServerConfig.ini")
        cls.key_file = os.path.join(drive, "ProgramData", "Veltrana", "Logging",
                                    "TavrixLogKeys.ini")

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, capture_output=True)
        subprocess.run([WINESERVER, "-w"], env=cls.env, capture_output=True, timeout=WAIT)
        shutil.rmtree(cls.root, ignore_errors=True)

    def wine(self, *arguments, debug=None):
        """Runs a Windows program in the prefix copy. Its output goes to a file: Wine's
        background programs (the service manager, the services) keep inherited output open, and
        a pipe would not end."""
        env = dict(self.env, WINEDEBUG=debug) if debug else self.env
        with tempfile.TemporaryFile(dir=self.root) as output:
            result = subprocess.run([WINE] + list(arguments), env=env, stdout=output,
                                    stderr=subprocess.STDOUT, timeout=WAIT * 2)
            output.seek(0)
            result.text = output.read().decode("utf-8", "replace")
        return result

    def msiexec(self, action, version, *properties, debug=None):
        log = os.path.join(self.root, "msiexec.log")
        result = self.wine("msiexec", action, native_path(self.packages[version]), "/qn",
                           "/l*v", native_path(log), *properties, debug=debug)
        if os.path.exists(log):
            with open(log, "rb") as f:
                raw = f.read()
            result.text += raw.decode("utf-16" if raw[:2] == b"\xff\xfe" else "utf-8", "replace")
        self.last_installation = result.text
        return result

    def service_registered(self):
        return self.wine("reg", "query", SERVICE_KEY).returncode == 0

    def wait_until_service_is_removed(self):
        """The removal deletes the service; the manager takes its key away once its last handle
        is closed: asked until it has."""
        deadline = time.monotonic() + WAIT
        while self.service_registered():
            if time.monotonic() > deadline:
                self.fail("the service is still registered %ss after the removal:\n%s" %
                          (WAIT, self.last_installation[-6000:]))
            time.sleep(0.5)

    def service_value(self, name):
        out = self.wine("reg", "query", SERVICE_KEY, "/v", name).text
        for line in out.splitlines():
            if line.strip().startswith(name):
                return line.split(None, 2)[2].strip()
        return None

    def product_value(self, version, name):
        """A value of the installed product's entry among the installed programs (what a
        detection rule reads); None when the product is not installed."""
        out = self.wine("reg", "query", UNINSTALL_KEY + "\\" + self.product_codes[version],
                        "/v", name).text
        for line in out.splitlines():
            if line.strip().startswith(name):
                return line.split(None, 2)[2].strip()
        return None

    def wait_until_running(self):
        """Asks the service control manager until it reports the service running (the manager's
        own signal that the service has started: it reports so once its ready line is out); a
        service that stopped instead fails at once."""
        deadline = time.monotonic() + WAIT
        while True:
            query = self.wine("sc", "query", SERVICE_NAME).text
            if "RUNNING" in query:
                return
            if "STOPPED" in query or time.monotonic() > deadline:
                self.fail("the service is not running:\n%s\nafter the installation:\n%s" %
                          (query, self.last_installation[-6000:]))
            time.sleep(0.5)

    def read_settings(self):
        with open(self.settings, encoding="utf-8") as f:
            return f.read().replace("\r\n", "\n")

    def test_1_invalid_property_fails_and_changes_nothing(self):
        cases = [
            ("LISTENINGPORTS=eighty", "LISTENINGPORTS"),
            ("ALLOWEDORIGINS=https://teller.example.com/app", "ALLOWEDORIGINS"),
            ("STARTMODE=sometimes", "STARTMODE"),
        ]
        for argument, name in cases:
            with self.subTest(argument):
                result = self.msiexec("/i", self.version, argument, debug=EVENT_LOG_TRACE)
                self.assertNotEqual(result.returncode, 0, result.text[-3000:])
                self.assertIn("the installer property " + name, result.text)
                self.assertFalse(self.service_registered())
                self.assertFalse(os.path.exists(self.program_folder))
                self.assertFalse(os.path.exists(self.settings))

    def test_2_install_upgrade_and_remove(self):
        port = free_port()
        origin = "https://teller.example.com"
        result = self.msiexec("/i", self.version, "ADDLOCAL=Service,Simulator",
                              "LISTENINGPORTS=127.0.0.1:%d" % port, "ALLOWEDORIGINS=" + origin,
                              "STARTMODE=manual")
        self.assertEqual(result.returncode, 0, result.text[-5000:])
        for name in ("TavrixRemoteService.exe", "tavrix-logread.exe", "Tavrix.dll"):
            self.assertTrue(os.path.isfile(os.path.join(self.program_folder, name)), name)
        # (Wine's msiexec writes the path without the quotes that Windows Installer puts round it.)
        self.assertEqual(self.service_value("ImagePath").strip('"'),
                         "C:\\Program Files\\Veltrana\\Tavrix Remote\\TavrixRemoteService.exe")
        self.assertEqual(self.service_value("Start"), "0x3")  # on demand (STARTMODE=manual)
        self.assertEqual(self.service_value("DisplayName"), "Tavrix Remote Service")
        self.wait_until_running()
        self.assertEqual(probe(port), NOTICE)
        settings = self.read_settings()
        self.assertIn("ListeningPorts=127.0.0.1:%d\n" % port, settings)
        self.assertIn("AllowedOrigins=%s\n" % origin, settings)
        self.assertTrue(os.path.isfile(self.key_file), "the running service made no key file")
        with open(self.key_file, "rb") as f:
            keys = f.read()
        # An administrator's own change, which no upgrade may take.
        with open(self.settings, "a", encoding="utf-8") as f:
            f.write("[Tavrix Options]\nDriverStartTimeout=45\n")

        higher = next_version(self.version)
        result = self.msiexec("/i", higher)
        self.assertEqual(result.returncode, 0, result.text[-5000:])
        self.wait_until_running()
        self.assertEqual(probe(port), NOTICE)
        after = self.read_settings()
        self.assertIn("ListeningPorts=127.0.0.1:%d\n" % port, after)
        self.assertIn("DriverStartTimeout=45\n", after)
        with open(self.key_file, "rb") as f:
            self.assertEqual(f.read(), keys, "the upgrade changed the log key file")
        # One product is installed: the newer one took the older one's place.
        self.assertIsNone(self.product_value(self.version, "DisplayVersion"))
        major, minor, patch, tweak = (int(x) for x in higher.split("."))
        self.assertEqual(self.product_value(higher, "DisplayVersion"),
                         "%d.%d.%d" % (major, minor, patch * 1000 + tweak))

        result = self.msiexec("/x", higher)
        self.assertEqual(result.returncode, 0, result.text[-5000:])
        self.wait_until_service_is_removed()
        self.assertFalse(os.path.exists(self.program_folder))
        self.assertIn("DriverStartTimeout=45\n", self.read_settings())
        self.assertTrue(os.path.isfile(self.key_file))

    def test_3_removal_with_removedata_takes_the_data(self):
        port = free_port()
        result = self.msiexec("/i", self.version, "ADDLOCAL=Service,Simulator",
                              "LISTENINGPORTS=127.0.0.1:%d" % port)
        self.assertEqual(result.returncode, 0, result.text[-5000:])
        self.wait_until_running()
        result = self.msiexec("/x", self.version, "REMOVEDATA=1")
        self.assertEqual(result.returncode, 0, result.text[-5000:])
        self.wait_until_service_is_removed()
        self.assertFalse(os.path.exists(self.program_folder))
        self.assertFalse(os.path.exists(self.settings))
        self.assertFalse(os.path.exists(self.key_file))


if __name__ == "__main__":
    unittest.main()
