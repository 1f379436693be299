"""Builds the Debian package from a build directory with `cpack -G DEB` and checks it: the
control fields and declared dependencies, the exact list of files with their owners and
modes, that the packaged files are the ones in the source tree, and that the packaged
binary runs.

Usage: check_deb_package.py --cpack CPACK --build-dir DIR --source-dir DIR --version X.Y"""

import argparse
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
PACKAGE = "vexlor-healthcheck"

# Packaged path -> (mode, source file it must equal, after the paths of the installation are
# put into the pages; None: not compared).
EXPECTED_FILES = {
    "./usr/bin/vexlor-healthcheck": ("-rwxr-xr-x", None),
    "./usr/bin/vexlor-healthcheck-status": ("-rwxr-xr-x", "scripts/fleet/vexlor-healthcheck-status"),
    "./usr/bin/vexlor-healthcheck-bundle": ("-rwxr-xr-x", "scripts/fleet/vexlor-healthcheck-bundle"),
    "./usr/share/man/man1/vexlor-healthcheck.1.gz": ("-rw-r--r--", "doc/vexlor-healthcheck.1"),
    "./usr/share/man/man1/vexlor-healthcheck-status.1.gz": ("-rw-r--r--", "doc/vexlor-healthcheck-status.1"),
    "./usr/share/man/man1/vexlor-healthcheck-bundle.1.gz": ("-rw-r--r--", "doc/vexlor-healthcheck-bundle.1"),
    "./usr/share/vexlor-healthcheck/health-report.schema.json":
        ("-rw-r--r--", "localhealthcheck/schema/health-report.schema.json"),
    "./usr/share/vexlor-healthcheck/validate-report.py": ("-rwxr-xr-x", "scripts/validate-report.py"),
    "./usr/share/vexlor-healthcheck/vagent-health-check-log.conf":
        ("-rw-r--r--", "scripts/sample-agent/vagent-health-check-log.conf"),
    "./usr/share/doc/vexlor-healthcheck/remediation.md": ("-rw-r--r--", "doc/remediation.md"),
    "./usr/share/doc/vexlor-healthcheck/network-troubleshooting.md": ("-rw-r--r--", "doc/network-troubleshooting.md"),
    "./usr/share/doc/vexlor-healthcheck/README.md": ("-rw-r--r--", "README.md"),
    "./usr/share/doc/vexlor-healthcheck/copyright": ("-rw-r--r--", "cmake/debian/copyright"),
    "./usr/share/doc/vexlor-healthcheck/changelog.gz": ("-rw-r--r--", "cmake/debian/changelog"),
}
DOC_DIR = "usr/share/doc/" + PACKAGE
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

# Shared libraries the binary links (as dpkg-shlibdeps names their packages), and the
# programs the checks run.
REQUIRED_DEPENDENCIES = [r"libc6", r"libstdc\+\+6", r"libpocofoundation\d+", r"libpocoutil\d+", r"libssl3",
                         r"libcurl4", r"libsqlite3-0", r"file", r"procps"]


# What doc/InstallDocs.cmake puts into the pages of a Linux installation under /usr.
PAGE_PATHS = {b"@VEXLOR_DATADIR@": b"/usr/share", b"@VEXLOR_DOCDIR@": b"/usr/share/doc/vexlor-healthcheck"}


def as_installed(text):
    for token, path in PAGE_PATHS.items():
        text = text.replace(token, path)
    return re.sub(rb"[^\n]*\{darwin.*?darwin\}[^\n]*\n", b"", text, flags=re.S)


def run(*argv, **kwargs):
    return subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=True,
                          **kwargs).stdout


def build_package(cpack, build_dir, out_dir):
    run(cpack, "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out_dir, cwd=build_dir)
    debs = [name for name in os.listdir(out_dir) if name.endswith(".deb")]
    if len(debs) != 1:
        raise AssertionError("expected one .deb in %s, found %s" % (out_dir, debs))
    return os.path.join(out_dir, debs[0])


def field_problems(deb, version):
    fields = dict(line.split(": ", 1) for line in run("dpkg-deb", "-f", deb).splitlines() if ": " in line
                  and not line.startswith(" "))
    problems = []
    architecture = run("dpkg", "--print-architecture").strip()
    for name, expected in (("Package", PACKAGE), ("Version", version), ("Architecture", architecture)):
        if fields.get(name) != expected:
            problems.append("%s is %r, not %r" % (name, fields.get(name), expected))
    for name in ("Maintainer", "Description", "Section"):
        if not fields.get(name):
            problems.append("no %s field" % name)
    # "a (>= 1), b | c" -> every package name named, alternatives included
    named = {re.split(r"[ (]", alternative.strip(), maxsplit=1)[0]
             for entry in fields.get("Depends", "").split(",") for alternative in entry.split("|")}
    for pattern in REQUIRED_DEPENDENCIES:
        if not any(re.fullmatch(pattern, name) for name in named):
            problems.append("Depends lacks %s: %s" % (pattern, fields.get("Depends")))
    return problems


def content_problems(deb):
    problems = []
    files = {}
    for line in run("dpkg-deb", "-c", deb).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        if owner != "root/root":
            problems.append("%s is owned by %s" % (path, owner))
        if mode.startswith("-"):
            files[path] = mode
    if set(files) != set(EXPECTED_FILES):
        problems.append("files differ: extra %s, missing %s" % (sorted(set(files) - set(EXPECTED_FILES)),
                                                                 sorted(set(EXPECTED_FILES) - set(files))))
    for path, (mode, _) in EXPECTED_FILES.items():
        if path in files and files[path] != mode:
            problems.append("%s has mode %s, not %s" % (path, files[path], mode))
    return problems


def stanzas(text):
    """deb822 paragraphs: a list of {field: value}, continuation lines joined."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields, name = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


def debian_documents_problems(root, version):
    """The copyright file in the machine-readable format, and a changelog whose newest entry
    is this package at this version."""
    problems = []
    paragraphs = stanzas(open(os.path.join(root, DOC_DIR, "copyright"), encoding="utf-8").read())
    if paragraphs[0].get("Format") != COPYRIGHT_FORMAT:
        problems.append("copyright: the header paragraph does not name the format: %r" % paragraphs[0])
    files = [p for p in paragraphs[1:] if p.get("Files") == "*"]
    if len(files) != 1 or not files[0].get("Copyright") or not files[0].get("License"):
        problems.append("copyright: no Files: * paragraph with Copyright and License")
    parsed = run("dpkg-parsechangelog", "-l", os.path.join(root, DOC_DIR, "changelog.gz"))
    newest = stanzas(parsed)[0]
    if (newest.get("Source"), newest.get("Version")) != (PACKAGE, version):
        problems.append("changelog: newest entry is %s %s, not %s %s"
                        % (newest.get("Source"), newest.get("Version"), PACKAGE, version))
    return problems


def extracted_problems(deb, source_dir, root, version):
    run("dpkg-deb", "-x", deb, root)
    problems = []
    for path, (_, source) in EXPECTED_FILES.items():
        packaged = os.path.join(root, path)
        if source is None or not os.path.isfile(packaged):
            continue
        opener = gzip.open if packaged.endswith(".gz") else open
        with opener(packaged, "rb") as f, open(os.path.join(source_dir, source), "rb") as g:
            if f.read() != as_installed(g.read()):
                problems.append("%s differs from %s" % (path, source))
    problems += debian_documents_problems(root, version)
    binary = os.path.join(root, "usr/bin/vexlor-healthcheck")
    rejected = subprocess.run([binary, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              stdin=subprocess.DEVNULL, timeout=60)
    if rejected.returncode != 1 or "Usage: vexlor-healthcheck @ARG1:optional" not in rejected.stdout:
        problems.append("the packaged binary did not reject an argument: status %d, output %r %r"
                        % (rejected.returncode, rejected.stdout, rejected.stderr))
    return problems


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build-dir", "--source-dir", "--version"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    missing = [tool for tool in ("dpkg-deb", "dpkg-shlibdeps") if shutil.which(tool) is None]
    if missing:
        print("%s not installed (Debian package dpkg-dev): skipped" % ", ".join(missing))
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="vexlor-deb-") as scratch:
        try:
            deb = build_package(args.cpack, args.build_dir, os.path.join(scratch, "out"))
        except subprocess.CalledProcessError as error:
            print("cpack failed:\n" + error.stdout)
            return 1
        print("built", os.path.basename(deb))
        problems = (field_problems(deb, args.version) + content_problems(deb)
                    + extracted_problems(deb, args.source_dir, os.path.join(scratch, "root"), args.version))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
