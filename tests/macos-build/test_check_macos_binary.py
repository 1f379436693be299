"""scripts/macos/check-macos-binary on small universal programs linked here with zig: a sound one
passes; each fault a Mac would trip over fails its own check. And scripts/macos/check-macos-package
on flat packages made here as pkgbuild and productbuild lay them out (a xar archive with the
Distribution of scripts/macos/macos-package and a component whose Payload is a gzip'd cpio archive),
holding such a program."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARCHS = ("arm64", "x86_64")

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CHECKER = os.path.join(REPO, "scripts", "macos", "check-macos-binary")
PACKAGE_CHECKER = os.path.join(REPO, "scripts", "macos", "check-macos-package")
PACKAGER = os.path.join(REPO, "scripts", "macos", "macos-package")
TOOLS = os.path.join(REPO, "cmake", "macos-zig")
FRAMEWORKS = os.path.join(REPO, "macos-sdk", "frameworks")
CORE_FOUNDATION_STUB = os.path.join(FRAMEWORKS, "CoreFoundation.framework", "CoreFoundation.tbd")
TOOLCHAIN = os.environ.get("VEXLOR_MACOS_TOOLCHAIN") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "vexlor-macos-toolchain")
LIBSYSTEM_STUB = os.path.join(TOOLCHAIN, "node_modules", "@ryoppippi", "zig-linux-x64", "lib", "libc", "darwin",
                              "libSystem.11.tbd")

# A record of the dependencies as CMake embeds it, beside the version text OpenSSL keeps.
DEPENDENCIES = """
__attribute__((used, section("__TEXT,__vexlor_deps,regular,no_dead_strip")))
static const char manifest[] = "openssl=%s\\npoco=1.11.0-3+deb12u1\\n";
__attribute__((used)) static const char openssl_text[] = "OpenSSL 3.0.22 25 Aug 2026";
"""

# strlen comes from a library that libSystem re-exports, by a symbol-level "reexports" entry.
PROGRAM = """
#include <string.h>
extern void CFRelease(const void*);
extern const void* kCFAllocatorDefault;
%s
int main(int argc, char** argv) {
    if (argc > 6) return (int)strlen(argv[0]);
    if (argc > 5) { CFRelease(kCFAllocatorDefault); %s }
    return 0;
}
"""


class CheckMacosBinaryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(LIBSYSTEM_STUB):
            raise unittest.SkipTest("no zig toolchain: run scripts/install-deps")
        if not shutil.which("bsdtar") or not shutil.which("cpio"):
            raise unittest.SkipTest("no bsdtar or cpio: run scripts/install-deps")
        cls.work = tempfile.mkdtemp(prefix="vexlor-macos-check-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def link(self, name, target, extra_source=("", ""), flags=()):
        source = self.path(name + ".c")
        with open(source, "w") as out:
            out.write(PROGRAM % extra_source)
        output = self.path(name)
        subprocess.run([os.path.join(TOOLS, "cc"), "-target", target, source, *flags, "-F" + FRAMEWORKS,
                        "-framework", "CoreFoundation", "-o", output], check=True)
        return output

    def universal(self, name, *slices):
        output = self.path(name)
        subprocess.run(["llvm-lipo-14", "-create", *slices, "-output", output], check=True)
        return output

    def check(self, path):
        result = subprocess.run([sys.executable, CHECKER, "--stubs", LIBSYSTEM_STUB, "--stubs", CORE_FOUNDATION_STUB,
                                 path], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def recording(self, arch, openssl_version):
        """A slice that records its dependencies, OpenSSL at OPENSSL_VERSION."""
        target = {"arm64": "aarch64-macos.11.0", "x86_64": "x86_64-macos.11.0"}[arch]
        return self.link("recording-%s-%s" % (arch, openssl_version), target,
                         (DEPENDENCIES % openssl_version, ""))

    def sound_slices(self):
        return (self.link("sound-arm64", "aarch64-macos.11.0"), self.link("sound-x86_64", "x86_64-macos.11.0"))

    def foreign_library(self):
        library = self.path("libforeign.dylib")
        with open(library + ".c", "w") as out:
            out.write("int foreign(void) { return 1; }\n")
        subprocess.run([os.path.join(TOOLS, "cc"), "-target", "aarch64-macos.11.0", "-shared", library + ".c",
                        "-Wl,-install_name,/opt/homebrew/lib/libforeign.dylib", "-o", library], check=True)
        return library

    def unsigned(self, path):
        """A copy whose arm64 code signature is overwritten."""
        copy = path + "-unsigned"
        shutil.copy(path, copy)
        with open(copy, "r+b") as binary:
            data = binary.read()
            signature = data.find(struct.pack(">I", 0xFADE0CC0))
            self.assertGreater(signature, 0)
            binary.seek(signature)
            binary.write(b"\0\0\0\0")
        return copy

    @staticmethod
    def arm64_offsets(data):
        """Where, in a universal file, the arm64 slice's load commands end, and its CodeDirectory
        and that directory's first code slot start."""
        count = struct.unpack_from(">I", data, 4)[0]
        slice_offset = next(offset for cpu_type, _, offset, _, _ in
                            (struct.unpack_from(">iiIII", data, 8 + 20 * index) for index in range(count))
                            if cpu_type == 0x0100000C)
        signature = data.index(struct.pack(">I", 0xFADE0CC0), slice_offset)
        code_directory = signature + struct.unpack_from(">I", data, signature + 16)[0]
        return {"after load commands": slice_offset + 32 + struct.unpack_from("<I", data, slice_offset + 20)[0],
                "code directory": code_directory,
                "first hash": code_directory + struct.unpack_from(">I", data, code_directory + 16)[0]}

    def tampered(self, path, change):
        """A copy of a universal file whose arm64 slice CHANGE(data, offsets) alters after signing."""
        with open(path, "rb") as binary:
            data = bytearray(binary.read())
        change(data, self.arm64_offsets(data))
        copy = self.path("tampered")
        with open(copy, "wb") as out:
            out.write(data)
        return copy

    def test_a_signature_changed_after_signing_fails(self):
        sound = self.universal("sound-signed", *self.sound_slices())

        def flip(where, plus=0):
            def change(data, offsets):
                data[offsets[where] + plus] ^= 0x01
            return change

        def set_field(offset, value):
            def change(data, offsets):
                data[offsets["code directory"] + offset] = value
            return change

        def shorten_code_limit(data, offsets):
            field = offsets["code directory"] + 32
            struct.pack_into(">I", data, field, struct.unpack_from(">I", data, field)[0] - 16)

        cases = [
            ("a zero byte of the first page, after the load commands", flip("after load commands", 8),
             "arm64: sha256 code directory: 1 of 4 code pages do not match their hash (first: page 0, bytes 0-16383)"),
            ("a byte of the first page's stored hash", flip("first hash"),
             "code pages do not match their hash (first: page 0,"),
            ("a shortened code limit", shorten_code_limit, "code limit"),
            ("an unknown hash type", set_field(37, 9), "arm64: code directory with unknown hash type 9"),
            ("a page size the kernel does not take", set_field(39, 16), "page size 2^16"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                code, output = self.check(self.tampered(sound, change))
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def package(self, executable, distribution=None):
        """A flat package installing EXECUTABLE as /usr/local/bin/vexlor-healthcheck, with the
        Distribution of scripts/macos/macos-package unless another is given."""
        flat = tempfile.mkdtemp(dir=self.work)
        root = os.path.join(flat, "root")
        os.makedirs(os.path.join(root, "usr", "local", "bin"))
        if executable:
            shutil.copy(executable, os.path.join(root, "usr", "local", "bin", "vexlor-healthcheck"))
        component = os.path.join(flat, "xar", "component.pkg")
        os.makedirs(component)
        names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
        archive = subprocess.run(["cpio", "-o", "--quiet", "--format=odc"], cwd=root, input=names,
                                 capture_output=True, check=True).stdout
        with open(os.path.join(component, "Payload"), "wb") as payload:
            payload.write(subprocess.run(["gzip", "-c"], input=archive, capture_output=True, check=True).stdout)
        for name in ("Bom", "PackageInfo"):
            open(os.path.join(component, name), "w").close()
        if distribution is None:
            distribution = subprocess.run(["bash", PACKAGER, "--distribution"], capture_output=True, text=True,
                                          check=True).stdout
        with open(os.path.join(flat, "xar", "Distribution"), "w") as out:
            out.write(distribution)
        package = os.path.join(flat, "vexlor-healthcheck.pkg")
        subprocess.run(["bsdtar", "--format", "xar", "-cf", package, "Distribution", "component.pkg"],
                       cwd=os.path.join(flat, "xar"), check=True)
        return package

    def check_package(self, package):
        result = subprocess.run([sys.executable, PACKAGE_CHECKER, package], capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr

    def test_a_package_is_checked_as_shipped(self):
        sound = self.universal("packaged", *self.sound_slices())
        code, output = self.check_package(self.package(sound))
        self.assertEqual(code, 0, output)
        self.assertIn("Distribution for arm64,x86_64, macOS 11.0 and later, customize never", output)
        self.assertRegex(output, r"checked \S+/usr/local/bin/vexlor-healthcheck: arm64, x86_64")
        distribution = subprocess.run(["bash", PACKAGER, "--distribution"], capture_output=True, text=True,
                                      check=True).stdout

        def flipped_page(data, offsets):
            data[offsets["after load commands"] + 8] ^= 0x01

        cases = [
            ("a flipped byte in an arm64 code page", lambda: self.package(self.tampered(sound, flipped_page)),
             "code pages do not match their hash"),
            ("a Distribution for Intel Macs only",
             lambda: self.package(sound, distribution.replace('hostArchitectures="arm64,x86_64"',
                                                              'hostArchitectures="x86_64"')),
             "hostArchitectures 'x86_64', not arm64,x86_64"),
            ("no floor of macOS 11.0",
             lambda: self.package(sound, distribution.replace('<os-version min="11.0"/>', '<os-version min="10.15"/>')),
             "allowed OS versions from ['10.15'], not from 11.0 only"),
            ("no executable in the payload", lambda: self.package(None),
             "0 copies of /usr/local/bin/vexlor-healthcheck in the payloads, not 1"),
        ]
        for name, make, expected in cases:
            with self.subTest(name):
                code, output = self.check_package(make())
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)

    def test_a_sound_universal_program_passes(self):
        code, output = self.check(self.universal("sound", *self.sound_slices()))
        self.assertEqual(code, 0, output)
        code, output = self.check(self.universal("recording", *(self.recording(arch, "3.0.22-1~deb12u2")
                                                                for arch in ARCHS)))
        self.assertEqual(code, 0, output)
        self.assertIn("was built with (Debian 12 source packages): openssl 3.0.22-1~deb12u2, curl not recorded, "
                      "sqlite3 not recorded, poco 1.11.0-3+deb12u1", output)

    def test_each_fault_fails_its_check(self):
        arm64, x86_64 = self.sound_slices()
        # A second CoreFoundation stub that exports one more symbol than the project's.
        made_up = os.path.join(self.work, "made-up-stubs", "CoreFoundation.framework")
        os.makedirs(made_up, exist_ok=True)
        with open(CORE_FOUNDATION_STUB) as stub, open(os.path.join(made_up, "CoreFoundation.tbd"), "w") as out:
            out.write(stub.read().replace("_CFRelease,", "_CFRelease, _CFMadeUp,"))
        cases = [
            ("one slice", lambda: self.universal("one-slice", arm64), "architectures arm64, not arm64, x86_64"),
            ("minos 12", lambda: self.universal("minos-12", self.link("minos-12", "aarch64-macos.12.0"), x86_64),
             "arm64: platform macos minos 12.0"),
            ("package manager's library",
             lambda: self.universal("foreign", self.link("foreign-arm64", "aarch64-macos.11.0",
                                                         flags=(self.foreign_library(),)), x86_64),
             "links libraries outside the system: /opt/homebrew/lib/libforeign.dylib"),
            ("symbol no stub provides",
             lambda: self.universal("made-up", self.link(
                 "made-up-arm64", "aarch64-macos.11.0", ("extern void CFMadeUp(void);", "CFMadeUp();"),
                 flags=("-F" + os.path.dirname(made_up),)), x86_64),
             "arm64: 1 undefined symbols no linked library provides: _CFMadeUp (from CoreFoundation)"),
            ("unsigned arm64", lambda: self.universal("unsigned", self.unsigned(arm64), x86_64),
             "arm64: code signature magic 0x0"),
            ("a recorded version the library's own text contradicts",
             lambda: self.universal("recorded", *(self.recording(arch, "3.0.20-1~deb12u2") for arch in ARCHS)),
             "arm64: records openssl 3.0.20-1~deb12u2, but the library's own version text is not 3.0.20"),
            ("slices that record different dependencies",
             lambda: self.universal("recorded-once", self.recording("arm64", "3.0.22-1~deb12u2"), x86_64),
             "the slices record different dependencies: arm64: openssl=3.0.22-1~deb12u2 poco=1.11.0-3+deb12u1"),
        ]
        for name, make, expected in cases:
            with self.subTest(name):
                code, output = self.check(make())
                self.assertEqual(code, 1, output)
                self.assertIn(expected, output)


if __name__ == "__main__":
    unittest.main()
