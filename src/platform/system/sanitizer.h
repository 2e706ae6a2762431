#pragma once

// LUMI_ADDRESS_SANITIZER is 1 in a build with AddressSanitizer. g++ says so with __SANITIZE_ADDRESS__; clang
// 14 (the sanitizer and fuzz build) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LUMI_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMI_ADDRESS_SANITIZER 1
#endif
#endif
