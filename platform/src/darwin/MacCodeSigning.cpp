/*
 * Carries out static code validation with Security framework calls. A path becomes a
 * CoreFoundation string, then a URL, then a code object; a requirement text is compiled in the
 * same way, and CheckValidity judges the first against the second. The caller owns both results
 * through its unique_ptr, which is written only on success. Framework statuses are passed back
 * unchanged, so CopyErrorMessage can look up their text.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/CodeSigning.h"

namespace platform {

namespace {

// Flags and statuses cross this layer by plain cast or return, so the numbers must agree:
// kSecCSStrictValidate is 1 << 4, which is the 16 of STRICT_VALIDATE.
static_assert(codesign::STRICT_VALIDATE == kSecCSStrictValidate && codesign::DEFAULT_FLAGS == kSecCSDefaultFlags &&
                  codesign::SUCCESS == errSecSuccess,
              "the code-signing flags and statuses are the Security framework's");

// Releases a CoreFoundation object at the end of the scope that created it.
template <typename Ref>
class ScopedCf {
public:
    explicit ScopedCf(Ref ref = nullptr) : ref_(ref) {}
    ~ScopedCf() {
        // CFRelease must not be given null, which is what a failed create call or an earlier
        // Release leaves here.
        if (ref_ != nullptr) {
            ::CFRelease(ref_);
        }
    }
    // A copy would release the same reference a second time.
    ScopedCf(const ScopedCf&) = delete;
    ScopedCf& operator=(const ScopedCf&) = delete;

    Ref Get() const { return ref_; }
    // For out-parameters of create calls. Use it only while empty: a reference already held would
    // be overwritten and leak.
    Ref* Address() { return &ref_; }
    Ref Release() {
        Ref ref = ref_;
        ref_ = nullptr;
        return ref;
    }

private:
    Ref ref_;
};

// The caller owns the result and must release it. Null when the bytes are not valid UTF-8; text
// after an embedded zero byte is dropped, because c_str() is read as a C string.
CFStringRef CreateUtf8String(const std::string& text) {
    return ::CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// A code object, released with the last reference to it: the caller that asked for it
// holds it until its check is done.
class MacStaticCode : public StaticCode {
public:
    // Takes over the caller's reference without retaining it, so pass only one that is owned.
    explicit MacStaticCode(SecStaticCodeRef code) : code_(code) {}
    SecStaticCodeRef Get() const { return code_.Get(); }

private:
    ScopedCf<SecStaticCodeRef> code_;
};

class MacRequirement : public CodeRequirement {
public:
    explicit MacRequirement(SecRequirementRef requirement) : requirement_(requirement) {}
    SecRequirementRef Get() const { return requirement_.Get(); }

private:
    ScopedCf<SecRequirementRef> requirement_;
};

// Static code validation by the Security framework.
class MacCodeSigning : public CodeSigning {
public:
    CodeSigningStatus CreateStaticCode(const std::string& path, std::unique_ptr<StaticCode>& code) const override {
        ScopedCf<CFStringRef> pathString(CreateUtf8String(path));
        if (pathString.Get() == nullptr) {
            return codesign::INVALID_OBJECT_REF;
        }
        ScopedCf<CFURLRef> url(
            ::CFURLCreateWithFileSystemPath(kCFAllocatorDefault, pathString.Get(), kCFURLPOSIXPathStyle, false));
        if (url.Get() == nullptr) {
            return codesign::INVALID_OBJECT_REF;
        }
        ScopedCf<SecStaticCodeRef> created;
        const OSStatus status = ::SecStaticCodeCreateWithPath(url.Get(), kSecCSDefaultFlags, created.Address());
        if (status != errSecSuccess) {
            return status;
        }
        // Release hands over the single reference; with Get, both holders would release it.
        code = std::make_unique<MacStaticCode>(created.Release());
        return codesign::SUCCESS;
    }

    CodeSigningStatus CreateRequirement(const std::string& text,
                                        std::unique_ptr<CodeRequirement>& requirement) const override {
        ScopedCf<CFStringRef> textString(CreateUtf8String(text));
        if (textString.Get() == nullptr) {
            return codesign::INVALID_OBJECT_REF;
        }
        ScopedCf<SecRequirementRef> created;
        const OSStatus status =
            ::SecRequirementCreateWithString(textString.Get(), kSecCSDefaultFlags, created.Address());
        if (status != errSecSuccess) {
            return status;
        }
        requirement = std::make_unique<MacRequirement>(created.Release());
        return codesign::SUCCESS;
    }

    CodeSigningStatus CheckValidity(const StaticCode& code, std::uint32_t flags,
                                    const CodeRequirement& requirement) const override {
        // The interface also admits objects made by another implementation, which hold no
        // framework handle. They are refused before a handle is read.
        const auto* macCode = dynamic_cast<const MacStaticCode*>(&code);
        const auto* macRequirement = dynamic_cast<const MacRequirement*>(&requirement);
        if (macCode == nullptr || macRequirement == nullptr) {
            return codesign::INVALID_OBJECT_REF;
        }
        return ::SecStaticCodeCheckValidity(macCode->Get(), static_cast<SecCSFlags>(flags), macRequirement->Get());
    }

    bool CopyErrorMessage(CodeSigningStatus status, std::string& message) const override {
        ScopedCf<CFStringRef> text(::SecCopyErrorMessageString(status, nullptr));
        if (text.Get() == nullptr) {
            return false;
        }
        // The length counts UTF-16 units, so room is made for the longest encoding, three bytes a
        // unit, plus the closing zero: 10 units need 31 bytes. An overflowing size is reported as
        // -1, which becomes 0 here and is refused below.
        const CFIndex capacity =
            ::CFStringGetMaximumSizeForEncoding(::CFStringGetLength(text.Get()), kCFStringEncodingUTF8) + 1;
        if (capacity <= 0) {
            return false;
        }
        std::vector<char> buffer(static_cast<std::size_t>(capacity), '\0');
        if (!::CFStringGetCString(text.Get(), buffer.data(), capacity, kCFStringEncodingUTF8)) {
            return false;
        }
        // Copies up to the first zero byte, leaving out the unused rest of the buffer.
        message = buffer.data();
        return true;
    }
};

}  // namespace

const CodeSigning& CodeSigning::System() {
    static const MacCodeSigning codeSigning;
    return codeSigning;
}

}  // namespace platform
