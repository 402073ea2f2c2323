"""The driver shutdown end to end with the simulated scanner: what a client's disconnect does to
the transport in each state, read back through the transport state and the service's own log
(GetTavrixServerLogging, decoded by tavrix-logread)."""

import asyncio
import time
import unittest

from tavrix_service import REPLY_TIMEOUT, ServiceTestCase


class DriverShutdownOnDisconnect(ServiceTestCase):
    service_per_test = True

    def log_lines(self):
        """The service log, decoded, as one list of lines."""
        encoded = self.session(lambda client: client.call("GetTavrixServerLogging"))
        decoded = self.decoded_server_log(encoded)
        return decoded.decode("utf-8", "replace").splitlines()

    def lines_since(self, count):
        return self.log_lines()[count:]

    def state_after_disconnect(self):
        async def body(client):
            deadline = time.monotonic() + REPLY_TIMEOUT
            state = None
            while time.monotonic() < deadline:
                state = await client.call("GetTransportState")
                if state == "0":
                    break
                await asyncio.sleep(0.05)
            return state
        return self.session(body)

    def test_state_zero_logs_one_line_and_calls_nothing(self):
        before = len(self.log_lines())
        self.session(lambda client: client.call("GetInfo", {"SectionName": "Version",
                                                            "ValueName": "TavrixServer"}))
        time.sleep(0.5)
        lines = self.lines_since(before)
        self.assertTrue(any("ERROR: Tavrix is already shutdown!" in l for l in lines))
        self.assertFalse(any("TavrixDllWrapper::ShutDown" in l for l in lines))
        self.assertFalse(any("TavrixDllWrapper::StopFeeding" in l for l in lines))

    def test_states_two_and_four_shut_down_at_once(self):
        for state, steps in ((2, ["StartUp"]), (4, ["StartUp", "EnableOptions"])):
            with self.subTest(state=state):
                async def body(client):
                    for step in steps:
                        self.assertEqual(await client.call(step), "true")
                        await client.wait_for_state(2 if step == "StartUp" else 4)
                before = len(self.log_lines())
                self.session(body)
                self.assertEqual(self.state_after_disconnect(), "0")
                lines = self.lines_since(before)
                self.assertTrue(any("Shutting Down Tavrix - 1" in l for l in lines))
                self.assertFalse(any("ShutDownSync wait timed out" in l for l in lines))

    def test_feeding_stops_then_shuts_down_without_waiting_twice_in_a_row(self):
        for round_number in range(2):
            with self.subTest(round=round_number):
                async def body(client):
                    self.assertEqual(await client.call("StartUp"), "true")
                    await client.wait_for_state(2)
                    self.assertEqual(await client.call("EnableOptions"), "true")
                    await client.wait_for_state(4)
                    self.assertEqual(await client.call("CallPassthroughMethod",
                                                       {"MethodString": "LoadHopper(-1)"}), "OK")
                    self.assertEqual(await client.call("StartFeeding", {"Source": 0, "Count": 0}),
                                     "true")
                    await client.wait_for_state(5)
                before = len(self.log_lines())
                self.session(body)  # disconnects while the transport feeds
                self.assertEqual(self.state_after_disconnect(), "0")
                lines = self.lines_since(before)
                self.assertTrue(any("TavrixDllWrapper::StopFeeding" in l for l in lines))
                self.assertTrue(any("Shutting Down Tavrix - 2" in l for l in lines))
                self.assertFalse(any("ShutDownSync wait timed out" in l for l in lines))


if __name__ == "__main__":
    unittest.main()
