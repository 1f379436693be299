#pragma once

#include <string>
#include <vector>

namespace localhealthcheck::connectivity {

// The system files an administrator may put the agent's proxy variables in, read in
// this order: a variable from a later file replaces one from an earlier file.
const std::vector<std::string>& GetProxyEnvironmentFiles();

// The keys taken from each file, each exported under its own name.
const std::vector<std::string>& GetProxyEnvironmentKeys();

// Exports the proxy variables of the given environment files, in their order, into this
// process's environment; the run passes GetProxyEnvironmentFiles().
void LoadProxyEnvConfiguration(const std::vector<std::string>& files);

// Exports the non-empty proxy variables of one property file. A missing file is skipped;
// one that is not a regular file or cannot be read is logged (trace) and leaves the
// variables set so far.
void LoadConfigFile(std::string path);

// setenv(name, value, overwrite); a failure is only logged.
void SetEnvVar(const std::string& name, const std::string& value);

}  // namespace localhealthcheck::connectivity
