#pragma once

#include <string>

namespace localhealthcheck::connectivity {

// The support article on network problems that a failed status upload points the reader
// to. Built in as DEFAULT_NETWORK_SUPPORT_ARTICLE_URL; a build may replace it with the CMake
// cache variable VEXLOR_NETWORK_SUPPORT_ARTICLE_URL.
extern const char* const DEFAULT_NETWORK_SUPPORT_ARTICLE_URL;
const std::string& GetNetworkSupportArticleUrl();

}  // namespace localhealthcheck::connectivity
