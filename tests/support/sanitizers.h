// Whether this test build runs under a sanitizer. Sanitized builds run
// several times slower and keep memory of their own, so the tests that
// weigh memory or size their work by time ask this; ThreadSanitizer also
// cannot follow some of Qt's own threads. Header-only.
#ifndef BESEDKA_TESTS_SUPPORT_SANITIZERS_H_
#define BESEDKA_TESTS_SUPPORT_SANITIZERS_H_

// gcc names its sanitizers with macros, clang through __has_feature.
#if defined(__SANITIZE_THREAD__)
#define BESEDKA_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BESEDKA_THREAD_SANITIZED 1
#endif
#endif
#ifndef BESEDKA_THREAD_SANITIZED
#define BESEDKA_THREAD_SANITIZED 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define BESEDKA_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BESEDKA_ADDRESS_SANITIZED 1
#endif
#endif
#ifndef BESEDKA_ADDRESS_SANITIZED
#define BESEDKA_ADDRESS_SANITIZED 0
#endif

#define BESEDKA_SANITIZED (BESEDKA_THREAD_SANITIZED || BESEDKA_ADDRESS_SANITIZED)

inline constexpr bool kThreadSanitizer = BESEDKA_THREAD_SANITIZED != 0;
inline constexpr bool kSanitized = BESEDKA_SANITIZED != 0;

#endif  // BESEDKA_TESTS_SUPPORT_SANITIZERS_H_
