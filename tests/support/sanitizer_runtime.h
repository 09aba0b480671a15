#pragma once
// ZUMQ_SANITIZER_RUNTIME: 1 in a build with AddressSanitizer or ThreadSanitizer, whose runtimes
// own the allocation symbols and slow every program many times over; 0 otherwise.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUMQ_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUMQ_SANITIZER_RUNTIME 1
#endif
#endif
#ifndef ZUMQ_SANITIZER_RUNTIME
#define ZUMQ_SANITIZER_RUNTIME 0
#endif
