// Feeds arbitrary bytes as the agent's CA certificate file to the certificate parser: every
// input must end in certificate details or in a reading that says what was missing, never in
// a crash or a hang.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "macos/CertificateParsing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using localhealthcheck::corehealth::CertificateReading;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const localhealthcheck::corehealth::CertificateDetails details =
        localhealthcheck::corehealth::ParseCertificate(text, std::time(nullptr));
    const bool complete = details.reading == CertificateReading::COMPLETE;
    const bool certificate = details.reading != CertificateReading::NO_CERTIFICATE;
    if ((!complete && !details.expired) || (!certificate && (details.issuer != "NA" || details.expiry != "NA"))) {
        abort();  // a verdict without a comparison, or details without a certificate
    }
    return 0;
}
