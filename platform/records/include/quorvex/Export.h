#pragma once

// Each shared library marks what it exports with a macro of its own, so a declaration says which
// library it belongs to:
//   QUORVEX_EXPORT  the library (quorvex), built with QUORVEX_BUILDING
//   QX_BASE_EXPORT  the base library (quorvex_base), built with QX_BASE_BUILDING
//   QX_HAL_EXPORT   the hardware-access library (quorvex_hal), built with QX_HAL_BUILDING
// On Windows a macro exports while its own library is built and imports everywhere else; other
// platforms give the declaration default visibility.
//
// The value records (EventTypes.h, Register.h, RegisterInfo.h, RegisterOperation.h) have inline
// members only: every binary that uses them has its own copy, and no library exports them.
// QX_RECORD gives a record default visibility without exporting or importing it, so that what is
// built from it (shared pointers, containers, callbacks) is visible alike in every library.

#if defined(_WIN32)
#define QX_SHARED_EXPORT __declspec(dllexport)
#define QX_SHARED_IMPORT __declspec(dllimport)
#else
#define QX_SHARED_EXPORT __attribute__((visibility("default")))
#define QX_SHARED_IMPORT __attribute__((visibility("default")))
#endif

// The library is assembled from static components; a program that links a component directly
// (the tests) neither imports nor exports it.
#if defined(QUORVEX_BUILDING)
#define QUORVEX_EXPORT QX_SHARED_EXPORT
#elif defined(QUORVEX_STATIC_COMPONENT) && defined(_WIN32)
#define QUORVEX_EXPORT
#else
#define QUORVEX_EXPORT QX_SHARED_IMPORT
#endif

#if defined(QX_BASE_BUILDING)
#define QX_BASE_EXPORT QX_SHARED_EXPORT
#else
#define QX_BASE_EXPORT QX_SHARED_IMPORT
#endif

#if defined(QX_HAL_BUILDING)
#define QX_HAL_EXPORT QX_SHARED_EXPORT
#else
#define QX_HAL_EXPORT QX_SHARED_IMPORT
#endif

#if defined(_WIN32)
#define QX_RECORD
#else
#define QX_RECORD __attribute__((visibility("default")))
#endif
