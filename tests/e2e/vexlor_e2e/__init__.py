"""End-to-end harness for vexlor-healthcheck: lays out a sample agent installation and runs
the installed tool on it inside a private mount namespace."""

from .paths import (AGENT_ROOT, CONFIG_DIR, DATA_DIR, LOG_DIR, WORKING_DIR, INSTALL_PATH,
                    LOG_CONFIG_FILE, CONF_FILE, AGENT_CONFIG_FILE, CA_FILE, AGENT_DB)
from .sample_agent import SampleAgent
from .harness import Scenario, RunResult, ScenarioTestCase, find_tool_binary

__all__ = [
    "AGENT_ROOT", "CONFIG_DIR", "DATA_DIR", "LOG_DIR", "WORKING_DIR", "INSTALL_PATH",
    "LOG_CONFIG_FILE", "CONF_FILE", "AGENT_CONFIG_FILE", "CA_FILE", "AGENT_DB",
    "SampleAgent", "Scenario", "RunResult", "ScenarioTestCase", "find_tool_binary",
]
