"""Runs an installed vexlor-healthcheck on the sample agent installation of the end-to-end
harness, with the agent running and a loopback HTTPS backend answering its status upload, and
shows what it did. The reports are copied out of the namespace into build/demo-reports.
Usage: python3 scripts/demo_run.py BINARY [ARGUMENT]"""

import os
import sys

REPO_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
REPORT_COPIES = os.path.join(REPO_ROOT, "build", "demo-reports")
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "e2e"))

from vexlor_e2e import AGENT_ROOT, LOG_DIR, WORKING_DIR, Scenario  # noqa: E402
from vexlor_e2e.paths import AGENT_EXECUTABLE  # noqa: E402
from vexlor_e2e.loopback import Backend  # noqa: E402
from vexlor_e2e.healthy_agent import healthy_agent  # noqa: E402
from vexlor_e2e.paths import TOOL_LOG_FILE  # noqa: E402


def section(title):
    print("\n== " + title)


def show(text):
    print(text.rstrip("\n") if text else "(nothing)")


def show_summary(result):
    """The console summary and where the reports are, last, so they end the demo's output."""
    reports = result.reports(WORKING_DIR)
    text = next((t for n, t in sorted(reports.items()) if n.endswith(".txt")), None)
    section("Console summary (the text report as the tool printed it)")
    show(text if text is not None and text in result.stdout else None)
    section("Where the reports are")
    if not reports:
        print("(no report was written)")
        return
    os.makedirs(REPORT_COPIES, exist_ok=True)
    for name, content in sorted(reports.items()):
        copy = os.path.join(REPORT_COPIES, name)
        with open(copy, "w", encoding="utf-8") as out:
            out.write(content)
        kind = "JSON detail report" if name.endswith(".json") else "text concise report"
        print("  %-20s %s/%s" % (kind + ":", WORKING_DIR, name))
        print("  %-20s %s" % ("copied to:", os.path.relpath(copy, os.getcwd())))


def main():
    binary = os.path.abspath(sys.argv[1])
    args = sys.argv[2:]
    scenario = Scenario(binary=binary)
    try:
        with Backend() as backend:
            healthy_agent(scenario, backend.url).agent.log_config(level="trace")
            section("Sample agent installation (private mount namespace)")
            for top in ("Library", "Applications"):
                for directory, _, files in sorted(os.walk(os.path.join(scenario.agent.root, top))):
                    for name in sorted(files):
                        print("  /" + os.path.relpath(os.path.join(directory, name), scenario.agent.root))
            print("  agent process: %s (running)" % AGENT_EXECUTABLE)
            print("  backend: %s (loopback HTTPS test backend, certificate from the agent's CA)" % backend.url)
            section("Run: %s %s" % (binary, " ".join(args)))
            result = scenario.run(*args)
            requests = backend.seen()
        section("Backend: requests received")
        for request in requests:
            print("  %s %s" % (request.get("method", request.get("event")), request.get("path", "")))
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
            if name.endswith(".json"):  # the text report is the console summary, shown last
                section("Report " + name)
                show(text)
        section("Tool log " + os.path.relpath(TOOL_LOG_FILE, AGENT_ROOT) + " (in " + LOG_DIR + ")")
        show(result.file(TOOL_LOG_FILE))
        show_summary(result)
        return result.exit_code
    finally:
        scenario.close()


if __name__ == "__main__":
    sys.exit(main())
