#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

// Certificates, keys and detached code signatures made with OpenSSL for tests.
namespace testpki {

struct Identity {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
};

struct CertificateOptions {
    std::string country = "US";
    std::string organization = "Test Maker";
    std::vector<std::string> units;  // organisational units, in order
    std::string commonName = "Test";
    long notBeforeOffsetSeconds = -3600;
    long notAfterOffsetSeconds = 365L * 24 * 3600;
    // When set, the end of validity as an ASN.1 time text (e.g. "20300105120000Z"),
    // instead of the offset.
    std::string notAfterText;
    bool isCa = false;
};

// A self-signed certificate authority.
Identity MakeRootCa(const std::string& commonName);

// A certificate signed by issuer (self-signed when issuer has no key).
Identity MakeCertificate(const Identity* issuer, const CertificateOptions& options);

std::string ToPem(const Identity& identity);

// Signs the file's bytes into path + ".p7s" (DER unless asPem), adding the extra
// certificates (intermediates) to the signature.
void SignDetached(const std::string& path, const Identity& signer, const std::vector<Identity>& extraCertificates = {},
                  bool asPem = false);

}  // namespace testpki
