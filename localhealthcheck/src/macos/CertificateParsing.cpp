/*
 * Turns the text of a certificate file into an issuer, an expiry text and an expired flag, using
 * OpenSSL. ParseCertificate fills its result step by step and returns at the first step that
 * fails, so the reading tells how far it came and later fields keep their defaults. The smart
 * pointers free the certificate and the BIOs on early returns too.
 */
#include "macos/CertificateParsing.h"

#include <limits>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace localhealthcheck::corehealth {

namespace {

struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

X509Ptr ReadFirstCertificate(const std::string& text) {
    // BIO_new_mem_buf takes an int length and treats a negative one as "read up to the terminating
    // NUL", so a larger size must not be narrowed.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return nullptr;
    }
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) {
        return nullptr;
    }
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

std::string OneLineIssuer(const X509* certificate) {
    std::string issuer = "NA";
    if (const X509_NAME* name = X509_get_issuer_name(certificate)) {
        // Given a null buffer, X509_NAME_oneline allocates the string itself; it has to go back
        // through OPENSSL_free.
        if (char* oneLine = X509_NAME_oneline(name, nullptr, 0)) {
            issuer = oneLine;
            OPENSSL_free(oneLine);
        }
    }
    return issuer;
}

// The time as OpenSSL prints it, for example "Jan  5 12:00:00 2030 GMT" (or "Bad time
// value" for a field that is no time).
std::string PrintTime(const ASN1_TIME* time) {
    BioPtr bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio) {
        return "NA";
    }
    ASN1_TIME_print(bio.get(), time);
    BUF_MEM* buffer = nullptr;
    BIO_get_mem_ptr(bio.get(), &buffer);
    // The BIO owns the buffer, which has no terminating NUL, so the text is copied by length
    // before bio is destroyed.
    return buffer != nullptr ? std::string(buffer->data, buffer->length) : std::string();
}

}  // namespace

CertificateDetails ParseCertificate(const std::string& text, std::time_t now) {
    CertificateDetails details;
    const X509Ptr certificate = ReadFirstCertificate(text);
    if (!certificate) {
        return details;
    }
    details.issuer = OneLineIssuer(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    if (notAfter == nullptr) {
        details.reading = CertificateReading::NO_EXPIRY;
        return details;
    }
    details.expiry = PrintTime(notAfter);
    // X509_cmp_time gives 0 when the field cannot be compared: the expiry is then unknown,
    // not "not expired".
    const int comparison = X509_cmp_time(notAfter, &now);
    if (comparison == 0) {
        details.reading = CertificateReading::EXPIRY_NOT_COMPARABLE;
        return details;
    }
    // The comparison is negative when the end of validity is before now or equal to it, so a
    // certificate ending at 12:00:00 is expired at 12:00:00.
    details.expired = comparison < 0;
    details.reading = CertificateReading::COMPLETE;
    return details;
}

}  // namespace localhealthcheck::corehealth
