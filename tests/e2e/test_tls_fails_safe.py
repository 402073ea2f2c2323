"""TLS configured but unusable: the service refuses to start, with a clear message and exit
code 70, instead of starting and dying at the first wss:// connection. The executable is
copied to a folder of its own, as a new user might copy it, with or without a usable TLS
helper library beside it. A copy with the helper that works still serves wss://."""

import asyncio
import os
import shutil
import ssl
import subprocess
import unittest

from tavrix_service import (NO_TLS_ON_WINDOWS, START_TIMEOUT, WINDOWS, ServiceProcess, connect,
                            program_command, service_executable)

# What must lie beside the executable for TLS: on Linux the helper library, on Windows the
# OpenSSL 3 library itself (found there first).
HELPER = "libssl-3-x64.dll" if WINDOWS else "libtavrix_tls_shim.so"
EXIT_SOFTWARE = 70


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    pem = os.path.join(folder, "server.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True)
    with open(pem, "w") as out, open(cert) as c, open(key) as k:
        out.write(c.read() + k.read())
    return pem, cert


class CopiedService(ServiceProcess):
    """The service run from a copy of the executable in a folder of its own; `helper` is what
    lies beside it under the helper library's name: None (nothing), "real" (the build's own
    helper) or bytes (a file that is no library)."""

    def __init__(self, helper):
        super().__init__(start=False, scheme="wss")
        self.folder = os.path.join(self.root, "copy")
        os.makedirs(self.folder)
        self.executable = os.path.join(self.folder, os.path.basename(service_executable()))
        shutil.copy2(service_executable(), self.executable)
        target = os.path.join(self.folder, HELPER)
        if helper == "real":
            shutil.copy2(os.path.join(os.path.dirname(service_executable()), HELPER), target)
        elif helper is not None:
            with open(target, "wb") as f:
                f.write(helper)
        pem, self.cert = make_certificate(self.root)
        with open(self.settings_path, "w") as ini:
            ini.write("[Server Connection]\nListeningPorts=127.0.0.1:%ds\n"
                      "SslCertificatePath=%s\n" % (self.port, pem))

    def start(self, wait=True):
        self._output = open(self.output_path, "wb")
        self.process = subprocess.Popen(program_command(self.executable), env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self._output,
                                        stderr=subprocess.STDOUT)
        if wait:
            self.wait_listening()


class TlsFailsSafeTest(unittest.TestCase):
    def test_unusable_tls_refuses_to_start(self):
        cases = [
            ("helper missing", None),
            ("helper not a library", b"not a shared library\n"),
        ]
        for name, helper in cases:
            with self.subTest(name), CopiedService(helper) as service:
                service.start(wait=False)
                code = service.wait_exit(timeout=START_TIMEOUT)
                output = service.log_text()
                self.assertEqual(code, EXIT_SOFTWARE, output)
                self.assertIn("TLS is configured (SslCertificatePath) but cannot be used", output)
                self.assertIn(HELPER, output)
                self.assertIn("Not starting", output)

    @unittest.skipIf(WINDOWS, NO_TLS_ON_WINDOWS)
    def test_copy_with_its_helper_serves_wss(self):
        with CopiedService("real") as service:
            service.start()

            async def run():
                context = ssl.create_default_context(cafile=service.cert)
                async with connect(service, ssl=context) as ws:
                    await ws.send('{"jsonrpc":"2.0","id":5,"method":"NoSuchMethod"}')
                    self.assertIn('"id":5', await ws.recv())

            asyncio.run(run())
            self.assertEqual(service.stop(), 0)


if __name__ == "__main__":
    unittest.main()
