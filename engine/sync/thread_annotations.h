// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which field (-Wthread-safety). Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define WS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define WS_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define WS_CAPABILITY(name) WS_THREAD_ANNOTATION(capability(name))
// A type whose constructor takes a lock and whose destructor gives it back.
#define WS_SCOPED_CAPABILITY WS_THREAD_ANNOTATION(scoped_lockable)
// A field that may be touched only with `mu` held.
#define WS_GUARDED_BY(mu) WS_THREAD_ANNOTATION(guarded_by(mu))
// A pointer whose target may be touched only with `mu` held.
#define WS_PT_GUARDED_BY(mu) WS_THREAD_ANNOTATION(pt_guarded_by(mu))
// A function the caller must call with these locks held.
#define WS_REQUIRES(...) WS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function the caller must call without these locks (it takes them).
#define WS_EXCLUDES(...) WS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes or gives back the lock.
#define WS_ACQUIRE(...) WS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define WS_RELEASE(...) WS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function that fails (aborts) unless the lock is held.
#define WS_ASSERT_CAPABILITY(x) WS_THREAD_ANNOTATION(assert_capability(x))
// Opts a function out of the analysis; each use says why.
#define WS_NO_THREAD_SAFETY_ANALYSIS WS_THREAD_ANNOTATION(no_thread_safety_analysis)
