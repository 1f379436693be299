"""End-to-end harness for vexlor-healthcheck: lays out a sample agent installation and runs
the installed tool on it inside a private mount namespace."""

from .paths import (AGENT_ROOT, CONFIG_DIR, DATA_DIR, LOG_DIR, WORKING_DIR, INSTALL_PATH,
                    LOG_CONFIG_FILE, CONF_FILE, AGENT_CONFIG_FILE, CA_FILE, AGENT_DB)
from .sample_agent import SampleAgent, default_settings, settings
from .harness import Scenario, RunResult, ScenarioTestCase, BackendScenarioTestCase, find_tool_binary
from .loopback import Backend, ConnectProxy

__all__ = [
    "AGENT_ROOT", "CONFIG_DIR", "DATA_DIR", "LOG_DIR", "WORKING_DIR", "INSTALL_PATH",
    "LOG_CONFIG_FILE", "CONF_FILE", "AGENT_CONFIG_FILE", "CA_FILE", "AGENT_DB",
    "SampleAgent", "default_settings", "settings", "Scenario", "RunResult", "ScenarioTestCase", "BackendScenarioTestCase",
    "find_tool_binary", "Backend", "ConnectProxy",
]
