// The WinHTTP subset of the snapshot store client: synchronous plain HTTP/1.1 GET over TCP sockets.
// Handles are session -> connection -> request; every call may block only as long as its time-outs allow.
// Failures return FALSE/null and set the calling thread's last error (GetLastError) to one of the codes below.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

typedef void* HINTERNET;
typedef uint16_t INTERNET_PORT;

enum : DWORD {
    WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0,
    WINHTTP_ACCESS_TYPE_NO_PROXY = 1,
};

#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr
#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

enum : DWORD {
    WINHTTP_QUERY_CONTENT_LENGTH = 5,
    WINHTTP_QUERY_STATUS_CODE = 19,
    WINHTTP_QUERY_FLAG_NUMBER64 = 0x08000000,
    WINHTTP_QUERY_FLAG_NUMBER = 0x20000000,
};

// Last-error codes of this layer.
enum : DWORD {
    ERROR_WINHTTP_TIMEOUT = 12002,
    ERROR_WINHTTP_INTERNAL_ERROR = 12004,
    ERROR_WINHTTP_INVALID_URL = 12005,
    ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007,
    ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018,
    ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019,
    ERROR_WINHTTP_CANNOT_CONNECT = 12029,
    ERROR_WINHTTP_CONNECTION_ERROR = 12030,
    ERROR_WINHTTP_HEADER_NOT_FOUND = 12150,
    ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152,
    ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12183,
    // System codes this layer also reports.
    WINHTTP_SYS_ERROR_INVALID_HANDLE = 6,
    WINHTTP_SYS_ERROR_NOT_ENOUGH_MEMORY = 8,
    WINHTTP_SYS_ERROR_INVALID_PARAMETER = 87,
    WINHTTP_SYS_ERROR_INSUFFICIENT_BUFFER = 122,
};

// Session. Only synchronous sessions (flags 0) and direct connections exist here.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags);

// Time-outs in milliseconds; 0 or -1 is no time-out, anything below -1 is refused. A request takes its
// session's time-outs when it is opened; setting them on the request afterwards overrides them.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout, int receiveTimeout);

// Connection target; nothing is contacted until the request is sent.
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, DWORD reserved);

// verb: only "GET" (null means GET). version: null or "HTTP/1.1". objectName: the request target, sent as it
// is (it must already be percent-encoded).
HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* acceptTypes, DWORD flags);

// Resolves, connects and sends the request head. Extra headers and a request body are not supported.
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, void* optional, DWORD optionalLength,
                        DWORD totalLength, uintptr_t context);

// Reads the status line and headers of the final response (interim 1xx responses are skipped).
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);

// WINHTTP_QUERY_STATUS_CODE or WINHTTP_QUERY_CONTENT_LENGTH (ERROR_WINHTTP_HEADER_NOT_FOUND when the answer has
// none): with WINHTTP_QUERY_FLAG_NUMBER a DWORD, with WINHTTP_QUERY_FLAG_NUMBER64 a uint64_t, otherwise UTF-16
// digits. A length beyond a DWORD asked for as one is ERROR_WINHTTP_INVALID_SERVER_RESPONSE. bufferLength is in
// bytes, in and out.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, void* buffer, DWORD* bufferLength,
                         DWORD* index);

// Waits until body bytes are available (or the body is complete: 0) and reports how many can be read now.
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* numberOfBytesAvailable);

// Reads up to toRead body bytes; 0 bytes read means the body is complete.
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* numberOfBytesRead);

// Closes any handle of this layer; a request's socket is closed with it.
BOOL WinHttpCloseHandle(HINTERNET handle);
