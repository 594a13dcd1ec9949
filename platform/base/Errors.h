// Windows error numbers, as the thread's last error carries them, and the
// thread's last-error slot itself.
#pragma once

#include "platform/base/Result.h"
#include "platform/base/Types.h"

// The error number the platform's own routines return: ERROR_SUCCESS, or
// what the public call that ran them leaves as the thread's last error.
// Like HRESULT it is an enumeration marked [[nodiscard]], so dropping one
// fails the build; discard on purpose with (void). It converts to DWORD
// wherever a Windows-shaped call passes it on.
enum [[nodiscard]] Win32Error : DWORD {};

// A result code (NTE_*, CRYPT_E_*, E_*) as the last error carries it.
constexpr Win32Error ErrorFromResult(HRESULT hr) { return static_cast<Win32Error>(ResultBits(hr)); }

// Returns the error of EXPR from the enclosing function when it is not
// ERROR_SUCCESS.
#define RETURN_IF_ERROR(expr)                         \
  do {                                                \
    const Win32Error tl_error_ = (expr);              \
    if (tl_error_ != ERROR_SUCCESS) return tl_error_; \
  } while (0)

inline constexpr Win32Error ERROR_SUCCESS{0};
inline constexpr Win32Error ERROR_INVALID_FUNCTION{1};
inline constexpr Win32Error ERROR_FILE_NOT_FOUND{2};
inline constexpr Win32Error ERROR_PATH_NOT_FOUND{3};
inline constexpr Win32Error ERROR_ACCESS_DENIED{5};
inline constexpr Win32Error ERROR_INVALID_HANDLE{6};
inline constexpr Win32Error ERROR_NOT_ENOUGH_MEMORY{8};
inline constexpr Win32Error ERROR_INVALID_DATA{13};
inline constexpr Win32Error ERROR_OUTOFMEMORY{14};
inline constexpr Win32Error ERROR_WRITE_FAULT{29};
inline constexpr Win32Error ERROR_READ_FAULT{30};
inline constexpr Win32Error ERROR_NOT_SUPPORTED{50};
inline constexpr Win32Error ERROR_FILE_EXISTS{80};
inline constexpr Win32Error ERROR_INVALID_PARAMETER{87};
inline constexpr Win32Error ERROR_INSUFFICIENT_BUFFER{122};
inline constexpr Win32Error ERROR_INVALID_NAME{123};
inline constexpr Win32Error ERROR_BAD_PATHNAME{161};
inline constexpr Win32Error ERROR_ALREADY_EXISTS{183};
inline constexpr Win32Error ERROR_BUSY{170};
inline constexpr Win32Error ERROR_MORE_DATA{234};
inline constexpr Win32Error ERROR_NO_MORE_ITEMS{259};
inline constexpr Win32Error ERROR_NO_UNICODE_TRANSLATION{1113};
inline constexpr Win32Error ERROR_BADDB{1009};
inline constexpr Win32Error ERROR_BADKEY{1010};
inline constexpr Win32Error ERROR_CANTOPEN{1011};
inline constexpr Win32Error ERROR_CANTREAD{1012};
inline constexpr Win32Error ERROR_CANTWRITE{1013};
inline constexpr Win32Error ERROR_KEY_DELETED{1018};
inline constexpr Win32Error ERROR_INTERNAL_ERROR{1359};
inline constexpr Win32Error ERROR_DATABASE_FAILURE{4313};

// The calling thread's last error. Platform calls that fail set it; callers
// read it right after the failing call.
DWORD GetLastError();
void SetLastError(DWORD error);

// Sets the last error to ERROR and returns FALSE, for BOOL-returning calls.
inline BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}
