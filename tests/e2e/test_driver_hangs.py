"""A driver library that hangs holds neither the service's start nor its stop: the start waits
DriverStartTimeout and fails with exit code 70, naming the export that has not returned; the stop
waits its budget (shortened here through TAVRIX_TEST_DRIVER_STOP_BUDGET_MS), names the export and
ends with exit code 70, leaving the library loaded. The drivers are the tiny test libraries of
tests/driver, each in a folder of its own, given to the service as PathForLoadingTavrix."""

import os
import unittest

from tavrix_service import (READY_LINE, REPO_ROOT, START_TIMEOUT, TIME_SCALE, ServiceProcess,
                            native_path)

DRIVERS_DIR = os.environ.get("TAVRIX_TEST_DRIVERS_DIR") or os.path.join(
    REPO_ROOT, "build", "tests", "driver", "drivers")
STOP_BUDGET_VARIABLE = "TAVRIX_TEST_DRIVER_STOP_BUDGET_MS"
LEFT_BEHIND = "The driver library's thread has not returned: the process ends now with exit code"


def driver_settings(variant, **options):
    folder = os.path.join(DRIVERS_DIR, variant)
    if not os.path.isdir(folder):
        raise AssertionError("test driver %s not built (build the target test_drivers_that_hang)"
                             % folder)
    values = {"PathForLoadingTavrix": native_path(folder)}
    values.update(options)
    return {"Tavrix Options": values}


def lines_with(text, needle):
    return [line for line in text.splitlines() if needle in line]


class DriverStartTest(unittest.TestCase):
    def test_a_start_that_hangs_in_the_driver_fails_after_the_bound_with_its_reason(self):
        # (variant, the export that hangs). The dialog suppression runs once the window exists.
        cases = [("hangs_in_dll_startup", "Tavrix_DLLStartUp"),
                 ("hangs_in_dialog_suppression", "Tavrix_CallPassthroughMethod")]
        for variant, export in cases:
            with self.subTest(variant), ServiceProcess(
                    start=False,
                    extra_sections=driver_settings(variant, DriverStartTimeout="2")) as service:
                service.start(wait=False)
                # The exit is the signal; the bound only keeps a hang from hanging the test.
                code = service.wait_exit(timeout=START_TIMEOUT)
                text = service.log_text()
                self.assertEqual(code, 70, text)
                errors = lines_with(text, "ERROR: the driver library did not finish starting")
                self.assertEqual(len(errors), 1, text)
                self.assertIn("did not finish starting within 2 s (%s has not returned" % export,
                              errors[0])
                self.assertIn("The service ends (exit code 70).", errors[0])
                self.assertIn("DriverStartTimeout in section [Tavrix Options] of "
                              + native_path(service.settings_path), errors[0])
                self.assertIn(LEFT_BEHIND + " 70", text)
                self.assertNotIn(READY_LINE, text)

    def test_an_unusable_start_timeout_is_named_and_the_default_used(self):
        for value in ["0", "soon", "3601"]:
            with self.subTest(value), ServiceProcess(
                    start=False,
                    extra_sections=driver_settings("full", DriverStartTimeout=value)) as service:
                service.start()
                text = service.log_text()
                warnings = lines_with(text, "WARNING: DriverStartTimeout")
                self.assertEqual(len(warnings), 1, text)
                self.assertIn('in section [Tavrix Options] of %s is "%s"'
                              % (native_path(service.settings_path), value), warnings[0])
                self.assertIn("not whole seconds from 1 to 3600; the start waits 60 s",
                              warnings[0])
                self.assertIn("driver library loaded from", text)
                self.assertEqual(service.stop(), 0, text)


class DriverStopTest(unittest.TestCase):
    def test_a_stop_that_hangs_in_the_driver_ends_within_its_budget_naming_the_export(self):
        budget_ms = int(1500 * TIME_SCALE)
        # (variant, the export that hangs, or None for a driver that answers).
        cases = [("full", None),
                 ("hangs_in_shut_down", "Tavrix_ShutDown"),
                 ("hangs_in_dll_shut_down", "Tavrix_DLLShutDown")]
        for variant, export in cases:
            # The driver that answers keeps the service's own budget: it is brought to rest
            # first, which may take longer than the short budget of the others.
            env = {STOP_BUDGET_VARIABLE: str(budget_ms)} if export else {}
            with self.subTest(variant), ServiceProcess(
                    extra_sections=driver_settings(variant), env=env) as service:
                self.assertIn("driver library loaded from", service.log_text())
                # The exit is the signal: the driver that hangs never returns.
                code = service.stop()
                text = service.log_text()
                errors = lines_with(text, "ERROR: the driver library did not finish stopping")
                if export is None:
                    self.assertEqual(code, 0, text)
                    self.assertEqual(errors, [], text)
                    self.assertNotIn(LEFT_BEHIND, text)
                    continue
                self.assertEqual(code, 70, text)
                self.assertEqual(len(errors), 1, text)
                self.assertIn("within %s s (%s has not returned). The service stops without it."
                              % (format(budget_ms / 1000, "g"), export), errors[0])
                self.assertIn(LEFT_BEHIND + " 70", text)


if __name__ == "__main__":
    unittest.main()
