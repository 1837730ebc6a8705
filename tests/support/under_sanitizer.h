// QUORVANE_UNDER_SANITIZER is 1 in a build under AddressSanitizer, 0 otherwise.
#pragma once

// GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QUORVANE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_UNDER_SANITIZER 1
#endif
#endif
#ifndef QUORVANE_UNDER_SANITIZER
#define QUORVANE_UNDER_SANITIZER 0
#endif
