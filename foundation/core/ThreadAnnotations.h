// Clang's thread-safety attributes under short names: a member guarded by a
// mutex says so (TP_GUARDED_BY), a function that needs a lock held says so
// (TP_REQUIRES), and the clang build (-Wthread-safety, an error there) refuses
// code that reads or writes guarded state without its lock. Other compilers
// see nothing.
#pragma once

#if defined(__clang__)
#define TP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TP_THREAD_ANNOTATION(x)
#endif

#define TP_CAPABILITY(name) TP_THREAD_ANNOTATION(capability(name))
#define TP_SCOPED_CAPABILITY TP_THREAD_ANNOTATION(scoped_lockable)
#define TP_GUARDED_BY(x) TP_THREAD_ANNOTATION(guarded_by(x))
#define TP_PT_GUARDED_BY(x) TP_THREAD_ANNOTATION(pt_guarded_by(x))
#define TP_ACQUIRED_BEFORE(...) TP_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TP_ACQUIRED_AFTER(...) TP_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TP_REQUIRES(...) TP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TP_REQUIRES_SHARED(...) TP_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TP_ACQUIRE(...) TP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TP_ACQUIRE_SHARED(...) TP_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TP_RELEASE(...) TP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TP_RELEASE_SHARED(...) TP_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TP_RELEASE_GENERIC(...) TP_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TP_TRY_ACQUIRE(...) TP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TP_TRY_ACQUIRE_SHARED(...) TP_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
#define TP_EXCLUDES(...) TP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TP_ASSERT_CAPABILITY(x) TP_THREAD_ANNOTATION(assert_capability(x))
#define TP_RETURN_CAPABILITY(x) TP_THREAD_ANNOTATION(lock_returned(x))
#define TP_NO_THREAD_SAFETY_ANALYSIS TP_THREAD_ANNOTATION(no_thread_safety_analysis)
