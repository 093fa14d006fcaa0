#pragma once
// A hint to the core that this thread is polling: it yields the pipeline to a sibling thread and
// saves power while a spin-wait lasts.

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
