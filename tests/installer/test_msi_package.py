"""Static checks of the shipped 32-bit Windows installer package and its signatures, read with
msitools' msiinfo and osslsigncode: the tables a desktop team's tools and Windows Installer read
(files and features, the service's registration and control, the custom actions and where they
run, the upgrade entries, the secure properties), and that the package and the files it carries
are signed by the certificate issued by the given test root, and by nothing else.

Environment: TAVRIX_MSI_FILE (the signed package), TAVRIX_MSI_BIN (the build's bin folder whose
signed files went into it), TAVRIX_SIGN_ROOT (the test root certificate, PEM)."""

import os
import subprocess
import tempfile
import unittest

MSI = os.environ.get("TAVRIX_MSI_FILE", "")
BIN = os.environ.get("TAVRIX_MSI_BIN", "")
ROOT = os.environ.get("TAVRIX_SIGN_ROOT", "")
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
UPGRADE_CODE = "{DA64D1AD-8BAE-4972-96B9-836045476658}"


def table(name):
    """The rows of an MSI table as dictionaries by column name. (msiinfo writes a table's
    streams, the Binary table's executable, as files into its current folder: a scratch one.)"""
    with tempfile.TemporaryDirectory() as scratch:
        text = subprocess.run(["msiinfo", "export", os.path.abspath(MSI), name], check=True,
                              capture_output=True, text=True, cwd=scratch).stdout
    lines = text.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def verify(path, root):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", root, "-in", path],
                          capture_output=True, text=True)


@unittest.skipUnless(MSI and BIN and ROOT, "TAVRIX_MSI_FILE, TAVRIX_MSI_BIN, TAVRIX_SIGN_ROOT")
class MsiPackageTest(unittest.TestCase):
    def test_summary_names_an_x86_package_of_the_company(self):
        info = subprocess.run(["msiinfo", "suminfo", MSI], check=True, capture_output=True,
                              text=True).stdout
        self.assertIn("Template: Intel;1033", info)
        self.assertIn("Author: Veltrana", info)

    def test_product_properties(self):
        properties = {row["Property"]: row["Value"] for row in table("Property")}
        with open(os.path.join(REPO_ROOT, "VERSION")) as f:
            major, minor, patch, tweak = (int(x) for x in f.readline().split("."))
        self.assertEqual(properties["ProductVersion"],
                         "%d.%d.%d" % (major, minor, patch * 1000 + tweak))
        self.assertEqual(properties["UpgradeCode"], UPGRADE_CODE)
        self.assertEqual(properties["Manufacturer"], "Veltrana")
        self.assertEqual(properties["ALLUSERS"], "1")
        secure = properties["SecureCustomProperties"].split(";")
        for name in ("LISTENINGPORTS", "ALLOWEDORIGINS", "DRIVERPATH", "STARTMODE", "REMOVEDATA",
                     "WIX_UPGRADE_DETECTED"):
            self.assertIn(name, secure)

    def test_files_folder_and_features(self):
        files = {row["FileName"].split("|")[-1]: row for row in table("File")}
        self.assertEqual(sorted(files), ["Tavrix.dll", "TavrixRemoteService.exe",
                                         "tavrix-logread.exe"])
        for name, row in files.items():
            self.assertEqual(int(row["FileSize"]), os.path.getsize(os.path.join(BIN, name)), name)
        folders = {row["Directory"]: row for row in table("Directory")}
        self.assertEqual(folders["INSTALLFOLDER"]["DefaultDir"].split("|")[-1], "Tavrix Remote")
        self.assertEqual(folders["INSTALLFOLDER"]["Directory_Parent"], "VeltranaFolder")
        self.assertEqual(folders["VeltranaFolder"]["Directory_Parent"], "ProgramFilesFolder")
        features = {row["Feature"]: row for row in table("Feature")}
        self.assertEqual(features["Service"]["Level"], "1")
        self.assertEqual(features["Simulator"]["Level"], "1000")  # off by default
        links = {(row["Feature_"], row["Component_"]) for row in table("FeatureComponents")}
        self.assertEqual(links, {("Service", "ServiceExecutable"), ("Service", "LogReader"),
                                 ("Simulator", "SimulatorLibrary")})

    def test_service_registration_and_control(self):
        [install] = table("ServiceInstall")
        self.assertEqual(install["Name"], "TavrixRemoteService")
        self.assertEqual(install["DisplayName"], "Tavrix Remote Service")
        self.assertEqual(install["StartType"], "2")  # automatic; STARTMODE=manual changes it
        self.assertEqual(install["ServiceType"], "16")  # own process
        self.assertEqual(install["StartName"], "LocalSystem")
        self.assertEqual(install["Component_"], "ServiceExecutable")
        [control] = table("ServiceControl")
        self.assertEqual(control["Name"], "TavrixRemoteService")
        # Start at installation, stop at both, remove at removal; wait for each.
        self.assertEqual(int(control["Event"]), 0x1 | 0x2 | 0x20 | 0x80)
        self.assertEqual(control["Wait"], "1")

    def test_custom_actions_run_the_service_executable_in_place(self):
        actions = {row["Action"]: row for row in table("CustomAction")}
        sequence = {row["Action"]: (int(row["Sequence"]), row["Condition"])
                    for row in table("InstallExecuteSequence")}
        binaries = {row["Name"] for row in table("Binary")}
        in_script, no_impersonate, rollback, ignore = 0x400, 0x800, 0x100, 0x40
        cases = [
            # action, type, source, runs between, command begins with
            ("CheckInstallProperties", 2, "PropertyCheck", ("CostFinalize", "InstallValidate"),
             "/checkInstallProperties "),
            ("UndoCompleteRegistration", 18 | in_script | no_impersonate | rollback | ignore,
             "ServiceExe", ("InstallServices", "CompleteRegistration"), "/completeRemoval"),
            ("CompleteRegistration", 18 | in_script | no_impersonate, "ServiceExe",
             ("InstallServices", "StartServices"), "/completeRegistration "),
            ("ApplyInstallProperties", 18 | in_script | no_impersonate, "ServiceExe",
             ("CompleteRegistration", "StartServices"), "/applyInstallProperties "),
            ("CompleteRemoval", 18 | in_script | no_impersonate | ignore, "ServiceExe",
             ("UnpublishFeatures", "StopServices"), "/completeRemoval"),
            ("RemoveData", 18 | in_script | no_impersonate | ignore, "ServiceExe",
             ("DeleteServices", "RemoveFiles"), "/removeData"),
        ]
        self.assertEqual(sorted(actions), sorted(case[0] for case in cases))
        for name, kind, source, (after, before), command in cases:
            with self.subTest(name):
                self.assertEqual(int(actions[name]["Type"]), kind)
                self.assertEqual(actions[name]["Source"], source)
                self.assertTrue(actions[name]["Target"].startswith(command))
                self.assertLess(sequence[after][0], sequence[name][0])
                self.assertLess(sequence[name][0], sequence[before][0])
        self.assertIn("PropertyCheck", binaries)
        self.assertIn("REMOVEDATA=\"1\"", sequence["RemoveData"][1])
        self.assertIn("NOT UPGRADINGPRODUCTCODE", sequence["RemoveData"][1])
        # A blank ends each value on the command line (a last backslash would quote the quote).
        for prop in ("LISTENINGPORTS", "ALLOWEDORIGINS", "DRIVERPATH"):
            self.assertIn('"%s=[%s] "' % (prop, prop), actions["ApplyInstallProperties"]["Target"])

    def test_upgrade_entries(self):
        rows = table("Upgrade")
        self.assertTrue(rows and all(row["UpgradeCode"] == UPGRADE_CODE for row in rows))
        by_property = {row["ActionProperty"]: row for row in rows}
        version = {row["Property"]: row["Value"] for row in table("Property")}["ProductVersion"]
        # Older versions are upgraded; a newer one refuses the installation.
        self.assertEqual(by_property["WIX_UPGRADE_DETECTED"]["VersionMax"], version)
        self.assertEqual(by_property["WIX_DOWNGRADE_DETECTED"]["VersionMin"], version)
        conditions = [row["Condition"] for row in table("LaunchCondition")]
        self.assertIn("NOT WIX_DOWNGRADE_DETECTED", conditions)

    def test_package_and_files_signed_by_the_test_root(self):
        for path in [MSI] + [os.path.join(BIN, name) for name in
                             ("TavrixRemoteService.exe", "tavrix-logread.exe", "Tavrix.dll")]:
            with self.subTest(os.path.basename(path)):
                result = verify(path, ROOT)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Signature verification: ok", result.stdout)

    def test_another_root_does_not_verify(self):
        with tempfile.TemporaryDirectory() as other:
            subprocess.run([os.path.join(REPO_ROOT, "scripts", "make-test-signing-certificate.sh"),
                            other], check=True, capture_output=True)
            result = verify(MSI, os.path.join(other, "test-root.pem"))
            self.assertNotEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
