"""The name the loopback backend had before it moved to vexlor_e2e.loopback; kept so that
existing imports go on working. New code uses vexlor_e2e.loopback.Backend."""

from .loopback import Backend


def LoopbackBackend(statuses="200", mode="respond"):  # noqa: N802 (the old class name)
    """loopback.Backend with this name's old argument order."""
    return Backend(mode=mode, statuses=statuses)
