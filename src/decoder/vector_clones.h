// Marks a hot loop to be built twice, for AVX2 and for the baseline, the one to run chosen
// when the program loads. Only wider vectors: no fused multiply-add, so both clones give the
// same results bit for bit. Only for a function called from its own file (GCC builds the
// chooser in each calling file, where the clones are not), on every declaration of it.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KELDORA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KELDORA_THREAD_SANITIZER 1
#endif

// The thread sanitizer's build has none: the chooser runs before the sanitizer is set up and
// crashes there.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KELDORA_THREAD_SANITIZER)
#define KELDORA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELDORA_VECTOR_CLONES
#endif
