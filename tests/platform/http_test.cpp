// The WinHTTP substitute against a real server on 127.0.0.1.
#include "platform/http/winhttp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/loopback_http_server.h"

namespace {

using testhttp::HttpConnection;
using testhttp::HttpRequest;
using testhttp::LoopbackHttpServer;

// Drives the WinHTTP calls of platform/http/winhttp.h against a loopback server and checks status,
// body, headers sent and last error. Get runs a whole exchange from session to body and returns a
// GetResult naming the first call that failed, so a test can assert the stage of a failure as well
// as its code. On the server side Serve picks a scripted answer from the request target, often raw
// bytes, so a target string in a test and its branch in Serve must be changed together. Tests that
// need a call order or query Get does not make open the session, connection and request themselves
// and close them in reverse.
struct GetResult {
    std::string failedCall;  // empty when every call succeeded
    DWORD error = 0;
    DWORD status = 0;
    std::string body;
};

// One GET the way the snapshot client makes it; stops at the first failing call.
GetResult Get(uint16_t port, const std::u16string& target, int receiveMs = 5000, DWORD readPiece = 16384,
              const char16_t* host = u"127.0.0.1") {
    GetResult r;
    // Reads the last error at once and returns a copy of r, so both are fixed before Closer runs
    // and closing handles cannot change the reported code. A body read before the failure stays in
    // the result.
    auto fail = [&r](const char* call) {
        r.failedCall = call;
        r.error = GetLastError();
        return r;
    };
    HINTERNET session =
        WinHttpOpen(u"test-agent/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) return fail("WinHttpOpen");
    HINTERNET connection = WinHttpConnect(session, host, port, 0);
    HINTERNET request = connection ? WinHttpOpenRequest(connection, u"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                        WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                                   : nullptr;
    // Closes on every return below, request first and session last, skipping handles that were not
    // opened. A failed WinHttpOpen returns before this object exists, as there is nothing to close
    // then.
    struct Closer {
        HINTERNET a, b, c;
        ~Closer() {
            if (c) WinHttpCloseHandle(c);
            if (b) WinHttpCloseHandle(b);
            if (a) WinHttpCloseHandle(a);
        }
    } closer{session, connection, request};
    if (!connection) return fail("WinHttpConnect");
    if (!request) return fail("WinHttpOpenRequest");
    // The first three limits cover resolving, connecting and sending. Only the receive limit
    // varies, so the stall cases can time out quickly while the others have 5 seconds.
    WinHttpSetTimeouts(request, 2000, 2000, 2000, receiveMs);
    if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
        return fail("WinHttpSendRequest");
    if (!WinHttpReceiveResponse(request, nullptr)) return fail("WinHttpReceiveResponse");
    DWORD size = sizeof(r.status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &r.status, &size, WINHTTP_NO_HEADER_INDEX))
        return fail("WinHttpQueryHeaders");
    std::vector<char> buf(readPiece);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return fail("WinHttpQueryDataAvailable");
        if (available == 0) break;
        while (available > 0) {
            DWORD got = 0;
            // Never asks for more than buf holds. With 10 bytes available and a readPiece of 4,
            // full reads ask for 4, 4 and then 2.
            DWORD want = available < readPiece ? available : readPiece;
            if (!WinHttpReadData(request, buf.data(), want, &got)) return fail("WinHttpReadData");
            // Leaves only the inner loop. The next WinHttpQueryDataAvailable then decides whether
            // the body has ended or failed.
            if (got == 0) break;
            r.body.append(buf.data(), got);
            available -= got;
        }
    }
    return r;
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The i * 7 term alone would repeat every 26 bytes; i / 251 shifts the letters by one every
    // 251 bytes, so the text repeats after 26 * 251 = 6526 bytes instead. Blocks of 1000 or 16384
    // bytes joined in the wrong order therefore show up in a comparison. It starts 'a', 'h', 'o'.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Every answer is chosen by the request target.
void Serve(const HttpRequest& req, HttpConnection& c) {
    const std::string& t = req.target;
    if (t == "/small") {
        c.Respond(200, "hello snapshot");
    } else if (t == "/large") {
        c.Respond(200, Pattern(100000));
    } else if (t == "/empty204") {
        // Has neither a length nor chunks: the status itself says there is no body, so the client
        // must finish without waiting for one.
        c.Send("HTTP/1.1 204 No Content\r\n\r\n");
    } else if (t == "/zero") {
        c.Respond(200, "");
    } else if (t == "/notfound") {
        c.Respond(404, "<html>no such snapshot</html>");
    } else if (t == "/chunked") {
        // Chunk sizes are hexadecimal, so "10" announces 16 bytes. The ";name=value" extension and
        // the trailer after the last chunk must not reach the body, which is 5 + 1 + 16 = 22
        // characters.
        c.Send(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n"
            "1;name=value\r\n \r\n"
            "10\r\n0123456789abcdef\r\n"
            "0\r\nX-Trailer: yes\r\n\r\n");
    } else if (t == "/chunked-split") {
        // Chunk framing split across packets at awkward places.
        const std::string wire =
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            "A\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n";
        // The headers take 47 bytes, so pieces of 3 give "\r\nA", which joins the end of the
        // headers to the first chunk size, and later "bc\r" followed by "\n0\r", which cuts a line
        // ending in two. Changing the header text moves these cuts.
        for (size_t i = 0; i < wire.size(); i += 3) {
            c.Send(wire.substr(i, 3));
            c.Wait(2);
        }
    } else if (t == "/close-delimited") {
        // With no length and no chunks, the closing of the connection is what ends the body.
        c.Send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nbody until the end");
    } else if (t == "/continue") {
        // The interim 100 answer must be skipped; the test expects the status and body of the 200
        // behind it.
        c.Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    } else if (t == "/drip") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
        for (int i = 0; i < 20; ++i) {
            c.Send(std::string(1, static_cast<char>('A' + i)));
            c.Wait(10);
        }
    } else if (t == "/stall-head") {
        c.Wait(10000);
    } else if (t == "/stall-body") {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
        c.Wait(10000);
    } else if (t == "/truncated") {
        // Announces 1000 bytes and delivers 100, so the close comes too early. Unlike the
        // close-delimited answer, this has to be reported as an error.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + Pattern(100));
    } else if (t == "/truncated-chunked") {
        // The chunk announces hexadecimal 10, that is 16 bytes, and only 4 follow.
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123");
    } else if (t == "/bad-chunk") {
        c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n");
    } else if (t == "/announces-5GB") {
        // 5000000000 is above the DWORD maximum of 4294967295. The announced body is not sent; the
        // test queries the headers and closes the request.
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nhead of it");
    } else if (t == "/garbage") {
        c.Send("SMTP ready\r\n\r\n");
    } else if (t == "/silent-close") {
        // nothing at all
    } else {
        // A target with no branch gets a 500 that names it, so a mistyped case fails on its status
        // and body.
        c.Respond(500, "unexpected " + t);
    }
}

class WinHttpLoopback : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test that counts requests sees its own
    // alone.
    LoopbackHttpServer server{Serve};
};

struct BodyCase {
    const char16_t* target;
    DWORD status;
    std::string body;
    // Upper limit for one read. The small values make the client take a body in more reads than
    // the default would.
    DWORD readPiece;
};

TEST_F(WinHttpLoopback, DeliversBodiesOfEveryFraming) {
    const BodyCase cases[] = {
        {u"/small", 200, "hello snapshot", 16384},
        {u"/large", 200, Pattern(100000), 16384},
        {u"/large", 200, Pattern(100000), 1000},
        {u"/empty204", 204, "", 16384},
        {u"/zero", 200, "", 16384},
        {u"/notfound", 404, "<html>no such snapshot</html>", 16384},
        {u"/chunked", 200, "hello 0123456789abcdef", 16384},
        {u"/chunked-split", 200, "0123456789abc", 4},
        {u"/close-delimited", 200, "body until the end", 16384},
        {u"/continue", 200, "ok", 16384},
        {u"/drip", 200, "ABCDEFGHIJKLMNOPQRST", 16384},
    };
    for (const BodyCase& c : cases) {
        std::string name(c.target, c.target + std::char_traits<char16_t>::length(c.target));
        SCOPED_TRACE(name);
        GetResult r = Get(server.port(), c.target, 5000, c.readPiece);
        // EXPECT rather than ASSERT, so one failing framing does not hide the results of those
        // after it.
        EXPECT_EQ(r.failedCall, "") << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(WinHttpLoopback, SendsAPlainGetWithHostAndAgent) {
    GetResult r = Get(server.port(), u"/small");
    ASSERT_EQ(r.failedCall, "");
    // Has to stop the test on failure, because the next line indexes the first request.
    ASSERT_EQ(server.RequestCount(), 1);
    const HttpRequest req = server.Requests()[0];
    EXPECT_EQ(req.line, "GET /small HTTP/1.1");
    // The leading line break ties the match to the start of a header line. The port belongs in the
    // value because it is not the HTTP default.
    EXPECT_NE(req.head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos);
    EXPECT_NE(req.head.find("\r\nUser-Agent: test-agent/1.0\r\n"), std::string::npos);
}

TEST_F(WinHttpLoopback, ResolvesHostNamesOfThisMachine) {
    GetResult r = Get(server.port(), u"/small", 5000, 16384, u"localhost");
    EXPECT_EQ(r.failedCall, "") << r.error;
    EXPECT_EQ(r.body, "hello snapshot");
}

TEST_F(WinHttpLoopback, EscapesBytesThatWouldBreakTheRequestLine) {
    // The result is ignored: Serve answers 500 to this target and only what arrived matters. The
    // space becomes %20, CR LF becomes %0D%0A, and U+00FC becomes its UTF-8 bytes %C3%BC, while
    // the colon stays as it is.
    Get(server.port(), u"/a b\r\nX-Injected: 1\u00fc");
    ASSERT_EQ(server.RequestCount(), 1);
    const HttpRequest req = server.Requests()[0];
    EXPECT_EQ(req.target, "/a%20b%0D%0AX-Injected:%201%C3%BC");
    EXPECT_EQ(req.head.find("\r\nX-Injected"), std::string::npos);
}

struct FailureCase {
    const char16_t* target;
    int receiveMs;
    // Tells the stage: a fault before the response headers are complete surfaces in
    // WinHttpReceiveResponse, one in the body in WinHttpQueryDataAvailable.
    const char* failedCall;
    DWORD error;
};

TEST_F(WinHttpLoopback, ReportsTransportFailuresAsLastError) {
    const FailureCase cases[] = {
        {u"/stall-head", 200, "WinHttpReceiveResponse", ERROR_WINHTTP_TIMEOUT},
        {u"/stall-body", 200, "WinHttpQueryDataAvailable", ERROR_WINHTTP_TIMEOUT},
        {u"/truncated", 5000, "WinHttpQueryDataAvailable", ERROR_WINHTTP_CONNECTION_ERROR},
        {u"/truncated-chunked", 5000, "WinHttpQueryDataAvailable", ERROR_WINHTTP_CONNECTION_ERROR},
        {u"/bad-chunk", 5000, "WinHttpQueryDataAvailable", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {u"/garbage", 5000, "WinHttpReceiveResponse", ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
        {u"/silent-close", 5000, "WinHttpReceiveResponse", ERROR_WINHTTP_CONNECTION_ERROR},
    };
    for (const FailureCase& c : cases) {
        std::string name(c.target, c.target + std::char_traits<char16_t>::length(c.target));
        SCOPED_TRACE(name);
        GetResult r = Get(server.port(), c.target, c.receiveMs);
        EXPECT_EQ(r.failedCall, c.failedCall);
        EXPECT_EQ(r.error, c.error);
    }
    // The two stall handlers can still be inside Wait(10000) after their clients timed out, so
    // they are released before the fixture destroys the server.
    server.ReleaseStalls();
}

TEST_F(WinHttpLoopback, TruncatedBodyDeliversWhatArrivedThenKeepsFailing) {
    HINTERNET s = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET c = WinHttpConnect(s, u"127.0.0.1", server.port(), 0);
    HINTERNET r = WinHttpOpenRequest(c, nullptr, u"/truncated", nullptr, nullptr, nullptr, 0);
    ASSERT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(r, nullptr));
    std::string body;
    // Smaller than the 100 bytes that arrive, so they take at least two reads and the error must
    // wait until all are handed over.
    char buf[64];
    DWORD got = 0;
    while (WinHttpReadData(r, buf, sizeof(buf), &got) && got > 0) body.append(buf, got);
    EXPECT_EQ(body, Pattern(100));
    // The loop also ends on a successful read of 0 bytes, which is how a complete body ends; the
    // error code tells the two apart.
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CONNECTION_ERROR);
    DWORD available = 0;
    // The failure must persist: a further query may not report 0 bytes available, which a caller
    // would take for a normal end.
    EXPECT_FALSE(WinHttpQueryDataAvailable(r, &available));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_CONNECTION_ERROR);
    WinHttpCloseHandle(r);
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

TEST(WinHttp, RefusedConnectionFailsTheSend) {
    GetResult r = Get(LoopbackHttpServer::RefusedPort(), u"/x");
    // WinHttpConnect only records host and port, so a refused connection first shows when the
    // request is sent.
    EXPECT_EQ(r.failedCall, "WinHttpSendRequest");
    EXPECT_EQ(r.error, ERROR_WINHTTP_CANNOT_CONNECT);
}

TEST_F(WinHttpLoopback, RefusesMisuseOfHandles) {
    EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<HINTERNET>(0x7)));
    EXPECT_EQ(GetLastError(), WINHTTP_SYS_ERROR_INVALID_HANDLE);

    HINTERNET s = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    EXPECT_FALSE(WinHttpSetTimeouts(s, -2, 0, 0, 0));
    EXPECT_EQ(GetLastError(), WINHTTP_SYS_ERROR_INVALID_PARAMETER);
    // A session is passed where a connection is required, so the handle is valid but of the wrong
    // type.
    EXPECT_EQ(WinHttpOpenRequest(s, nullptr, u"/", nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(WinHttpConnect(s, u"", 80, 0), nullptr);

    HINTERNET c = WinHttpConnect(s, u"127.0.0.1", server.port(), 0);
    HINTERNET r = WinHttpOpenRequest(c, nullptr, u"/small", nullptr, nullptr, nullptr, 0);
    DWORD n = 0;
    // Asking for data before the request is sent is an error of state, not of handle type.
    EXPECT_FALSE(WinHttpQueryDataAvailable(r, &n));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    ASSERT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
    ASSERT_TRUE(WinHttpReceiveResponse(r, nullptr));

    DWORD status = 0;
    // Two bytes are too few for a DWORD. The call must fail and write the needed size, 4, back
    // into size.
    DWORD size = 2;
    EXPECT_FALSE(WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &status, &size,
                                     nullptr));
    EXPECT_EQ(GetLastError(), WINHTTP_SYS_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, sizeof(DWORD));
    char16_t text[8] = {};
    // Sizes are in bytes even for text: "200" with its terminator takes 8 of these 16.
    size = sizeof(text);
    ASSERT_TRUE(WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE, nullptr, text, &size, nullptr));
    EXPECT_EQ(std::u16string(text), u"200");

    EXPECT_TRUE(WinHttpCloseHandle(r));
    // A closed handle must be recognised as invalid when it is closed again.
    EXPECT_FALSE(WinHttpCloseHandle(r));
    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

// The length an answer announces, asked for before any of its body is read.
TEST_F(WinHttpLoopback, ReportsTheAnnouncedLengthBeforeTheBody) {
    HINTERNET s = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET c = WinHttpConnect(s, u"127.0.0.1", server.port(), 0);
    auto received = [&](const char16_t* target) {
        HINTERNET r = WinHttpOpenRequest(c, nullptr, target, nullptr, nullptr, nullptr, 0);
        // EXPECT is used because ASSERT expands to a plain return, which does not compile in a
        // lambda that returns a handle.
        EXPECT_TRUE(WinHttpSendRequest(r, nullptr, 0, nullptr, 0, 0, 0));
        EXPECT_TRUE(WinHttpReceiveResponse(r, nullptr));
        return r;
    };
    const DWORD lengthAsNumber = WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER;
    const DWORD lengthAsNumber64 = WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64;

    HINTERNET big = received(u"/announces-5GB");
    uint64_t length = 0;
    DWORD size = sizeof(length);
    ASSERT_TRUE(WinHttpQueryHeaders(big, lengthAsNumber64, nullptr, &length, &size, nullptr));
    EXPECT_EQ(length, 5000000000ull);
    EXPECT_EQ(size, sizeof(uint64_t));
    DWORD narrow = 0;
    size = sizeof(narrow);
    // The 32-bit query must fail rather than wrap, which would give 5000000000 - 4294967296 =
    // 705032704.
    EXPECT_FALSE(WinHttpQueryHeaders(big, lengthAsNumber, nullptr, &narrow, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    char16_t text[16] = {};
    size = sizeof(text);
    ASSERT_TRUE(WinHttpQueryHeaders(big, WINHTTP_QUERY_CONTENT_LENGTH, nullptr, text, &size, nullptr));
    EXPECT_EQ(std::u16string(text), u"5000000000");
    WinHttpCloseHandle(big);

    HINTERNET large = received(u"/large");
    size = sizeof(narrow);
    ASSERT_TRUE(WinHttpQueryHeaders(large, lengthAsNumber, nullptr, &narrow, &size, nullptr));
    EXPECT_EQ(narrow, 100000u);
    WinHttpCloseHandle(large);

    HINTERNET chunked = received(u"/chunked");
    size = sizeof(length);
    // A chunked answer carries no Content-Length, so callers must treat a missing length as a
    // normal case.
    EXPECT_FALSE(WinHttpQueryHeaders(chunked, lengthAsNumber64, nullptr, &length, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WINHTTP_HEADER_NOT_FOUND);
    WinHttpCloseHandle(chunked);

    WinHttpCloseHandle(c);
    WinHttpCloseHandle(s);
}

}  // namespace

TEST_F(WinHttpLoopback, SendsATargetOutsideTheBasicPlaneAndUnpairedSurrogatesAsReplacements) {
    // 0xD83D 0xDE00 is a proper pair, U+1F600, sent as its four UTF-8 bytes. Each unpaired half
    // becomes U+FFFD, %EF%BF%BD: the 0xD800 before 'b', then 0xDC00 and 0xD800, which are in the
    // wrong order to pair. The last one stands right before the terminator, which must not be
    // consumed as its second half.
    const char16_t target[] = {u'/', 0xD83D, 0xDE00, u'a', 0xD800, u'b', 0xDC00, 0xD800, 0};
    Get(server.port(), target);
    ASSERT_EQ(server.RequestCount(), 1);
    EXPECT_EQ(server.Requests()[0].target, "/%F0%9F%98%80a%EF%BF%BDb%EF%BF%BD%EF%BF%BD");
}
