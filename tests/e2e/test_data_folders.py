"""The service's data folders and the settings in them. A settings file, or a folder above it,
that someone other than the administrators and the service could change refuses the start of a
privileged service (exit code 78, the file and the access named): a standard user could
otherwise plant a TavrixServerConfig.ini whose PathForLoadingTavrix names their own driver
library. A standard user's own console only warns. A privileged start makes the data folders
with their access. And the settings, the driver library and the certificate work from folders
named with letters beyond ASCII (under Wine: letters that the program's ANSI code page
lacks)."""

import os
import shutil
import ssl
import stat
import subprocess
import unittest

from tavrix_service import (DRIVER_LIBRARY, NO_TLS_ON_WINDOWS, READY_LINE, WINDOWS,
                            ServiceProcess, connect, native_path, service_executable,
                            write_ini)

EXIT_CONFIG = 78
# The account a standard user plants with on Linux (nobody).
STANDARD_USER = 65534
# Under Wine every program runs with an administrator's token: the start is a privileged one.
PRIVILEGED = WINDOWS or os.geteuid() == 0
SETTINGS_FOLDERS = ("Veltrana", "Tavrix", "Tavrix Remote")


def plant_as_a_standard_user(paths):
    """What a standard user's folders and files look like: theirs (on Linux, when the test may
    give them away) and writable by every user."""
    for path in paths:
        os.chmod(path, 0o777 if os.path.isdir(path) else 0o666)
        if not WINDOWS and os.geteuid() == 0:
            os.chown(path, STANDARD_USER, STANDARD_USER)


def settings_chain(service):
    """The planted settings file and the folders above it below the data folder."""
    chain = []
    folder = service.data_dir
    for name in SETTINGS_FOLDERS:
        folder = os.path.join(folder, name)
        chain.append(folder)
    return chain + [service.settings_path]


class PlantedSettingsTest(unittest.TestCase):
    def new_service(self, **options):
        service = ServiceProcess(start=False, **options)
        self.addCleanup(service.__exit__, None, None, None)
        return service

    def test_settings_planted_by_a_standard_user_refuse_a_privileged_start(self):
        service = self.new_service()
        # The planted settings name a driver library of the planter's; it is never loaded.
        planted_driver = os.path.join(service.root, "planted")
        os.makedirs(planted_driver)
        write_ini(service.settings_path, {
            "Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port},
            "Tavrix Options": {"PathForLoadingTavrix": native_path(planted_driver)},
        })
        plant_as_a_standard_user(settings_chain(service))
        if not PRIVILEGED:
            # Run as the service: started by the service manager (which is never reached).
            service.env["NOTIFY_SOCKET"] = os.path.join(service.root, "no-such-socket")
        service.start(wait=False)
        self.assertEqual(service.wait_exit(), EXIT_CONFIG, service.log_text())
        text = service.log_text()
        self.assertNotIn(READY_LINE, text)
        if os.environ.get("TAVRIX_SHOW_OUTPUT"):
            print(text)
        errors = [line for line in text.splitlines() if line.startswith("ERROR: ")]
        # Wine shows every file as the running user's: the planted folders count as the
        # administrator's own there, and the privileged start gives them the data folders'
        # access; the planted file, which everyone may write, still refuses the start. (On
        # Windows a standard user's folder is theirs and is named too, as on Linux.)
        named_paths = [service.settings_path] if WINDOWS else settings_chain(service)
        for path in named_paths:
            with self.subTest(path):
                named = [line for line in errors if line.startswith("ERROR: " + native_path(path) + ": ")]
                self.assertEqual(len(named), 1, text)
                self.assertRegex(named[0], r"may write|owned by|full control", named[0])
                self.assertIn("PathForLoadingTavrix", named[0])
                self.assertIn("TavrixServerConfig.ini", named[0])

    def test_the_data_folders_are_made_and_narrowed_by_a_privileged_start(self):
        if not PRIVILEGED:
            self.skipTest("only a privileged start makes the data folders")
        service = self.new_service()
        # A folder of the administrators' (root's) that others may write is given the access of
        # the data folders; the missing ones are made with it.
        logging = os.path.join(service.data_dir, "Veltrana", "Logging")
        os.makedirs(logging)
        os.chmod(logging, 0o777)
        service.start()
        self.assertEqual(service.stop(), 0, service.log_text())
        self.assertNotIn("WARNING: " + native_path(logging), service.log_text())
        made = [
            os.path.join(service.data_dir, *SETTINGS_FOLDERS),
            os.path.join(logging, "TavrixRemote"),
            os.path.join(logging, "Dumps"),
            logging,
        ]
        for folder in made:
            with self.subTest(folder):
                self.assertTrue(os.path.isdir(folder))
                # (Wine keeps no descriptor that a program gives a folder here: it shows one
                # made from the folder's mode. The data folders' access list is checked
                # statically, from its SDDL text, by platform_file_access_test.)
                if not WINDOWS:
                    self.assertEqual(os.stat(folder).st_mode & (stat.S_IWGRP | stat.S_IWOTH), 0)
        # The next start finds nothing that anyone else could change.
        service.exit_code = None
        service.start()
        self.assertEqual(service.stop(), 0, service.log_text())

    def test_a_standard_users_console_only_warns(self):
        if WINDOWS:
            self.skipTest("Wine runs every program with an administrator's token; a standard "
                          "user's console is real Windows' alone")
        service = self.new_service()
        demote = None
        if os.geteuid() == 0:
            # The console of a standard user: the whole private folder is theirs.
            for folder, folders, files in os.walk(service.root):
                for name in [folder] + [os.path.join(folder, f) for f in folders + files]:
                    os.chown(name, STANDARD_USER, STANDARD_USER)

            def demote():
                os.setgid(STANDARD_USER)
                os.setuid(STANDARD_USER)
        os.chmod(service.settings_path, 0o666)
        service._output = open(service.output_path, "wb")
        service.process = subprocess.Popen([service_executable()], env=service.env,
                                           stdin=subprocess.DEVNULL, stdout=service._output,
                                           stderr=subprocess.STDOUT, preexec_fn=demote)
        service.wait_listening()
        self.assertEqual(service.stop(), 0, service.log_text())
        warning = "WARNING: %s: every user may write" % service.settings_path
        self.assertIn(warning, service.log_text())


class NonAsciiFoldersTest(unittest.TestCase):
    """Settings, driver library and certificate in folders named with letters that no single
    ANSI code page holds ("é", "ø", "ж", "字"): under Wine the program's code page is 1252,
    which lacks the last two."""

    def test_settings_and_driver_library_in_folders_named_beyond_ascii(self):
        service = ServiceProcess(start=False)
        self.addCleanup(service.__exit__, None, None, None)
        service.data_dir = os.path.join(service.root, "données ø ж")
        service.settings_path = os.path.join(service.data_dir, *SETTINGS_FOLDERS,
                                             "TavrixServerConfig.ini")
        service.env["TAVRIX_COMMON_DATA_DIR"] = native_path(service.data_dir)
        driver_folder = os.path.join(service.root, "pilote ü 字")
        os.makedirs(driver_folder)
        beside = os.path.join(os.path.dirname(service_executable()), DRIVER_LIBRARY)
        shutil.copy2(beside, os.path.join(driver_folder, DRIVER_LIBRARY))
        write_ini(service.settings_path, {
            "Server Connection": {"ListeningPorts": "127.0.0.1:%d" % service.port},
            "Tavrix Options": {"PathForLoadingTavrix": native_path(driver_folder)},
        })
        # Ready on the port of these settings only when they were read.
        service.start()
        self.assertEqual(service.stop(), 0, service.log_text())
        text = service.log_text()
        self.assertIn("driver library loaded from %s" % native_path(
            os.path.join(driver_folder, DRIVER_LIBRARY)), text)
        self.assertNotIn("WARNING: PathForLoadingTavrix=", text)
        # The log settings and the key file were made in the data folder.
        logging = os.path.join(service.data_dir, "Veltrana", "Logging")
        self.assertTrue(os.path.isfile(os.path.join(logging, "TavrixLogKeys.ini")), text)
        self.assertTrue(os.path.isfile(os.path.join(logging, "TavrixRemote",
                                                    "TavrixRemoteLogging.ini")), text)

    def test_certificate_in_a_folder_named_beyond_ascii(self):
        if WINDOWS:
            self.skipTest(NO_TLS_ON_WINDOWS)
        from test_tls_fails_safe import make_certificate
        service = ServiceProcess(start=False, scheme="wss")
        self.addCleanup(service.__exit__, None, None, None)
        folder = os.path.join(service.root, "certificat é ж")
        os.makedirs(folder)
        pem, cert = make_certificate(folder)
        write_ini(service.settings_path, {"Server Connection": {
            "ListeningPorts": "127.0.0.1:%ds" % service.port,
            "SslCertificatePath": native_path(pem)}})
        service.start()

        import asyncio

        async def handshake():
            context = ssl.create_default_context(cafile=cert)
            async with connect(service, ssl=context):
                pass

        asyncio.run(handshake())
        self.assertEqual(service.stop(), 0, service.log_text())


if __name__ == "__main__":
    unittest.main()
