"""Runs an installed vexlor-healthcheck on the sample agent installation of the end-to-end
harness and shows what it did. Usage: python3 scripts/demo_run.py BINARY [ARGUMENT]"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from vexlor_e2e import AGENT_ROOT, LOG_DIR, WORKING_DIR, Scenario  # noqa: E402
from vexlor_e2e.paths import TOOL_LOG_FILE  # noqa: E402


def section(title):
    print("\n== " + title)


def show(text):
    print(text.rstrip("\n") if text else "(nothing)")


def main():
    binary = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    scenario = Scenario(binary=binary)
    try:
        scenario.agent.standard().log_config(level="trace")
        section("Sample agent installation (private mount namespace)")
        for top in ("Library", "Applications"):
            for directory, _, files in sorted(os.walk(os.path.join(scenario.agent.root, top))):
                for name in sorted(files):
                    print("  /" + os.path.relpath(os.path.join(directory, name), scenario.agent.root))
        section("Run: %s %s" % (binary, " ".join(args)))
        result = scenario.run(*args)
        section("Console: standard output")
        show(result.stdout)
        section("Console: standard error")
        show(result.stderr)
        section("System log")
        show("\n".join(result.syslog_messages))
        section("Exit status")
        print(result.exit_code)
        section("Working directory " + WORKING_DIR)
        tree = result.tree(WORKING_DIR)
        if tree is None:
            print("(not created)")
        else:
            for name, entry in sorted(tree.items()):
                print("  %-60s %-4s %8d bytes" % (name, entry["type"], entry["size"]))
        for name, text in sorted(result.reports(WORKING_DIR).items()):
            section("Report " + name)
            show(text)
        section("Tool log " + os.path.relpath(TOOL_LOG_FILE, AGENT_ROOT) + " (in " + LOG_DIR + ")")
        show(result.file(TOOL_LOG_FILE))
        return result.exit_code
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(main())
