"""The fixed locations the tool reads and writes (the same on every machine)."""

AGENT_ROOT = "/Library/Application Support/VexlorCloudAgent"
CONFIG_DIR = AGENT_ROOT + "/Config"
DATA_DIR = AGENT_ROOT + "/Data"
LOG_DIR = AGENT_ROOT + "/Logs"
WORKING_DIR = LOG_DIR + "/localhealthcheck"
INSTALL_PATH = "/Applications/VexlorCloudAgent.app"

LOG_CONFIG_FILE = CONFIG_DIR + "/vagent-health-check-log.conf"
CONF_FILE = CONFIG_DIR + "/vexlor-cloud-agent.conf"
AGENT_CONFIG_FILE = CONFIG_DIR + "/vagent.config"
CA_FILE = CONFIG_DIR + "/cert/custom-ca.crt"
AGENT_DB = DATA_DIR + "/Config.db"
TOOL_LOG_FILE = LOG_DIR + "/vexlor-health-check.log"
AGENT_EXECUTABLE = INSTALL_PATH + "/Contents/MacOS/vexlor-cloud-agent"

# Mount points the namespace covers; everything a scenario lays out must be under one.
TMPFS_ROOTS = ("/Library", "/Applications")
OVERLAY_ROOTS = ("/etc",)
