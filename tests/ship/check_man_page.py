"""The manual page renders with man -l at 80 columns without a single warning (groff's
warnings all on), in its source form and compressed as installed, and what it quotes of the
tool's own output survives rendering unchanged.

Usage: check_man_page.py PAGE [PAGE...]"""

import os
import shutil
import subprocess
import sys

SKIPPED = 77
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "ARGUMENTS", "WHAT THE RUN CHECKS", "NETWORK", "REPORTS",
            "EXIT STATUS", "DIAGNOSTICS", "REMEDIATION", "SIGNALS", "FILES", "EXAMPLES", "SEE ALSO"]
# The pages of the scripts for fleets need these sections; the tool's own page the list above.
SCRIPT_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]
# Lines of the tool's output the page quotes; blanks inside them matter.
QUOTED_OUTPUT = [
    "Usage: vexlor-healthcheck @ARG1:optional",
    "@ARG1:RunPatchHealthChecks        runPatch  || NO :default",
    "Error: Logger initialization failed",
    "Unkown exception from Tool execution",
    "Unkown exception from Tool execution when reading confFile",
]


def render(page):
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    return subprocess.run(["man", "--warnings", "-l", page], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def problems_of(page):
    if not os.path.isfile(page):
        return ["missing (is the build complete?)"]
    rendered = render(page)
    problems = []
    if rendered.returncode != 0:
        problems.append("man exited with %d" % rendered.returncode)
    if rendered.stderr:
        problems.append("warnings:\n" + rendered.stderr)
    lines = rendered.stdout.splitlines()
    tool_page = os.path.basename(page).startswith("vexlor-healthcheck.1")
    problems += ["section %s missing" % name for name in (SECTIONS if tool_page else SCRIPT_SECTIONS)
                 if name not in lines]
    stripped = [line.strip() for line in lines]
    if tool_page:
        problems += ["quoted output line %r not rendered as is" % text for text in QUOTED_OUTPUT
                     if text not in stripped]
    too_wide = [line for line in lines if len(line) > 80]
    if too_wide:
        problems.append("lines wider than 80 columns:\n" + "\n".join(too_wide))
    return problems


def main(pages):
    if shutil.which("man") is None:
        print("man is not installed (Debian package man-db): skipped")
        return SKIPPED
    failed = False
    for page in pages:
        problems = problems_of(page)
        for problem in problems:
            print("%s: %s" % (page, problem))
        failed = failed or bool(problems)
        if not problems:
            print("%s: renders cleanly" % page)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
