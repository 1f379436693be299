"""A sample installation whose agent is healthy as far as this host can show it: the agent
running from its installed path, its backend answering, and pgrep and file answering as the
target's utilities do."""

from .paths import AGENT_EXECUTABLE
from .sample_agent import default_settings

# The host's pgrep -x compares only the first 15 characters of a process name, so the
# name query is answered by matching the agent's command line instead.
PGREP_STUB = ('if [ "$1" = "-x" ]; then exec /usr/bin/pgrep -f "^%s( |$)"; fi\n'
              'exec /usr/bin/pgrep "$@"\n' % AGENT_EXECUTABLE)
# The target's file describes the agent's executable as a Mach-O executable.
FILE_STUB = ('case "$2" in */vexlor-cloud-agent) echo "Mach-O 64-bit executable x86_64";;\n'
             '  *) echo data;; esac\n')


def target_utilities(agent):
    """pgrep and file first on the tool's PATH, answering as on the target."""
    return agent.stub_script("pgrep", PGREP_STUB).stub_script("file", FILE_STUB)


def healthy_agent(scenario, backend_url, running=True):
    """The standard installation with its Settings pointing at backend_url, the target's
    utilities, and (unless running is False) the agent's process started."""
    scenario.agent.standard().config_db(settings=default_settings(backend_url))
    target_utilities(scenario.agent)
    if running:
        scenario.start_agent()
    return scenario
