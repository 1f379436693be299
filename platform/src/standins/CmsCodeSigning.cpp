#include "platform/standins/CmsCodeSigning.h"

#include <sys/stat.h>

#include <map>

#include <openssl/bio.h>
#include <openssl/pem.h>  // before cms.h, which declares its PEM readers only then

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/standins/RequirementText.h"
#include "util/RegularFile.h"

namespace platform {

const char* const CmsCodeSigning::SYSTEM_ANCHORS_FILE = "/etc/codesign/anchors.pem";
const char* const CmsCodeSigning::SIGNATURE_SUFFIX = ".p7s";

namespace {

constexpr long MAX_SIGNATURE_BYTES = 1024 * 1024;

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const { Free(object); }
};

void FreeBio(BIO* bio) {
    BIO_free(bio);
}
void FreeCertStack(STACK_OF(X509) * certs) {
    sk_X509_pop_free(certs, X509_free);
}
void FreeCertStackShallow(STACK_OF(X509) * certs) {
    sk_X509_free(certs);
}

using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, FreeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), FreeCertStack>>;
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<STACK_OF(X509), FreeCertStackShallow>>;

class CmsStaticCode : public StaticCode {
public:
    explicit CmsStaticCode(std::string path) : path_(std::move(path)) {}
    const std::string& GetPath() const { return path_; }

private:
    std::string path_;
};

class CmsRequirement : public CodeRequirement {
public:
    explicit CmsRequirement(requirement::ParsedRequirement parsed) : parsed_(std::move(parsed)) {}
    const requirement::ParsedRequirement& Get() const { return parsed_; }

private:
    requirement::ParsedRequirement parsed_;
};

// Opens a regular file for reading without blocking on special files. The descriptor
// is owned by the returned BIO.
CodeSigningStatus OpenRegularFile(const std::string& path, CodeSigningStatus missingStatus, BioPtr& bio) {
    util::OpenedRegularFile opened = util::OpenRegularFile(path);
    switch (opened.status) {
        case util::RegularFileStatus::OK: break;
        case util::RegularFileStatus::MISSING: return missingStatus;
        case util::RegularFileStatus::NOT_REGULAR: return codesign::BAD_OBJECT_FORMAT;
        default: return codesign::SIGNATURE_NOT_VERIFIABLE;
    }
    bio.reset(BIO_new_fd(opened.file.Get(), BIO_CLOSE));
    if (!bio) {
        return codesign::INTERNAL_ERROR;
    }
    opened.file.Release();
    return codesign::SUCCESS;
}

CodeSigningStatus ReadSignature(const std::string& signaturePath, CmsPtr& cms) {
    BioPtr file;
    const CodeSigningStatus opened = OpenRegularFile(signaturePath, codesign::UNSIGNED, file);
    if (opened != codesign::SUCCESS) {
        return opened == codesign::BAD_OBJECT_FORMAT ? codesign::SIGNATURE_FAILED : opened;
    }
    BioPtr memory(BIO_new(BIO_s_mem()));
    char buffer[8192];
    int got = 0;
    while ((got = BIO_read(file.get(), buffer, sizeof buffer)) > 0) {
        if (BIO_write(memory.get(), buffer, got) != got || BIO_pending(memory.get()) > MAX_SIGNATURE_BYTES) {
            return codesign::SIGNATURE_FAILED;
        }
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    BioPtr der(BIO_new_mem_buf(data, static_cast<int>(length)));
    cms.reset(d2i_CMS_bio(der.get(), nullptr));
    if (!cms) {
        BioPtr pem(BIO_new_mem_buf(data, static_cast<int>(length)));
        cms.reset(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
    }
    return cms ? codesign::SUCCESS : codesign::SIGNATURE_FAILED;
}

bool ChainEndsInAnchor(const std::string& anchorsFile, X509* leaf, STACK_OF(X509) * untrusted) {
    StorePtr store(X509_STORE_new());
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_load_file(store.get(), anchorsFile.c_str()) != 1) {
        return false;
    }
    if (X509_STORE_CTX_init(context.get(), store.get(), leaf, untrusted) != 1) {
        return false;
    }
    return X509_verify_cert(context.get()) == 1;
}

bool SubjectHasUnit(X509* leaf, const std::string& unit) {
    const X509_NAME* subject = X509_get_subject_name(leaf);
    for (int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1); index >= 0;
         index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index)) {
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0) {
            continue;
        }
        const bool equal = std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)) == unit;
        OPENSSL_free(utf8);
        if (equal) {
            return true;
        }
    }
    return false;
}

CodeSigningStatus CheckRequirement(const requirement::ParsedRequirement& requirement, const std::string& anchorsFile,
                                   CMS_ContentInfo* cms) {
    SignerStackPtr signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        return codesign::SIGNATURE_UNSUPPORTED;
    }
    X509* leaf = sk_X509_value(signers.get(), 0);
    if (requirement.anchorTrusted) {
        CertStackPtr untrusted(CMS_get1_certs(cms));
        if (!ChainEndsInAnchor(anchorsFile, leaf, untrusted.get())) {
            return codesign::REQUIREMENT_FAILED;
        }
    }
    for (const std::string& unit : requirement.leafSubjectUnits) {
        if (!SubjectHasUnit(leaf, unit)) {
            return codesign::REQUIREMENT_FAILED;
        }
    }
    return codesign::SUCCESS;
}

}  // namespace

CmsCodeSigning::CmsCodeSigning(std::string anchorsFile) : anchorsFile_(std::move(anchorsFile)) {}

CodeSigningStatus CmsCodeSigning::CreateStaticCode(const std::string& path, std::unique_ptr<StaticCode>& code) const {
    struct stat status {};
    if (path.empty() || ::lstat(path.c_str(), &status) != 0) {
        return codesign::STATIC_CODE_NOT_FOUND;
    }
    code = std::make_unique<CmsStaticCode>(path);
    return codesign::SUCCESS;
}

CodeSigningStatus CmsCodeSigning::CreateRequirement(const std::string& text,
                                                    std::unique_ptr<CodeRequirement>& requirement) const {
    requirement::ParsedRequirement parsed;
    const CodeSigningStatus status = requirement::Parse(text, parsed);
    if (status == codesign::SUCCESS) {
        requirement = std::make_unique<CmsRequirement>(std::move(parsed));
    }
    return status;
}

CodeSigningStatus CmsCodeSigning::CheckValidity(const StaticCode& code, std::uint32_t flags,
                                                const CodeRequirement& requirement) const {
    const auto* cmsCode = dynamic_cast<const CmsStaticCode*>(&code);
    const auto* cmsRequirement = dynamic_cast<const CmsRequirement*>(&requirement);
    if (cmsCode == nullptr || cmsRequirement == nullptr) {
        return codesign::INVALID_OBJECT_REF;
    }
    if ((flags & ~codesign::STRICT_VALIDATE) != 0) {
        return codesign::INVALID_FLAGS;
    }
    BioPtr content;
    const CodeSigningStatus opened = OpenRegularFile(cmsCode->GetPath(), codesign::STATIC_CODE_NOT_FOUND, content);
    if (opened != codesign::SUCCESS) {
        return opened;
    }
    CmsPtr cms;
    const CodeSigningStatus read = ReadSignature(cmsCode->GetPath() + SIGNATURE_SUFFIX, cms);
    if (read != codesign::SUCCESS) {
        return read;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1 ||
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        return codesign::SIGNATURE_UNSUPPORTED;
    }
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return codesign::SIGNATURE_FAILED;
    }
    return CheckRequirement(cmsRequirement->Get(), anchorsFile_, cms.get());
}

bool CmsCodeSigning::CopyErrorMessage(CodeSigningStatus status, std::string& message) const {
    static const std::map<CodeSigningStatus, const char*> messages = {
        {codesign::INVALID_OBJECT_REF, "invalid API object reference"},
        {codesign::INVALID_FLAGS, "invalid flags specified"},
        {codesign::STATIC_CODE_NOT_FOUND, "cannot find code object on disk"},
        {codesign::UNSIGNED, "code object is not signed at all"},
        {codesign::SIGNATURE_FAILED, "invalid signature (code or signature have been modified)"},
        {codesign::SIGNATURE_NOT_VERIFIABLE, "the code cannot be read by the verifier (file system permissions etc.)"},
        {codesign::SIGNATURE_UNSUPPORTED, "unsupported type or version of signature"},
        {codesign::REQUIREMENT_INVALID, "invalid or corrupted code requirement(s)"},
        {codesign::REQUIREMENT_UNSUPPORTED, "unsupported type or version of code requirement(s)"},
        {codesign::REQUIREMENT_FAILED, "code failed to satisfy specified code requirement(s)"},
        {codesign::BAD_OBJECT_FORMAT, "object file format invalid or unsuitable"},
        {codesign::INTERNAL_ERROR, "internal error in Code Signing subsystem"},
    };
    const auto found = messages.find(status);
    if (found == messages.end()) {
        return false;
    }
    message = found->second;
    return true;
}

}  // namespace platform
