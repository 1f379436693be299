#pragma once

// The CoreFoundation and Security framework declarations that platform/src/darwin uses,
// written from Apple's public API documentation for the macOS build made on Linux, where
// the frameworks' headers are not to be had. A real Mac build uses the frameworks' own
// headers and never sees this file. Types are opaque, as the documentation gives them.

#include <cstdint>

extern "C" {

// CoreFoundation
typedef const void* CFTypeRef;
typedef long CFIndex;
typedef unsigned char Boolean;
typedef std::uint32_t CFStringEncoding;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;

enum { kCFStringEncodingUTF8 = 0x08000100 };
typedef CFIndex CFURLPathStyle;
enum { kCFURLPOSIXPathStyle = 0 };

extern const CFAllocatorRef kCFAllocatorDefault;

void CFRelease(CFTypeRef cf);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef filePath, CFURLPathStyle pathStyle,
                                       Boolean isDirectory);

// Security framework: static code validation
typedef std::int32_t OSStatus;
typedef std::uint32_t SecCSFlags;
typedef const struct __SecCode* SecStaticCodeRef;
typedef struct __SecRequirement* SecRequirementRef;

enum { errSecSuccess = 0 };
enum { kSecCSDefaultFlags = 0 };
enum { kSecCSStrictValidate = 1u << 4 };

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* staticCode);
OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags, SecRequirementRef* requirement);
OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef staticCode, SecCSFlags flags, SecRequirementRef requirement);
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

}  // extern "C"
