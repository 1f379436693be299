#include "support/TestPki.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>  // before cms.h, which declares its PEM readers only then

#include <openssl/cms.h>
#include <openssl/x509v3.h>

namespace testpki {

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL failed: ") + what);
    }
}

std::shared_ptr<EVP_PKEY> NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "EC key generation");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void AddEntry(X509_NAME* name, const char* field, const std::string& value) {
    if (!value.empty()) {
        Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
              field);
    }
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

}  // namespace

Identity MakeCertificate(const Identity* issuer, const CertificateOptions& options) {
    static long serial = 1000;
    Identity made{NewKey(), std::shared_ptr<X509>(X509_new(), X509_free)};
    X509* cert = made.cert.get();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), options.notBeforeOffsetSeconds);
    if (options.notAfterText.empty()) {
        X509_gmtime_adj(X509_getm_notAfter(cert), options.notAfterOffsetSeconds);
    } else {
        Check(ASN1_TIME_set_string(X509_getm_notAfter(cert), options.notAfterText.c_str()) == 1, "notAfter");
    }
    X509_NAME* subject = X509_get_subject_name(cert);
    AddEntry(subject, "C", options.country);
    AddEntry(subject, "O", options.organization);
    for (const std::string& unit : options.units) {
        AddEntry(subject, "OU", unit);
    }
    AddEntry(subject, "CN", options.commonName);
    X509_set_pubkey(cert, made.key.get());
    const bool selfSigned = issuer == nullptr || !issuer->key;
    X509* issuerCert = selfSigned ? cert : issuer->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
    if (options.isCa) {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert, issuerCert, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert, issuerCert, NID_ext_key_usage, "codeSigning");
    }
    AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    EVP_PKEY* signingKey = selfSigned ? made.key.get() : issuer->key.get();
    Check(X509_sign(cert, signingKey, EVP_sha256()) > 0, "X509_sign");
    return made;
}

Identity MakeRootCa(const std::string& commonName) {
    CertificateOptions options;
    options.commonName = commonName;
    options.isCa = true;
    options.notAfterOffsetSeconds = 10L * 365 * 24 * 3600;
    return MakeCertificate(nullptr, options);
}

std::string ToPem(const Identity& identity) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    Check(PEM_write_bio_X509(bio.get(), identity.cert.get()) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

void SignDetached(const std::string& path, const Identity& signer, const std::vector<Identity>& extraCertificates,
                  bool asPem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> content(BIO_new_file(path.c_str(), "rb"), BIO_free);
    Check(content != nullptr, "open content");
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (const Identity& identity : extraCertificates) {
        sk_X509_push(extra, identity.cert.get());
    }
    CMS_ContentInfo* cms =
        CMS_sign(signer.cert.get(), signer.key.get(), extra, content.get(), CMS_BINARY | CMS_DETACHED);
    sk_X509_free(extra);
    Check(cms != nullptr, "CMS_sign");
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file((path + ".p7s").c_str(), "wb"), BIO_free);
    const int written = asPem ? PEM_write_bio_CMS(out.get(), cms) : i2d_CMS_bio(out.get(), cms);
    CMS_ContentInfo_free(cms);
    Check(written == 1, "write signature");
}

}  // namespace testpki
