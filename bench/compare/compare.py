#!/usr/bin/python3
"""Checks and times the workloads of this folder in zelk, Lua, PHP and Python.

Started by ./run, which installs the interpreters and builds the runner first.
Three steps:
  1. every workload runs once in every language and its result line is
     compared with the expected one (any mismatch fails the whole run, since a
     time for wrong work means nothing); /usr/bin/time records each run's
     peak memory on the way;
  2. hyperfine times each language's empty script (its start-up) and each
     workload;
  3. the tables: each workload's time minus its language's start-up time
     (wall-clock medians, and CPU times, which other work on a shared machine
     disturbs less), zelk's ratio to every other language, and peak memory
     over the empty script.
The zelk scripts end with `return RESULT;` (the runner prints the variables it
left and then that result), so its result is read from `zelk --json`.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# Name of the script (NAME.zk, NAME.lua, ...), what it does, expected result.
# The append workload prints its text: the language has no length function,
# and printing 100,000 bytes costs every language the same.
WORKLOADS = [
    ("loop", "counting loop, 1,000,000 passes (`$sum += $i`)", "499999500000"),
    ("fib", "fib(24) by recursion", "46368"),
    ("append", "100,000 appends of one character with `.=`", "x" * 100000),
    ("array", "100,000 `$a[] = $i`, then a foreach sum", "4999950000"),
    ("keys", "20,000 string keys written, then read", "199990000"),
    ("branch", "1,000 × 1,000 nested loops with an if/else", "1500000"),
    ("while", "while loop, 1,000,000 passes of two three-operand assignments", "999999000000"),
    ("concat", "200,000 texts joined from literals and numbers with `.`", "item199999-399998"),
    ("calls", "300,000 calls of a three-parameter function", "89999700000"),
    ("sieve", "sieve of 200,001 flags by number index", "17984"),
    ("matrix", "product of two 60 × 60 lists of lists (`$a[$i][$k]`)", "40510"),
    ("bubble", "bubble sort of 600 numbers by index expressions (`$a[$j + 1]`)", "1493"),
    ("words", "200,000 words counted under text keys, then listed", "apple=25000;pear=25000;plum=25000;fig=25000;kiwi=25000;lime=25000;date=25000;yuzu=25000;"),
]
STARTUP = "empty"

# A run that takes longer than this is reported as hung, not waited for.
CHECK_TIMEOUT_SECONDS = 600


class Language:
    """How to run one language's scripts and read the result they give."""

    def __init__(self, name, extension, command, version_command, json_result=False):
        self.name = name
        self.extension = extension
        self.command = command
        self.version_command = version_command
        self.json_result = json_result

    def Script(self, workload):
        return os.path.join(HERE, workload + self.extension)

    def TimedCommand(self, workload):
        return self.command + [self.Script(workload)]

    def CheckCommand(self, workload):
        if self.json_result:
            return self.command + ["--json", self.Script(workload)]
        return self.TimedCommand(workload)

    def Result(self, output):
        """The result line of a run, or raises ValueError saying what is wrong."""
        if not self.json_result:
            return output[:-1] if output.endswith("\n") else output
        report = json.loads(output)
        if report.get("error"):
            raise ValueError("script error: %s" % json.dumps(report["error"], ensure_ascii=False))
        return report["result"].get("text", "")

    def Version(self):
        try:
            completed = subprocess.run(self.version_command, capture_output=True, text=True, timeout=60)
        except OSError as error:
            return "not runnable: %s" % error
        lines = (completed.stdout or completed.stderr).strip().splitlines()
        return lines[0] if lines else "?"


def PythonVersion():
    """"3.11" for Debian 12's python3: the column is named after what is measured."""
    completed = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                               capture_output=True, text=True)
    return completed.stdout.strip() or "3"


def Languages(zelk):
    # Columns in this order; zelk last, as the one compared with the others.
    return [
        Language("Lua 5.4", ".lua", ["lua5.4"], ["lua5.4", "-v"]),
        Language("PHP 8.2", ".php", ["php8.2"], ["php8.2", "-v"]),
        # Debian's interpreter by its full path, not whatever python3 is first on PATH.
        Language("CPython " + PythonVersion(), ".py", ["/usr/bin/python3"], ["/usr/bin/python3", "--version"]),
        Language("zelk", ".zk", [zelk], [zelk, "--version"], json_result=True),
    ]


def Shorten(text, limit=60):
    return text if len(text) <= limit else "%s... (%d characters)" % (text[:limit], len(text))


def RunOnce(command):
    """Runs a command under /usr/bin/time; returns (status, stdout, stderr, peak KB)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        try:
            completed = subprocess.run(
                ["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                capture_output=True,
                text=True,
                cwd=HERE,
                timeout=CHECK_TIMEOUT_SECONDS,
            )
        except subprocess.TimeoutExpired:
            return None, "", "no result after %d s" % CHECK_TIMEOUT_SECONDS, None
        lines = report.read().strip().splitlines()
        peak = int(lines[-1]) if lines and lines[-1].isdigit() else None
        return completed.returncode, completed.stdout, completed.stderr, peak


def CheckResults(languages):
    """Step 1: every result against the expected one. Returns peak KB by (language, script)."""
    print("== checking every result", file=sys.stderr)
    peaks = {}
    failures = []
    for language in languages:
        for workload, _, expected in [(STARTUP, "", None)] + WORKLOADS:
            command = language.CheckCommand(workload)
            status, output, errors, peak = RunOnce(command)
            peaks[(language.name, workload)] = peak
            where = "%s %s" % (language.name, os.path.basename(language.Script(workload)))
            if status != 0:
                failures.append("%s: exit status %s: %s" % (where, status, Shorten(errors.strip(), 300)))
                continue
            if expected is None:
                continue
            try:
                result = language.Result(output)
            except (ValueError, KeyError) as error:
                failures.append("%s: unreadable result: %s" % (where, error))
                continue
            if result != expected:
                failures.append("%s: got %r, expected %r" % (where, Shorten(result), Shorten(expected)))
            else:
                print("  ok  %-10s %-8s %s" % (language.name, workload, Shorten(result, 20)), file=sys.stderr)
    if failures:
        print("MISMATCH: the languages do not all do the same work; nothing is timed.", file=sys.stderr)
        for failure in failures:
            print("  " + failure, file=sys.stderr)
        sys.exit(1)
    return peaks


def Measure(languages, runs, exact, warmup, out):
    """Step 2: hyperfine per language. Returns two maps of seconds by (language,
    script): the median wall-clock time, and the mean CPU time (user + system),
    which other work on the machine disturbs less."""
    medians = {}
    cpuTimes = {}
    scripts = [STARTUP] + [workload for workload, _, _ in WORKLOADS]
    for language in languages:
        print("== timing %s" % language.name, file=sys.stderr)
        export = os.path.join(out, language.extension.lstrip(".") + ".json")
        # -N: no shell in between, so each time is the interpreter's own.
        # With only a floor on the runs, hyperfine keeps repeating a script
        # for about 3 seconds: the start-up and every fast script get hundreds
        # of runs, which steadies the medians that are subtracted.
        count = ["--runs", str(runs)] if exact else ["--min-runs", str(runs)]
        command = ["hyperfine", "-N", "--warmup", str(warmup)] + count + ["--export-json", export]
        for script in scripts:
            command += ["-n", script, shlex.join(language.TimedCommand(script))]
        # hyperfine's progress goes to standard error, leaving standard output
        # to the tables.
        subprocess.run(command, check=True, cwd=HERE, stdout=sys.stderr)
        with open(export) as exported:
            for result in json.load(exported)["results"]:
                medians[(language.name, result["command"])] = result["median"]
                cpuTimes[(language.name, result["command"])] = result["user"] + result["system"]
    return medians, cpuTimes


def Seconds(value):
    return "<0.001" if value < 0.0005 else "%.3f" % value


def Ratio(numerator, denominator):
    """zelk's time over another's; a time under a millisecond counts as 1 ms and gives a lower bound."""
    if numerator < 0.0005:
        return "—"
    floor = 0.001
    prefix = ">" if denominator < floor else ""
    ratio = numerator / max(denominator, floor)
    return "%s%s×" % (prefix, "%.0f" % ratio if ratio >= 10 else "%.1f" % ratio)


def PrintTimeTable(languages, seconds, title):
    zelk = languages[-1]
    others = languages[:-1]
    print(title)
    print()
    header = ["workload"] + [language.name for language in languages] + ["zelk / " + other.name for other in others]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    startups = [seconds[(language.name, STARTUP)] for language in languages]
    print("| start-up (empty script) | " + " | ".join(Seconds(value) for value in startups) + " |" + " |" * len(others))
    for workload, description, _ in WORKLOADS:
        net = {language.name: max(0.0, seconds[(language.name, workload)] - seconds[(language.name, STARTUP)])
               for language in languages}
        cells = [Seconds(net[language.name]) for language in languages]
        cells += [Ratio(net[zelk.name], net[other.name]) for other in others]
        print("| %s | %s |" % (description, " | ".join(cells)))
    print()


def PrintTables(languages, medians, cpuTimes, peaks, runs, exact, warmup, loads):
    runText = "%s%d run%s after %d warm-up" % ("" if exact else "at least ", runs, "" if runs == 1 else "s", warmup)
    PrintTimeTable(languages, medians,
                   "Wall-clock seconds (hyperfine median of %s), each language's start-up subtracted;"
                   " ratio = zelk's time / the other's:" % runText)
    PrintTimeTable(languages, cpuTimes,
                   "CPU seconds (user + system, hyperfine mean of %s), start-up subtracted:" % runText)
    print("Peak memory over the empty script (MB, /usr/bin/time %M of the checking run):")
    print()
    print("| workload | " + " | ".join(language.name for language in languages) + " |")
    print("|" + "---|" * (len(languages) + 1))
    empty = ["%.1f" % (peaks[(language.name, STARTUP)] / 1024) for language in languages]
    print("| empty script (absolute) | " + " | ".join(empty) + " |")
    for workload, description, _ in WORKLOADS:
        cells = []
        for language in languages:
            # A few pages either way are noise, not memory given back.
            over = max(0, peaks[(language.name, workload)] - peaks[(language.name, STARTUP)])
            cells.append("%.1f" % (over / 1024))
        print("| %s | %s |" % (description, " | ".join(cells)))
    print()
    for language in languages:
        print("- %s: %s" % (language.name, language.Version()))
    print("- machine: %d cores; load average %s at the start, %s at the end" % (os.cpu_count(), loads[0], loads[1]))


def LoadAverage():
    return "%.2f" % os.getloadavg()[0]


def Main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zelk", required=True, help="the runner to measure")
    parser.add_argument("--quick", action="store_true", help="one run per script, no warm-up")
    parser.add_argument("--runs", type=int,
                        help="exactly this many timed runs per script (default: at least 5, and as many"
                        " as fit in about 3 seconds)")
    parser.add_argument("--warmup", type=int, default=1, help="untimed runs first (default 1)")
    parser.add_argument("--out", help="folder for hyperfine's JSON")
    parser.add_argument("--default-out", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.quick:
        arguments.runs, arguments.warmup = 1, 0
    exact = arguments.runs is not None
    runs = arguments.runs if exact else 5
    if runs < 1 or arguments.warmup < 0:
        parser.error("--runs must be at least 1 and --warmup at least 0")
    out = arguments.out or arguments.default_out or tempfile.mkdtemp(prefix="zelk-compare-")
    os.makedirs(out, exist_ok=True)

    languages = Languages(os.path.abspath(arguments.zelk))
    startLoad = LoadAverage()
    started = time.monotonic()
    peaks = CheckResults(languages)
    medians, cpuTimes = Measure(languages, runs, exact, arguments.warmup, out)
    PrintTables(languages, medians, cpuTimes, peaks, runs, exact, arguments.warmup,
                (startLoad, LoadAverage()))
    print("(%.0f s in all; hyperfine's JSON in %s)" % (time.monotonic() - started, out), file=sys.stderr)


if __name__ == "__main__":
    Main()
