#pragma once

#include <string>

namespace localhealthcheck::connectivity {

// The support article on network problems that a failed status upload points the reader
// to. By default it is the network troubleshooting guide installed with the tool, as a
// file:// address: the guide beside this executable's installation (found from the
// executable's own path), else the guide under the install prefix the build was configured
// with. A build may set another address with the CMake cache variable
// VEXLOR_NETWORK_SUPPORT_ARTICLE_URL.
const std::string& GetNetworkSupportArticleUrl();

// Where the installed guide is for an executable at executablePath: relativeGuidePath taken
// from the executable's directory when a regular file is there, else configuredGuidePath.
// An empty executablePath (unknown) gives configuredGuidePath.
std::string LocateNetworkGuide(const std::string& executablePath, const std::string& relativeGuidePath,
                               const std::string& configuredGuidePath);

// The file:// address of an absolute path, percent-encoded where an address needs it.
std::string FileAddress(const std::string& absolutePath);

}  // namespace localhealthcheck::connectivity
