#!/usr/bin/env python3
"""quorla-test's results for machines, read back with real parsers.

Builds three small widgets in a scratch folder (a self-contained page that
passes, a page with a script error and a missing image that fails, and a
data-driven page fed by command.sh), runs the built quorla-test on them as a
user would, with a scratch HOME and TMPDIR and no display, and checks:

- --json: standard output is one JSON document that validates against the
  schema the author's guide shows (docs/quorla-test-report.schema.json), with
  the right ids, paths, verdicts, checks, raw error texts, screenshots and
  counts;
- --junit FILE: the file parses with xml.etree, with one test case per
  widget, a failure holding the failing lines, and each widget's text report,
  while the text reports and the summary line still go to standard output;
- --data FILE: the page gets that document and the data command is not run;
- the guide's merge of JUnit files from several shards works on these files.

Usage: machine_outputs_test.py QUORLA_TEST SOURCE_DIR
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

try:
    import jsonschema
except ImportError:
    sys.exit("machine_outputs_test: the Python module jsonschema is missing "
             "(Debian package python3-jsonschema; scripts/install-deps installs it)")

PROGRAM = ""
SOURCE = ""

MANIFEST = {"type": "web", "title": "", "frame": {"x": 0, "y": 0, "width": 160, "height": 90}}

# The message the faulty page logs: a tab, an escape sequence and the
# characters XML must escape. The text report shows the control characters
# as escapes; JSON carries them raw.
RAW_MESSAGE = 'bad\tvalue \x1b[31mred <&"]]>'
SHOWN_MESSAGE = 'bad\\tvalue \\x1b[31mred <&"]]>'

WIDGETS = {
    "plain": {
        "render.html": "<!doctype html><html><body><p>Plain and simple</p></body></html>\n",
    },
    "faulty": {
        # The page's source spells the control characters as JavaScript escapes.
        "render.html": "<!doctype html><html><body><p>Faulty</p><img src=\"missing.png\">\n"
                       "<script>console.error(\"bad\\tvalue \\x1b[31mred <&\\\"]]>\");</script>\n"
                       "</body></html>\n",
    },
    "fed": {
        # The command leaves a mark (outside the widget) each time it runs.
        "command.sh": "print -r -- ran >> \"$QUORLA_TEST_MARK\"\nprint -r -- '{\"temp\": 19}'\n",
        "render.html": "<!doctype html><html><body><p id=\"t\">waiting</p><script>\n"
                       "window.__setQuorlaData = function (data) {\n"
                       "  document.getElementById(\"t\").textContent = \"temp \" + data.temp;\n"
                       "  if (data.source) console.error(\"data from \" + data.source);\n"
                       "};\n</script></body></html>\n",
    },
}

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def make_widget(folder, files, title):
    os.makedirs(folder)
    with open(os.path.join(folder, "widget.json"), "w", encoding="utf-8") as f:
        json.dump(dict(MANIFEST, title=title), f)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


def text_reports(stdout):
    """The reports in a run's standard output, each from its WIDGET: line to
    its RESULT: line, and the lines after the last report."""
    reports, current, rest = [], None, []
    for line in stdout.split("\n"):
        if line.startswith("WIDGET: "):
            current = [line]
        elif current is not None:
            current.append(line)
            if line.startswith("RESULT: "):
                reports.append("\n".join(current))
                current = None
        else:
            rest.append(line)
    return reports, [line for line in rest if line]


class MachineOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = os.path.realpath(tempfile.mkdtemp(prefix="quorla-machine-outputs."))
        cls.home = os.path.join(cls.scratch, "home")
        cls.tmp = os.path.join(cls.scratch, "tmp")
        cls.work = os.path.join(cls.scratch, "work")
        cls.mark = os.path.join(cls.scratch, "command-ran")
        store = os.path.join(cls.home, "Library", "Application Support", "Quorla", "widgets")
        os.makedirs(cls.tmp)
        # plain and faulty are named by path, fed by its id in the store.
        cls.folders = {
            "plain": os.path.join(cls.work, "plain"),
            "faulty": os.path.join(cls.work, "faulty"),
            "fed": os.path.join(store, "fed"),
        }
        for widget_id, folder in cls.folders.items():
            make_widget(folder, WIDGETS[widget_id], widget_id.title())
        cls.arguments = ["./plain", "./faulty", "fed"]
        with open(os.path.join(cls.work, "fixture.json"), "w", encoding="utf-8") as f:
            json.dump({"temp": 42, "source": "fixture"}, f)
        with open(os.path.join(SOURCE, "docs", "quorla-test-report.schema.json"), encoding="utf-8") as f:
            cls.schema = json.load(f)

        cls.json_run = cls.run_checker("--json", "--screenshot", "shots", *cls.arguments)
        cls.json_mark = cls.take_mark()
        cls.junit_run = cls.run_checker("--junit", "results.xml", *cls.arguments)
        cls.junit_mark = cls.take_mark()
        cls.data_run = cls.run_checker("--json", "--data", "fixture.json", "fed")
        cls.data_mark = cls.take_mark()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def run_checker(cls, *arguments):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "QUORLA_TEST_TIMINGS")}
        env.update(HOME=cls.home, TMPDIR=cls.tmp, LC_ALL="C.UTF-8", QUORLA_TEST_MARK=cls.mark)
        run = subprocess.run([PROGRAM, *arguments], cwd=cls.work, env=env, stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=180)
        run.leftovers = sorted(os.listdir(cls.tmp))
        return run

    @classmethod
    def take_mark(cls):
        """How often the data command ran since the last call."""
        try:
            with open(cls.mark, encoding="utf-8") as f:
                count = len(f.read().split())
            os.remove(cls.mark)
            return count
        except FileNotFoundError:
            return 0

    def describe(self, run):
        return "standard output:\n%s\nstandard error:\n%s" % (
            run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace"))

    def json_document(self, run):
        try:
            return json.loads(run.stdout.decode("utf-8"))
        except ValueError as error:
            self.fail("standard output is not one JSON document (%s)\n%s" % (error, self.describe(run)))

    def test_json_document(self):
        run = self.json_run
        self.assertEqual(run.returncode, 1, self.describe(run))
        document = self.json_document(run)
        jsonschema.Draft202012Validator(self.schema).validate(document)

        widgets = document["widgets"]
        self.assertEqual([w["id"] for w in widgets], ["plain", "faulty", "fed"])
        self.assertEqual([w["path"] for w in widgets], [self.folders[i] for i in ("plain", "faulty", "fed")])
        self.assertEqual([w["verdict"] for w in widgets], ["pass", "fail", "pass"])
        self.assertEqual(document["summary"], {"widgets": 3, "passed": 2, "failed": 1})
        plain, faulty, fed = widgets

        for widget in widgets:
            with self.subTest(widget=widget["id"]):
                self.assertLess(widget["seconds"], 180)
                statuses = {c["status"] for c in widget["checks"]}
                self.assertEqual("fail" in statuses, widget["verdict"] == "fail", widget["checks"])
                self.assertTrue(any(c["text"].startswith("manifest: OK") and c["status"] != "fail"
                                    for c in widget["checks"]), widget["checks"])
                self.assertFalse(any(c["text"].startswith(("WIDGET:", "RESULT:")) for c in widget["checks"]))
                # Several widgets: one picture per id in the folder named.
                expected = os.path.join(self.work, "shots", widget["id"] + ".png")
                self.assertIsNotNone(widget["screenshot"])
                self.assertTrue(os.path.isabs(widget["screenshot"]), widget["screenshot"])
                self.assertEqual(os.path.realpath(widget["screenshot"]), os.path.realpath(expected))
                with open(expected, "rb") as f:
                    self.assertEqual(f.read(8), PNG_SIGNATURE)
                self.assertFalse(os.path.exists(os.path.join(self.folders[widget["id"]], "preview.png")))

        self.assertEqual(plain["errors"], [])
        self.assertEqual(fed["errors"], [])
        self.assertTrue(any(c["text"].startswith("command (command.sh): exit 0") and c["status"] == "pass"
                            for c in fed["checks"]), fed["checks"])

        # The error as the page logged it: raw, not the report's escapes.
        self.assertEqual(faulty["errors"], ["console.error: " + RAW_MESSAGE])
        failing = [c["text"].strip() for c in faulty["checks"] if c["status"] == "fail"]
        self.assertIn("JS errors: 1 ✗", failing)
        self.assertIn("missing files: 1 ✗", failing)
        self.assertTrue(any(c["text"].strip() == "- console.error: " + RAW_MESSAGE for c in faulty["checks"]),
                        faulty["checks"])
        self.assertTrue(any(c["text"].strip() == "- missing.png: not found in the widget folder"
                            for c in faulty["checks"]), faulty["checks"])
        for check in faulty["checks"]:
            self.assertNotIn("\\x1b", check["text"])
            self.assertNotIn("\\t", check["text"])

        self.assertEqual(self.json_mark, 1, "the data command should run once")
        self.assertEqual(run.leftovers, [], "left in TMPDIR")

    def test_junit_file_beside_text_report(self):
        run = self.junit_run
        self.assertEqual(run.returncode, 1, self.describe(run))
        stdout = run.stdout.decode("utf-8")
        reports, rest = text_reports(stdout)
        self.assertEqual([r.split("\n")[-1] for r in reports],
                         ["RESULT: PASS ✓", "RESULT: FAIL ✗", "RESULT: PASS ✓"], stdout)
        self.assertEqual(rest, ["3 widgets: 2 passed, 1 failed"], stdout)
        self.assertTrue(stdout.endswith("3 widgets: 2 passed, 1 failed\n"))
        # The text report keeps showing control characters as escapes.
        self.assertIn("    - console.error: " + SHOWN_MESSAGE, reports[1].split("\n"))
        self.assertNotIn("\x1b", stdout)

        try:
            root = ET.parse(os.path.join(self.work, "results.xml")).getroot()
        except ET.ParseError as error:
            self.fail("results.xml is not well-formed XML: %s" % error)
        self.assertEqual(root.tag, "testsuites")
        suites = root.findall("testsuite")
        self.assertEqual(len(suites), 1)
        suite = suites[0]
        self.assertEqual(suite.get("name"), "quorla-test")
        self.assertEqual(suite.get("tests"), "3")
        self.assertEqual(suite.get("failures"), "1")
        self.assertGreaterEqual(float(suite.get("time")), 0)

        cases = suite.findall("testcase")
        self.assertEqual([c.get("name") for c in cases], ["plain", "faulty", "fed"])
        for case, report in zip(cases, reports):
            widget_id = case.get("name")
            with self.subTest(widget=widget_id):
                self.assertEqual(case.get("classname"), "quorla-test")
                self.assertEqual(case.get("file"), self.folders[widget_id])
                self.assertGreaterEqual(float(case.get("time")), 0)
                self.assertEqual(case.findtext("system-out").strip("\n"), report)
                failures = case.findall("failure")
                self.assertEqual(len(failures), 1 if widget_id == "faulty" else 0)

        # The failure's message: the failing lines, one per line.
        message = cases[1].find("failure").get("message")
        lines = [line.strip() for line in message.split("\n")]
        self.assertIn("JS errors: 1 ✗", lines, message)
        self.assertIn("missing files: 1 ✗", lines, message)
        self.assertNotIn("JS errors: none ✓", lines, message)
        self.assertEqual(self.junit_mark, 1, "the data command should run once")
        self.assertEqual(run.leftovers, [], "left in TMPDIR")

    def test_guide_merge_of_junit_files(self):
        """The merge the guide gives for JUnit files of several shards."""
        with open(os.path.join(SOURCE, "docs", "widget-authoring.md"), encoding="utf-8") as f:
            guide = f.read()
        found = re.search(r"```python\n(#!/usr/bin/env python3\n# merge-junit .*?)```\n", guide, re.S)
        self.assertIsNotNone(found, "no merge-junit block in the guide")
        script = os.path.join(self.scratch, "merge-junit")
        with open(script, "w", encoding="utf-8") as f:
            f.write(found.group(1))
        shards = []
        for shard in ("shard.aa.xml", "shard.ab.xml"):
            shards.append(os.path.join(self.scratch, shard))
            shutil.copyfile(os.path.join(self.work, "results.xml"), shards[-1])
        merged = os.path.join(self.scratch, "merged.xml")
        subprocess.run([sys.executable, script, merged, *shards], check=True, timeout=60)

        root = ET.parse(merged).getroot()
        self.assertEqual((root.tag, root.get("tests"), root.get("failures")), ("testsuites", "6", "2"))
        self.assertEqual(len(root.findall("testsuite")), 2)
        self.assertEqual([c.get("name") for c in root.iter("testcase")], ["plain", "faulty", "fed"] * 2)
        messages = [f.get("message") for f in root.iter("failure")]
        self.assertEqual(len(messages), 2)
        self.assertEqual(messages[0], messages[1])
        self.assertIn("\n", messages[0])

    def test_data_file_reaches_page_instead_of_command(self):
        run = self.data_run
        self.assertEqual(run.returncode, 1, self.describe(run))
        document = self.json_document(run)
        jsonschema.Draft202012Validator(self.schema).validate(document)
        self.assertEqual(document["summary"], {"widgets": 1, "passed": 0, "failed": 1})
        (fed,) = document["widgets"]
        self.assertEqual(fed["id"], "fed")
        self.assertEqual(fed["errors"], ["console.error: data from fixture"])
        self.assertIsNone(fed["screenshot"])
        command_lines = [c["text"] for c in fed["checks"] if c["text"].startswith("command")]
        self.assertEqual(len(command_lines), 1, fed["checks"])
        self.assertIn("fixture.json", command_lines[0])
        self.assertEqual(self.data_mark, 0, "the data command ran although --data was given")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: machine_outputs_test.py QUORLA_TEST SOURCE_DIR")
    PROGRAM, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
