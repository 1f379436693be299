#pragma once

#include <ctime>
#include <string>

namespace localhealthcheck::corehealth {

// How far the agent's CA certificate could be read.
enum class CertificateReading {
    COMPLETE,               // issuer, expiry text and expired flag are all known
    NO_CERTIFICATE,         // the text holds no PEM certificate
    NO_EXPIRY,              // the certificate has no end of validity
    EXPIRY_NOT_COMPARABLE,  // its end of validity is no time (OpenSSL loads such a field)
};

struct CertificateDetails {
    CertificateReading reading = CertificateReading::NO_CERTIFICATE;
    std::string issuer = "NA";  // the issuer as X509_NAME_oneline writes it
    std::string expiry = "NA";  // the end of validity as ASN1_TIME_print writes it
    bool expired = true;        // end of validity at or before now; true unless COMPLETE
};

// The first PEM certificate in text (the bytes of a certificate file; text before it is
// skipped, anything after it ignored). now is the moment the expiry is compared with.
CertificateDetails ParseCertificate(const std::string& text, std::time_t now);

}  // namespace localhealthcheck::corehealth
