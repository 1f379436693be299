#pragma once

#include <string>

namespace localhealthcheck::corehealth {

// The agent's CA certificate as read; a default record reads as not installed and expired.
class CertData {
public:
    CertData() = default;
    CertData(const std::string& issuer, bool installed, const std::string& expiryDate, bool expired)
        : issuer_(issuer), installed_(installed), expiryDate_(expiryDate), expired_(expired) {}

    const std::string& GetIssuer() const { return issuer_; }
    bool GetInstalled() const { return installed_; }
    const std::string& GetExpiryDate() const { return expiryDate_; }
    bool GetExpired() const { return expired_; }

private:
    std::string issuer_ = "NA";
    bool installed_ = false;
    std::string expiryDate_ = "NA";
    bool expired_ = true;
};

}  // namespace localhealthcheck::corehealth
