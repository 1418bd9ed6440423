#pragma once

// QUORVEX_EXPORT marks the classes and functions that the shared library exports.
#if defined(_WIN32)
#if defined(QUORVEX_STATIC_COMPONENT)
#define QUORVEX_EXPORT
#elif defined(QUORVEX_BUILDING)
#define QUORVEX_EXPORT __declspec(dllexport)
#else
#define QUORVEX_EXPORT __declspec(dllimport)
#endif
#else
#define QUORVEX_EXPORT __attribute__((visibility("default")))
#endif

// QX_PLATFORM_EXPORT does the same for the platform libraries (base and hardware access).
#if defined(_WIN32)
#if defined(QX_PLATFORM_BUILDING)
#define QX_PLATFORM_EXPORT __declspec(dllexport)
#else
#define QX_PLATFORM_EXPORT __declspec(dllimport)
#endif
#else
#define QX_PLATFORM_EXPORT __attribute__((visibility("default")))
#endif
