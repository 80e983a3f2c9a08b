#include "support/raw_server.h"

#include <Oak/Net/HttpClient.h>
#include <Oak/Net/HttpClientOptions.h>
#include <qlog/qlog.h>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Oak::Net::CHttpClientRequest;
using Oak::Net::CHttpClientResponse;
using Oak::Net::HttpClient;
using Oak::Net::HttpClientOptions;
using Oak::Net::SetHttpClientOptions;
using Oak::Net::URL;
using TestSupport::RawServer;

bool localhostIsElsewhere = false;
std::atomic<int> signalsSet{0};

#ifdef _WIN32
constexpr bool onWindows = true;
void SetEnvironment(const char* /*name*/, const std::string& /*value*/) {}  // counts for nothing
#else
constexpr bool onWindows = false;

template <typename Function>
Function* TheCLibrarys(Function* /*ours*/, const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

void SetEnvironment(const char* name, const std::string& value) {
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

}  // namespace

// In place of the C library's, for the HTTP library below.

extern "C" int sigaction(int number, const struct sigaction* action, struct sigaction* before) {
    if (action != nullptr) ++signalsSet;
    return TheCLibrarys(&sigaction, "sigaction")(number, action, before);
}

/// The HTTP library makes addresses of the name localhost from the usual texts.
extern "C" int inet_pton(int family, const char* text, void* address) {
    if (!localhostIsElsewhere) return TheCLibrarys(&inet_pton, "inet_pton")(family, text, address);
    if (family != AF_INET) return 0;
    std::memset(address, 0,
                sizeof(in_addr));  // 0.0.0.0 leads here, too, and is no loopback address
    return 1;
}

namespace {
#endif

/// What the library below adds by itself.
const std::string ownField = onWindows ? "Connection: Keep-Alive\r\n" : "Accept: */*\r\n";

const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct Outcome {
    bool sent = false;
    CHttpClientResponse response;
    HttpClient::Error error{};

    std::string Body() const {
        std::string body;
        response.GetResponseData(&body);
        return body;
    }
};

Outcome Send(const CHttpClientRequest& request) {
    Outcome outcome;
    outcome.response.Deliver(-1, "untouched");
    outcome.sent = HttpClient::Send(request, &outcome.response, &outcome.error);
    return outcome;
}

Outcome Post(const std::string& url) {
    return Send(CHttpClientRequest("POST", URL(url)));
}

CHttpClientRequest Request(const std::string& method, const std::string& url,
                           const std::string& name, const std::string& value,
                           const std::string& type = {}, const std::string& body = {}) {
    CHttpClientRequest request(method, URL(url));
    request.AddHeaderField(name, value);
    request.SetContentType(type);
    request.SetData(body);
    return request;
}

/// The lines of a text without blanks at their ends, in an order that doesn't tell theirs.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line.substr(0, line.find_last_not_of(" \t\r") + 1));
    std::sort(lines.begin(), lines.end());
    return lines;
}

class HttpClientTest : public testing::Test {
 protected:
    HttpClientTest() {
        SetHttpClientOptions({});
        qlog_set_handler(&Keep, this, 1);
    }
    ~HttpClientTest() override { qlog_set_handler(nullptr, nullptr, 4); }

    /// Nothing arrived, and one record says why. Every failing request carries the word "secret"
    /// where no record may show it.
    void ExpectFailure(const Outcome& outcome, const std::string& reason) {
        EXPECT_FALSE(outcome.sent);
        EXPECT_EQ(outcome.response.GetStatusCode(), -1);
        EXPECT_EQ(outcome.Body(), "untouched");
        EXPECT_NE(outcome.error.code, 0);
        EXPECT_EQ(std::string(outcome.error.text).rfind(reason + ":", 0), 0U) << outcome.error.text;
        EXPECT_EQ(std::strstr(outcome.error.text, "no memory"), nullptr) << outcome.error.text;
        EXPECT_EQ(records_.size(), 1U);
        for (const auto& record : records_) {
            EXPECT_EQ(record.rfind("4 Oak HTTP exchange failed, " + reason + ":", 0), 0U) << record;
            EXPECT_EQ(record.find("secret"), std::string::npos) << record;
        }
        records_.clear();
    }

    void ExpectSentButOnWindows(const Outcome& outcome, const std::string& reason) {
        if (onWindows)
            ExpectFailure(outcome, reason);
        else
            EXPECT_TRUE(outcome.sent) << outcome.error.text;
    }

 private:
    static void Keep(int level, const char* tag, const char* message, void* test) {
        static_cast<HttpClientTest*>(test)->records_.push_back(std::to_string(level) + " " + tag +
                                                               " " + message);
    }

    std::vector<std::string> records_;
};

TEST_F(HttpClientTest, PutsOnTheWireExactlyWhatWasAsked) {
    const std::string bytes("\0\xff\r\n\r\n{}", 8);
    const std::string big(3'000'000, '\0');
    const std::string longText(500'000, 'x');
    const struct {
        std::string method, target, name, value, type, body, expectedField;
    } cases[] = {
        {"POST", "/q?a=%2F&b=/../", "Authorization", "Bearer t", "a/b", "{}",
         "Authorization: Bearer t\r\nContent-Type: a/b\r\n"},
        {"POST", "/", "content-type", "a/b", "c/d", "{}", "content-type: a/b\r\n"},
        {"PUT", "/a/../%2e/b?sig=A%2Bb&x=", "X-Empty", "", "", bytes, "X-Empty:\r\n"},
        {"PUT", "/big", "X-Blank", " \t", "", big, "X-Blank:\r\n"},
        {"POST", "/" + longText, "X-Long", longText, "", "", "X-Long: " + longText + "\r\n"},
    };
    RawServer server(RawServer::Always(ok));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + ' ' + c.name);
        const Outcome outcome =
            Send(Request(c.method, server.Url(c.target), c.name, c.value, c.type, c.body));
        EXPECT_EQ(outcome.response.GetStatusCode(), 200) << outcome.error.text;
        EXPECT_EQ(outcome.Body(), "ok");
        const std::string request = server.Requests().back();
        const std::string first = c.method + ' ' + c.target + " HTTP/1.1\r\n";
        const std::string fields = "Host: " + server.Authority() + "\r\n" + ownField +
                                   c.expectedField +
                                   "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
        const auto fieldsEnd = request.find("\r\n\r\n") + 2;
        EXPECT_TRUE(request.rfind(first, 0) == 0) << request.substr(0, 200);
        EXPECT_EQ(LinesOf(request.substr(first.size(), fieldsEnd - first.size())), LinesOf(fields));
        EXPECT_TRUE(request.compare(fieldsEnd + 2, std::string::npos, c.body) == 0);
    }
}

TEST_F(HttpClientTest, RefusesWhatWouldBreakTheMessage) {
    RawServer server(RawServer::Always(ok));
    const auto expectRefused = [&](const std::string& method, const std::string& name,
                                   const std::string& value, const std::string& type) {
        SCOPED_TRACE(testing::PrintToString(method + '|' + name + '|' + value + '|' + type));
        ExpectFailure(Send(Request(method, server.Url(), name, value, type)), "refused header");
    };
    for (const auto& text : {"secret\rX: 1"s, "secret\nX: 1"s, "secret\0"s}) {
        expectRefused(text, "X", "", "");
        expectRefused("POST", text, "", "");
        expectRefused("POST", "X", text, "");
        expectRefused("POST", "X", "", text);
    }
    for (const char* name :
         {"", "a b", "a:", "a;", "\xc3\xa4", "content-length", "Transfer-Encoding"})
        expectRefused("POST", name, "secret", "");
    EXPECT_EQ(server.Connections(), 0U);
    ExpectSentButOnWindows(Send(Request("POST", server.Url(), "X", "secret \xff")),
                           "refused header");
}

TEST_F(HttpClientTest, RefusesUrls) {
    RawServer server(RawServer::Always(ok));
    const std::string port = server.Authority().substr(9) + "/";
    std::istringstream words(  // with the server's port behind, which a freer reading would reach
        "http:127.0.0.1 http:///127.0.0.1 //127.0.0.1 127.0.0.1 http://127.1 http://0x7f.0.0.1 "
        "http://0177.0.0.1 http://2130706433 http://0 http://[::] http://%6cocalhost http://[::1 "
        "http://127.0.0.1%00 http://[::ffff:127.0.0.1] http://[::1%25lo] http://localhost. "
        "http://xlocalhost http://evil.example\\@127.0.0.1 ftp://127.0.0.1 gopher://127.0.0.1 "
        "ws://127.0.0.1 http://gateway.example/?secret http://127.0.0.1:80@evil.example/?secret "
        "http://evil.example#@127.0.0.1 http://127.0.0.1.evil.example http:// http:///secret "
        "file:///etc/secret secret http://127.0.0.1:9 http://192.0.2.1");
    std::vector<std::string> urls = {"", "http://127.0.0.1 " + port, server.Url("/\r\nX: secret"),
                                     server.Url("/a secret"), server.Url("/\0secret\x7f"s)};
    for (std::string word; words >> word;)
        urls.push_back(word + port);
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        ExpectFailure(Post(url), "refused URL");
    }
    EXPECT_EQ(server.Connections(), 0U);
    EXPECT_TRUE(Post("http://LocalHost" + port).sent);
    ExpectSentButOnWindows(Post("http://user:secret@127.0.0.1" + port), "refused URL");
    ExpectSentButOnWindows(Post(server.Url("/\xc3\xa4?secret")), "refused URL");
    for (const char* host : {"[::1]", "[0:0:0:0:0:0:0:1]", "127.9.8.7"})  // nobody listens there
        ExpectFailure(Post("http://"s + host + ":1/"), "could not connect");
}

/// What an exchange comes to below HTTP. What calls make of each reason: see the fault matrix.
TEST_F(HttpClientTest, FailsWithAReasonAndLeavesTheResponseAlone) {
    RawServer elsewhere(RawServer::Always(ok));
    const std::string head = "HTTP/1.1 200 OK\r\n";
    const std::string chunked = head + "Transfer-Encoding: chunked\r\n";
    const std::string tooMuch(1001, 'x');
    const auto repeated = [](const std::string& lines) {
        std::string all;
        while (all.size() < 300'000)
            all += lines;
        return all;
    };
    struct Case {
        std::string answer, reason;
        std::int32_t status = 0;
        std::string body = {}, method = "POST";
    };
    std::vector<Case> cases = {
        {head + "Content-Length: 9\r\n\r\n1", "cut off"},
        {head + "Content-Length: 1001\r\n\r\n" + tooMuch, "limit"},
        {head + "Content-Length: 99999999999999999999\r\n\r\n", "limit"},
        {head + "\r\n" + tooMuch, "limit"},
        {chunked + "\r\n3e9\r\n" + tooMuch + "\r\n0\r\n\r\n", "limit"},
        {head + repeated("X: 1234567890\r\n") + "Content-Length: 2\r\n\r\nok", "limit"},
        {head + "Content-Length: -5\r\n\r\n12345", "other"},
        {"SSH-2.0-x\r\n\r\n", "other"},
        // A step never takes long: the whole of the time counts, not that since the last byte.
        {"HTTP/1.1 200 O", "time-out"},
        {head + "Content-Length: 999\r\n\r\n", "time-out"},
        {chunked + "Content-Length: 2\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "", 200, "abc"},
        {head + "Content-Length: 9\r\n\r\n", "", 200, "", "HEAD"},
        {"HTTP/1.1 307 Away\r\nLocation: " + elsewhere.Url() + "\r\nContent-Length: 2\r\n\r\nok",
         "", 307, "ok"},
    };
    if (!onWindows)  // there the library forgets them
        cases.push_back({repeated("HTTP/1.1 102 Wait\r\n\r\n") + ok, "limit"});
    std::string url;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 100));
        HttpClientOptions options;
        options.maxResponseBytes = 1000;
        if (c.reason == "time-out") options.totalTimeoutMs = 300;
        SetHttpClientOptions(options);
        RawServer server([&c](RawServer::Peer& peer) {
            peer.ReadRequest();
            bool heard = peer.Write(c.answer);
            while (c.reason == "time-out" && heard) {
                std::this_thread::sleep_for(20ms);
                heard = peer.Write("x");
            }
        });
        url = server.Url("/path?secret");
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = Send(Request(c.method, url, "Authorization", "Bearer secret"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        if (c.status == 0) {
            ExpectFailure(outcome, c.reason);
        } else {
            EXPECT_EQ(outcome.response.GetStatusCode(), c.status) << outcome.error.text;
            EXPECT_EQ(outcome.Body(), c.body);
        }
    }
    EXPECT_EQ(elsewhere.Connections(), 0U);
    ExpectFailure(Post(url), "could not connect");
    // TLS is part of connecting.
    HttpClientOptions options;
    options.connectTimeoutMs = 300;
    SetHttpClientOptions(options);
    RawServer silent([](RawServer::Peer& peer) { peer.ReadRequest(); });
    ExpectFailure(Post("https://" + silent.Authority()), "time-out");
}

TEST_F(HttpClientTest, TheNameLocalhostAloneOpensNoSocketElsewhere) {
    if (onWindows) GTEST_SKIP() << "there is no telling the system where localhost is";
    RawServer server(RawServer::Always(ok));
    const std::string url = "http://localhost" + server.Url().substr(16);
    localhostIsElsewhere = true;
    ExpectFailure(Post(url), "could not connect");
    EXPECT_EQ(server.Connections(), 0U);
    HttpClientOptions options;
    options.allowPlainHttp = true;
    SetHttpClientOptions(options);
    EXPECT_TRUE(Post(url).sent) << "it is there";
    localhostIsElsewhere = false;
}

TEST_F(HttpClientTest, KeepsConnectionsAndAsksAgainWhenAKeptOneDies) {
    // Wine takes an end without an answer for a wrong answer: there the connection just lives on.
    constexpr int answers = onWindows ? 100 : 1;
    RawServer server([](RawServer::Peer& peer) {
        for (int i = 0; i < answers; ++i) {
            if (peer.ReadRequest().empty()) return;
            peer.Write(ok);
        }
        peer.ReadRequest();
    });
    const int before = signalsSet;
    for (const std::size_t length : {0U, 1U, 2U, 16U, 17U, 18U, 1000U}) {
        const std::string body(length, 'x');
        CHttpClientRequest request("POST", URL(server.Url()));
        request.SetSecretData(std::string(body));
        const Outcome outcome = Send(request);
        EXPECT_TRUE(outcome.sent) << length << ' ' << outcome.error.text;
        const std::string sent = server.Requests().back();
        EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), body) << length;
    }
    EXPECT_EQ(signalsSet, before) << "signals are the host's";
    EXPECT_EQ(server.Connections(), onWindows ? 1U : 7U);
    EXPECT_EQ(server.Requests().size(), onWindows ? 7U : 13U);  // with six that were repeated
}

TEST_F(HttpClientTest, UsesTheProxyExceptForLoopback) {
    RawServer proxy(RawServer::Always(ok));
    RawServer server(RawServer::Always(ok));
    SetEnvironment("no_proxy", "*");  // doesn't weaken a proxy that was named
    // Without a name it is the system's own, where that can be set for one process.
    const std::string systems = onWindows ? proxy.Url() : "";
    for (const std::string& text : {proxy.Url(), systems, "direct"s}) {
        HttpClientOptions options;
        options.proxy = text;
        options.allowPlainHttp = true;
        SetHttpClientOptions(options);
        EXPECT_EQ(Post("http://gateway.invalid/a").sent, text != "direct") << text;
        EXPECT_TRUE(Post(server.Url()).sent) << text;
        SetEnvironment("no_proxy", "");
        SetEnvironment("http_proxy", proxy.Url());
    }
    SetEnvironment("http_proxy", "");
    EXPECT_EQ(server.Requests().size(), 3U);
    ASSERT_EQ(proxy.Requests().size(), 2U);
    const std::string port = proxy.Requests()[0].find(":80/a ") < 40 ? ":80" : "";  // or unsaid
    EXPECT_EQ(
        proxy.Requests()[0].rfind("POST http://gateway.invalid" + port + "/a HTTP/1.1\r\n", 0), 0U);
}

/// On one handle after each other, in every order of two, each request looks as it does on a handle
/// of its own.
TEST_F(HttpClientTest, LeavesNothingOfAnExchangeToTheNext) {
    RawServer server([](RawServer::Peer& peer) {
        for (std::string request; !(request = peer.ReadRequest()).empty();)
            peer.Write(request.rfind("HEAD", 0) == 0 ? ok.substr(0, ok.size() - 2) : ok);
    });
    HttpClientOptions options;
    options.proxy = server.Url();
    options.allowPlainHttp = true;
    const std::string here = server.Url("/a");
    std::vector<CHttpClientRequest> requests = {
        Request("POST", here, "X-One", "1", "a/b", "body"),
        Request("POST", here, "X-Two", "2"),
        Request("HEAD", here, "X-Three", "3"),
        Request("PUT", here, "X-Four", "4", "", "longer body"),
        Request("POST", here + "?q", "X-Five", "5", "c/d", "query"),
        Request("POST", "http://gateway.invalid/a", "X-Six", "6", "", "through the proxy"),
        Request("POST", here, "X-Seven", "7"),
    };
    requests.back().SetSecretData("a secret of more than one piece of sixteen");
    const auto send = [&server](const CHttpClientRequest& request) {
        const Outcome outcome = Send(request);
        return outcome.Body() + '|' + outcome.error.text + '|' + server.Requests().back();
    };
    std::vector<std::string> alone;
    for (const auto& request : requests) {
        SetHttpClientOptions(options);  // no handle of before is used again
        alone.push_back(send(request));
    }
    SetHttpClientOptions(options);
    const auto connections = server.Connections();
    for (std::size_t first = 0; first < requests.size(); ++first) {
        for (std::size_t second = 0; second < requests.size(); ++second) {
            SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
            EXPECT_EQ(send(requests[first]), alone[first]);
            EXPECT_EQ(send(requests[second]), alone[second]);
        }
    }
    // They did share a handle: it has one to the server, and one to it as the proxy.
    if (!onWindows) {
        EXPECT_EQ(server.Connections(), connections + 2);
    }
}

}  // namespace
