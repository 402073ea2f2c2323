"""What a person reads on the screen when the service starts: mistakes in the settings file,
the embedded server's own reason when it cannot start (exit code 70), and the ready line."""

import os
import re
import time
import unittest

from tavrix_service import (ADDRESS_IN_USE, ADDRESS_NOT_AVAILABLE, DRIVER_LIBRARY, WINDOWS,
                            ServiceProcess, free_port, native_path, taken_port)

READY = "TavrixRemoteService ready: listening on "


def run_until_ready_or_exit(service, timeout=60):
    """Starts the service and waits until it prints its ready line or ends; returns the exit code
    (None while it runs)."""
    service.start(wait=False)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if service.process.poll() is not None:
            return service.wait_exit(10)
        if READY in service.log_text():
            return None
        time.sleep(0.05)
    raise AssertionError("neither ready nor ended:\n" + service.log_text())


def write_raw(service, content):
    with open(service.settings_path, "wb") as f:
        f.write(content)


class SettingsMistakesTest(unittest.TestCase):
    def test_each_mistake_is_named_and_the_service_stays_on_loopback(self):
        cases = [
            # what, file content, the text the warning must contain
            ("misspelt key", b"[Server Connection]\nListeningPort=9000\n",
             'keys found: "ListeningPort"'),
            ("no section header", b"ListeningPorts=9000\n",
             'no section header; keys outside a section: "ListeningPorts"'),
            ("missing bracket", b"[Server Connection\nListeningPorts=9000\n",
             'no section header; keys outside a section: "ListeningPorts"'),
            ("other section only", b"[Server]\nListeningPorts=9000\n",
             'sections found: "Server"'),
            ("binary garbage", bytes(range(1, 256)) * 4, "has no section [Server Connection]"),
        ]
        for what, content, expected in cases:
            with self.subTest(what), ServiceProcess(start=False) as service:
                write_raw(service, content)
                code = run_until_ready_or_exit(service)
                text = service.log_text()
                warnings = [line for line in text.splitlines()
                            if line.startswith("WARNING: the settings file")]
                self.assertEqual(len(warnings), 1, text)
                self.assertIn(native_path(service.settings_path), warnings[0])
                self.assertIn(expected, warnings[0])
                self.assertIn("using the built-in settings instead: listening on 127.0.0.1:8080",
                              warnings[0])
                # Loopback only: ready there, or (8080 taken on this machine) refused there.
                if code is None:
                    self.assertIn(READY + "ws://127.0.0.1:8080/;", text)
                    self.assertEqual(service.stop(), 0)
                else:
                    self.assertEqual(code, 70, text)
                    self.assertIn("cannot bind to 127.0.0.1:8080", text)
                self.assertNotIn("0.0.0.0", text)
                self.assertNotIn("beyond the loopback", text)

    def test_byte_order_mark_before_the_section_is_skipped(self):
        with ServiceProcess(start=False) as service:
            write_raw(service, b"\xef\xbb\xbf[Server Connection]\r\nListeningPorts=127.0.0.1:%d\r\n"
                      % service.port)
            self.assertIsNone(run_until_ready_or_exit(service), service.log_text())
            self.assertIn(READY + "ws://127.0.0.1:%d/;" % service.port, service.log_text())
            self.assertNotIn("WARNING", service.log_text())
            self.assertEqual(service.stop(), 0)

    def test_an_empty_file_is_the_built_in_settings_without_warning(self):
        with ServiceProcess(start=False) as service:
            write_raw(service, b"; nothing set yet\n\n")
            code = run_until_ready_or_exit(service)
            self.assertNotIn("WARNING: the settings file", service.log_text())
            if code is None:
                self.assertEqual(service.stop(), 0)

    def test_listening_beyond_loopback_without_allowed_origins_is_warned(self):
        cases = [
            ("every address", {"ListeningPorts": "%d"}, "0.0.0.0:%d", True),
            ("every address with origins",
             {"ListeningPorts": "%d", "AllowedOrigins": "https://teller.example"}, None, False),
            ("loopback", {"ListeningPorts": "127.0.0.1:%d"}, None, False),
        ]
        for what, settings, named, warned in cases:
            with self.subTest(what):
                port = free_port()
                values = {k: (v % port if "%d" in v else v) for k, v in settings.items()}
                with ServiceProcess(settings=values, start=False) as service:
                    self.assertIsNone(run_until_ready_or_exit(service), service.log_text())
                    text = service.log_text()
                    lines = [line for line in text.splitlines() if "beyond the loopback" in line]
                    self.assertEqual(len(lines), 1 if warned else 0, text)
                    if warned:
                        self.assertIn(named % port, lines[0])
                        self.assertIn("AllowedOrigins", lines[0])
                        self.assertIn(native_path(service.settings_path), lines[0])
                        self.assertIn(READY + "ws://0.0.0.0:%d/ (every address)" % port, text)
                    self.assertEqual(service.stop(), 0)


class SettingsMessagesTest(unittest.TestCase):
    def test_each_message_names_our_setting_and_the_file_the_administrator_edits(self):
        """One table of settings an administrator gets wrong: each message names our setting
        (never the embedded server's option), the entry as written, and the file that is
        edited, also when the service reads it through a link (as the package installs it)."""
        cases = [
            # what, [Server Connection] lines (%(port)d: a free port), through a link,
            # exit code (None: ready), texts the output must hold, texts it must not
            ("origin with a trailing slash",
             "ListeningPorts=127.0.0.1:%(port)d\nAllowedOrigins=https://teller.example.com/\n",
             False, None,
             ['WARNING: the AllowedOrigins entry "https://teller.example.com/" in section '
              '[Server Connection] of %(file)s has a path, query or trailing slash',
              'it is compared as "https://teller.example.com"'], []),
            ("origin with a path and a query",
             "ListeningPorts=127.0.0.1:%(port)d\n"
             "AllowedOrigins=https://a.example https://b.example:8443/teller?x=1\n",
             False, None,
             ['entry "https://b.example:8443/teller?x=1"',
              'compared as "https://b.example:8443"'], ['entry "https://a.example"']),
            ("ports separated by a semicolon", "ListeningPorts=127.0.0.1;%(port)d\n", False, 70,
             ["ERROR: the embedded server cannot start: "], ["beyond the loopback"]),
            ("TLS port without a certificate", "ListeningPorts=127.0.0.1:%(port)ds\n", False, 70,
             ["SslCertificatePath", "section [Server Connection] of %(file)s"],
             ["ssl_certificate"]),
            ("misspelt key, read through a link", "ListeningPort=%(port)d\n", True, None,
             ['WARNING: the settings file %(file)s sets none of', 'keys found: "ListeningPort"'],
             ["%(link)s"]),
        ]
        if WINDOWS:
            # Wine runs without the TLS library and makes no symbolic links.
            cases = [c for c in cases if "TLS" not in c[0] and not c[2]]
        for what, lines, linked, expected_code, expected, unexpected in cases:
            with self.subTest(what), ServiceProcess(start=False) as service:
                values = {"port": service.port, "link": native_path(service.settings_path),
                          "file": native_path(service.settings_path)}
                if linked:
                    edited = os.path.join(service.root, "etc", "TavrixServerConfig.ini")
                    os.makedirs(os.path.dirname(edited))
                    os.remove(service.settings_path)
                    os.symlink(edited, service.settings_path)
                    values["file"] = edited
                    target = edited
                else:
                    target = service.settings_path
                with open(target, "w") as f:
                    f.write("[Server Connection]\n" + lines % values)
                code = run_until_ready_or_exit(service)
                text = service.log_text()
                self.assertEqual(code, expected_code, text)
                for needle in expected:
                    self.assertIn(needle % values, text)
                for needle in unexpected:
                    self.assertNotIn(needle % values, text)
                if code is None:
                    self.assertEqual(service.stop(), 0)

    def test_a_utf16_file_is_refused_with_a_reason(self):
        for what, mark, codec in [("little-endian", b"\xff\xfe", "utf-16-le"),
                                  ("big-endian", b"\xfe\xff", "utf-16-be")]:
            with self.subTest(what), ServiceProcess(start=False) as service:
                write_raw(service, mark + ("[Server Connection]\r\nListeningPorts=127.0.0.1:%d\r\n"
                                           % service.port).encode(codec))
                code = run_until_ready_or_exit(service)
                text = service.log_text()
                self.assertEqual(code, 78, text)
                self.assertIn("ERROR: the settings file %s is saved as UTF-16"
                              % native_path(service.settings_path), text)
                self.assertNotIn("?L?i?s?t", text)
                self.assertNotIn(READY, text)


class StartFailuresTest(unittest.TestCase):
    def test_the_embedded_servers_reason_and_exit_code_70(self):
        folder = ServiceProcess(start=False)
        self.addCleanup(folder.__exit__, None, None, None)
        not_pem = os.path.join(folder.root, "not-a-certificate.pem")
        with open(not_pem, "w") as f:
            f.write("this is no certificate\n")
        missing = os.path.join(folder.root, "missing.pem")
        taken = taken_port(self)
        tls_port = free_port()
        cases = [
            # what, settings, expected text of the reason
            ("port in use", {"ListeningPorts": "127.0.0.1:%d" % taken},
             "cannot bind to 127.0.0.1:%d: %s" % (taken, ADDRESS_IN_USE)),
            ("port not a number", {"ListeningPorts": "abc"}, "abc: invalid port spec"),
            ("port out of range", {"ListeningPorts": "99999"}, "99999: invalid port spec"),
            ("address not on this machine", {"ListeningPorts": "192.0.2.1:%d" % tls_port},
             "cannot bind to 192.0.2.1:%d: %s" % (tls_port, ADDRESS_NOT_AVAILABLE)),
            ("certificate file missing",
             {"ListeningPorts": "127.0.0.1:%ds" % tls_port, "SslCertificatePath": missing},
             "cannot open certificate file %s" % missing),
            ("certificate file not PEM",
             {"ListeningPorts": "127.0.0.1:%ds" % tls_port, "SslCertificatePath": not_pem},
             "cannot open certificate file %s" % not_pem),
        ]
        if WINDOWS:
            # The certificate is checked by the TLS library, which Wine runs without.
            cases = [case for case in cases if "SslCertificatePath" not in case[1]]
        for what, settings, expected in cases:
            with self.subTest(what), ServiceProcess(settings=settings, start=False) as service:
                code = run_until_ready_or_exit(service)
                text = service.log_text()
                self.assertEqual(code, 70, text)
                errors = [line for line in text.splitlines() if line.startswith("ERROR:")]
                self.assertEqual(len(errors), 1, text)
                self.assertTrue(errors[0].startswith(
                    "ERROR: the embedded server cannot start: "), errors[0])
                self.assertIn(expected, errors[0])
                self.assertIn("exit code 70", errors[0])
                self.assertNotIn("null context", text)
                if WINDOWS:
                    # The system's text for a socket error's code (Wine has none), never the C
                    # library's for another code.
                    self.assertNotIn("No such file or directory", text)
                self.assertNotIn(READY, text)


class ReadyLineTest(unittest.TestCase):
    def test_ready_line_names_the_address_and_the_driver_library(self):
        with ServiceProcess() as service:
            deadline = time.monotonic() + 30
            while READY not in service.log_text() and time.monotonic() < deadline:
                time.sleep(0.05)
            ready = [line for line in service.log_text().splitlines() if line.startswith(READY)]
            self.assertEqual(len(ready), 1, service.log_text())
            library = (r"(Z:\\.+\\" if WINDOWS else r"(/.+/") + re.escape(DRIVER_LIBRARY) + ")"
            match = re.fullmatch(re.escape(READY + "ws://127.0.0.1:%d/; driver library loaded from "
                                           % service.port) + library
                                 + re.escape(" (the simulated scanner)"), ready[0])
            self.assertIsNotNone(match, ready[0])
            path = match.group(1)
            if WINDOWS:
                path = path[2:].replace("\\", "/")
            self.assertTrue(os.path.isfile(path), path)
            # The simulator has every export: no line names missing ones.
            self.assertNotIn("of the 94 exports", service.log_text())


if __name__ == "__main__":
    unittest.main()
