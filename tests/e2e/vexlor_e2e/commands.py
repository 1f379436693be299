"""The command lines the tool runs on every run, as its log and error records name them."""

from .paths import AGENT_EXECUTABLE

VERSION_COMMAND = "pkgutil --pkg-info com.vexlor.cloud-agent | grep version | awk '{print $2}'"
PGREP_BY_PATH_COMMAND = "pgrep -f " + AGENT_EXECUTABLE
PGREP_BY_NAME_COMMAND = 'pgrep -x "vexlor-cloud-agent"'
