"""Runs one scenario module as CTest runs it: python3 -m vexlor_e2e.run_module test_<topic>.

Exit status: 0 when every test passed, 1 when one failed or the module could not be loaded,
SKIP_EXIT_STATUS when nothing failed but a test or a whole class was skipped (for example
without root), so that CTest reports the module as skipped rather than passed."""

import sys
import unittest

SKIP_EXIT_STATUS = 77


def main(argv):
    if len(argv) != 2:
        print("usage: python3 -m vexlor_e2e.run_module test_<topic>", file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return SKIP_EXIT_STATUS if result.skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
