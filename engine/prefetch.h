#ifndef BESEDKA_ENGINE_PREFETCH_H_
#define BESEDKA_ENGINE_PREFETCH_H_

// Asks the processor to fetch memory that is read soon; a no-op where the
// compiler has no such hint.
inline void Prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

#endif  // BESEDKA_ENGINE_PREFETCH_H_
