"""The fleet's monitoring files (dist/monitoring): the Grafana dashboard loads as JSON with its
panels, and every figure its queries and the alert rules name is one the service exports."""

import json
import os
import re
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MONITORING = os.path.join(ROOT, "dist", "monitoring")
METRIC = re.compile(r"\b(tavrix_[a-z_]+)")
SUFFIXES = ("_bucket", "_sum", "_count")


def exported_names():
    with open(os.path.join(ROOT, "metrics", "PrometheusText.cpp")) as f:
        families = set(re.findall(r'Family\("(tavrix_[a-z_]+)"', f.read()))
    return families | {name + suffix for name in families for suffix in SUFFIXES}


class MonitoringFilesTest(unittest.TestCase):
    def test_dashboard_panels_query_exported_figures(self):
        with open(os.path.join(MONITORING, "tavrix-dashboard.json")) as f:
            dashboard = json.load(f)
        panels = [p for p in dashboard["panels"] if p["type"] != "row"]
        titles = {p["title"] for p in panels}
        for expected in ("Jams per hour, top 10 workstations", "Items in pocket per minute, by pocket",
                         "Event answer time (teller application)", "Driver loaded"):
            self.assertIn(expected, titles)
        exported = exported_names()
        for panel in panels:
            self.assertTrue(panel["targets"], panel["title"])
            for target in panel["targets"]:
                for name in METRIC.findall(target["expr"]):
                    self.assertIn(name, exported, panel["title"])

    def test_alert_rules_name_exported_figures(self):
        with open(os.path.join(MONITORING, "tavrix-alerts.yml")) as f:
            rules = f.read()
        exported = exported_names()
        names = set(METRIC.findall(rules))
        self.assertTrue(names)
        self.assertLessEqual(names, exported)


if __name__ == "__main__":
    unittest.main()
