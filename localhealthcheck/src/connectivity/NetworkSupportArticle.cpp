#include "connectivity/NetworkSupportArticle.h"

namespace localhealthcheck::connectivity {

const char* const DEFAULT_NETWORK_SUPPORT_ARTICLE_URL =
    "https://support.vexlor.example/articles/cloud-agent-network-connectivity";

const std::string& GetNetworkSupportArticleUrl() {
#ifdef VEXLOR_NETWORK_SUPPORT_ARTICLE_URL
    static const std::string url = VEXLOR_NETWORK_SUPPORT_ARTICLE_URL;
#else
    static const std::string url = DEFAULT_NETWORK_SUPPORT_ARTICLE_URL;
#endif
    return url;
}

}  // namespace localhealthcheck::connectivity
