#pragma once

/* The one SystemConfiguration function libcurl calls on macOS (to have IPv4 literals
   synthesised into IPv6 ones on NAT64 networks), declared as Apple documents it, for the
   macOS build made on Linux. C and C++. */

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __SCDynamicStore* SCDynamicStoreRef;

CFDictionaryRef SCDynamicStoreCopyProxies(SCDynamicStoreRef store);
void CFRelease(const void* cf);

#ifdef __cplusplus
}
#endif
