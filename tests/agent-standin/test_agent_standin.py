"""The agent stand-in gives the process checks what the Mac sample run asserts: once it says
"ready" it has used at least 200 ms of CPU time and holds 32 MiB resident, and it stays alive
until it is killed. Read here from /proc."""

import os
import subprocess
import sys
import unittest

PROGRAM = None
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_milliseconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / CLOCK_TICKS  # utime, stime


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))


class AgentStandInTest(unittest.TestCase):
    def test_ready_means_measurable_and_alive(self):
        stand_in = subprocess.Popen([PROGRAM, "60"], stdout=subprocess.PIPE, text=True)
        try:
            words = stand_in.stdout.readline().split()
            self.assertEqual(words[0], "ready", words)
            self.assertGreaterEqual(float(words[1]), 200.0)
            self.assertIsNone(stand_in.poll())
            # /proc counts in clock ticks: allow one tick below what the program read itself.
            self.assertGreaterEqual(cpu_milliseconds(stand_in.pid), 200.0 - 1000.0 / CLOCK_TICKS)
            self.assertGreaterEqual(resident_kib(stand_in.pid), 32 * 1024)
        finally:
            stand_in.kill()
            stand_in.wait()

    def test_rejects_a_duration_that_is_not_positive(self):
        result = subprocess.run([PROGRAM, "0"], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage:", result.stderr)
        self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
