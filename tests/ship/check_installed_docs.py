"""The pages each package installs name that package's paths and that system's commands:
the manual page and the guides, written by doc/InstallDocs.cmake for a Mac under /usr/local
and for Debian under /usr, hold no placeholder left, no path of the other package, and (on
the Mac) no Linux-only file or command; every path of the installation they name is
installed (checked on a real installation of the build); and the Mac's manual page renders
cleanly.

Usage: check_installed_docs.py --build-dir DIR --source-dir DIR"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
PAGES = ["share/man/man1/vexlor-healthcheck.1.gz", "share/doc/vexlor-healthcheck/network-troubleshooting.md",
         "share/doc/vexlor-healthcheck/remediation.md"]
LINUX_ONLY = ["/etc/codesign/anchors.pem", "getent", "timedatectl", "/etc/resolv.conf", "/proc/"]


def read(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        # troff's \- is a plain hyphen in a path
        return f.read().decode("utf-8").replace("\\-", "-")


def stage_pages(source_dir, system, prefix, root):
    subprocess.run(["cmake", "-DVEXLOR_DOC_SOURCE_DIR=" + os.path.join(source_dir, "doc"),
                    "-DVEXLOR_DOC_STAGE=" + os.path.join(root, "stage"), "-DVEXLOR_DOC_SYSTEM=" + system,
                    "-DVEXLOR_DOC_GZIP=gzip", "-DVEXLOR_DOC_DATADIR=share",
                    "-DVEXLOR_DOC_DOCDIR=share/doc/vexlor-healthcheck", "-DVEXLOR_DOC_MANDIR=share/man",
                    "-DCMAKE_INSTALL_PREFIX=" + prefix, "-P", os.path.join(source_dir, "doc", "InstallDocs.cmake")],
                   env=dict(os.environ, DESTDIR=root), check=True, stdout=subprocess.DEVNULL)
    return {page: read(os.path.join(root + prefix, page)) for page in PAGES}


def installation_paths(text, prefix):
    return set(re.findall(re.escape(prefix) + r"/[A-Za-z0-9_./-]*[A-Za-z0-9_]", text))


def problems_of_mac_pages(pages):
    problems = []
    for page, text in pages.items():
        problems += ["%s: placeholder %s left" % (page, p) for p in set(re.findall(r"@VEXLOR_\w+@", text))]
        problems += ["%s: names Debian's path %s" % (page, p) for p in sorted(installation_paths(text, "/usr/share"))]
        problems += ["%s: names %s, which only Linux has" % (page, word) for word in LINUX_ONLY if word in text]
        if not installation_paths(text, "/usr/local/share"):
            problems.append("%s: names no installed path under /usr/local" % page)
    return problems


def problems_of_installation(build_dir, root):
    """Every /usr/share path a page of a real installation names is a file it installed."""
    subprocess.run(["cmake", "--install", build_dir, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root),
                   check=True, stdout=subprocess.DEVNULL)
    problems = []
    for page in PAGES:
        text = read(os.path.join(root, "usr", page))
        for path in sorted(installation_paths(text, "/usr/share")):
            if not os.path.isfile(root + path):
                problems.append("%s names %s, which the installation does not hold" % (page, path))
        if page.endswith(".gz") and "/etc/codesign/anchors.pem" not in text:
            problems.append("%s: the Linux build's page lost its Linux block" % page)
    return problems


def render_problems(page):
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    rendered = subprocess.run(["man", "--warnings", "-l", page], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    too_wide = [line for line in rendered.stdout.splitlines() if len(line) > 80]
    return (["%s: man: %s" % (page, rendered.stderr.strip())] if rendered.stderr or rendered.returncode else []) + \
        ["%s: wider than 80 columns: %s" % (page, line) for line in too_wide]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    if shutil.which("man") is None or shutil.which("gzip") is None:
        print("man or gzip is not installed: skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vexlor-docs-") as scratch:
        mac_root = os.path.join(scratch, "mac")
        problems = problems_of_mac_pages(stage_pages(args.source_dir, "darwin", "/usr/local", mac_root))
        problems += render_problems(os.path.join(mac_root, "usr/local", PAGES[0]))
        problems += problems_of_installation(args.build_dir, os.path.join(scratch, "debian"))
    for problem in problems:
        print(problem)
    if not problems:
        print("the pages of both packages name their own paths and commands")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
