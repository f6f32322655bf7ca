// What goes on the wire for addresses the URL rules rewrite: the request target, Host and
// Authorization as the loopback server receives them, redirects resolved against the address
// left, and the silent pair. Names ending in ".test" resolve to 127.0.0.1 through a getaddrinfo
// of this program's own, which also records the names curl asked for.
#include "http_test_support.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mutex>
#include <netdb.h>
#include <string_view>
#include <vector>

namespace {

std::mutex names_mutex;
std::vector<std::string> names_looked_up;

} // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node != nullptr && std::string_view(node).ends_with(".test")) {
        {
            std::lock_guard lock(names_mutex);
            names_looked_up.emplace_back(node);
        }
        return real("127.0.0.1", service, hints, result);
    }
    return real(node, service, hints, result);
}

namespace {

using namespace kov_test;
using kov::ClientErrorKind;

class HttpAddressTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new ServerProcess("http_test_server.py"); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string port() { return std::to_string(server_->port()); }
    // `text` with every "{P}" replaced by the server's port.
    static std::string with_port(std::string text) {
        for (std::size_t at; (at = text.find("{P}")) != std::string::npos;) {
            text.replace(at, 3, port());
        }
        return text;
    }
    static ServerProcess* server_;
};
ServerProcess* HttpAddressTest::server_ = nullptr;

struct Sent {
    std::string target;
    std::string host;
    std::vector<std::string> authorization;
    std::vector<std::string> referer;
};

// The request line's target and the headers the echo route reports.
Sent sent_of(const std::string& echo) {
    const auto lines = lines_of(echo);
    Sent sent;
    if (!lines.empty()) {
        const auto first = lines[0].find(' ');
        const auto last = lines[0].rfind(' ');
        sent.target = lines[0].substr(first + 1, last - first - 1);
    }
    const auto hosts = headers_named(echo, "Host");
    sent.host = hosts.size() == 1 ? hosts[0] : "(" + std::to_string(hosts.size()) + " Host)";
    sent.authorization = headers_named(echo, "Authorization");
    sent.referer = headers_named(echo, "Referer");
    return sent;
}

TEST_F(HttpAddressTest, RequestTargetHostAndAuthorizationAreTheSerialization) {
    struct Case {
        std::string address;
        std::string target;
        std::string host;
        std::vector<std::string> authorization = {};
    };
    const std::string h = "127.0.0.1:{P}";
    const Case cases[] = {
        // Blanks, and what the path and query sets encode.
        {"  http://127.0.0.1:{P}/echo/ech o?x=a b#frag \n", "/echo/ech%20o?x=a%20b", h},
        {"http://127.0.0.1:{P}/echo/\"<>`{}|^?\"<>'`{}|^\\",
         "/echo/%22%3C%3E%60%7B%7D|^?%22%3C%3E%27`{}|^\\", h},
        // Non-ASCII: UTF-8, upper-case hexadecimal, in path and query alike.
        {"http://127.0.0.1:{P}/echo/\xC3\xA9?q=\xC3\xA9&r=%c3%a9", "/echo/%C3%A9?q=%C3%A9&r=%c3%a9",
         h},
        // Tabs and line breaks inside go; an empty query stays.
        {"http://127.0.0.1:{P}/ec\tho/\na?", "/echo/a?", h},
        // Backslashes are slashes, also between scheme and host.
        {"http:\\\\127.0.0.1:{P}\\echo\\a\\..\\b", "/echo/b", h},
        // Dot segments, percent-encoded ones included.
        {"http://127.0.0.1:{P}/x/%2e%2E/echo/./a/.%2e/b/%2E/", "/echo/b/", h},
        {"http://127.0.0.1:{P}/echo/a/..%2f/%2e.b", "/echo/a/..%2f/%2e.b", h},
        // User information: the last "@" ends it; it goes as Basic credentials, decoded.
        {"http://a@b:c@127.0.0.1:{P}/echo", "/echo", h, {"Basic YUBiOmM="}},
        {"http://us%40er:p%3Ass@127.0.0.1:{P}/echo", "/echo", h, {"Basic dXNAZXI6cDpzcw=="}},
        {"http://:only-password@127.0.0.1:{P}/echo", "/echo", h, {"Basic Om9ubHktcGFzc3dvcmQ="}},
        // IPv4 in its number forms, and a trailing dot.
        {"http://0x7f.1:{P}/echo", "/echo", h},
        {"http://2130706433:{P}/echo", "/echo", h},
        {"http://0177.0.0.1.:{P}/echo", "/echo", h},
        {"http://127.0.0.1:000{P}/echo", "/echo", h},
        // IPv6, compressed on output.
        {"http://[0:0:0:0:0:ffff:127.0.0.1]:{P}/echo", "/echo", "[::ffff:7f00:1]:{P}"},
        // Domains: lower case, UTS #46 mapping, Punycode.
        {"http://LocalHost.TEST:{P}/echo", "/echo", "localhost.test:{P}"},
        {"http://b\xC3\xBC"
         "cher.test:{P}/echo",
         "/echo", "xn--bcher-kva.test:{P}"},
        {"http://FA\xC3\x9F.test:{P}/echo", "/echo", "xn--fa-hia.test:{P}"},
        {"http://\xEF\xBD\x85\xEF\xBD\x98.test:{P}/echo", "/echo", "ex.test:{P}"},
        {"http://a\xE3\x80\x82"
         "b.test:{P}/echo",
         "/echo", "a.b.test:{P}"},
    };
    const auto client = make_client();
    for (const Case& c : cases) {
        const std::string address = with_port(c.address);
        SCOPED_TRACE(testing::PrintToString(address));
        const auto echo = fetch(client, address);
        ASSERT_TRUE(echo) << kov::debug_form(echo.error());
        const Sent sent = sent_of(*echo);
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.host, with_port(c.host));
        EXPECT_EQ(sent.authorization, c.authorization);
    }
    // curl looked up the ASCII names it was given, nothing of its own making.
    std::lock_guard lock(names_mutex);
    for (const auto& name : names_looked_up) {
        EXPECT_TRUE(name == "localhost.test" || name == "xn--bcher-kva.test" ||
                    name == "xn--fa-hia.test" || name == "ex.test" || name == "a.b.test")
            << name;
    }
}

TEST_F(HttpAddressTest, AddressesThatDoNotParseFailAtTheSendWithTheirCause) {
    struct Case {
        std::string address;
        std::string cause;
    };
    const Case cases[] = {
        {"http://256.0.0.1:{P}/echo", "invalid IPv4 address"},
        {"http://a<b.test:{P}/echo", "invalid domain character"},
        {"http://xn--a.test:{P}/echo", "invalid international domain name"},
        {"http://[::1:{P}/echo", "invalid IPv6 address"},
        {"http://127.0.0.1:99999/echo", "invalid port number"},
        {"http://u@:{P}/echo", "empty host"},
        {"/echo", "relative URL without a base"},
    };
    const auto client = make_client();
    {
        std::lock_guard lock(names_mutex);
        names_looked_up.clear();
    }
    for (const Case& c : cases) {
        const std::string address = with_port(c.address);
        SCOPED_TRACE(address);
        auto response = client.get(address).send();
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(),
                  (kov::ClientError{ClientErrorKind::Builder, std::nullopt, c.cause}));
    }
    std::lock_guard lock(names_mutex);
    EXPECT_TRUE(names_looked_up.empty());
}

// The server writes its Location as Latin-1: each of these characters is one byte of it.
std::string as_latin1_characters(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

TEST_F(HttpAddressTest, LocationsResolveAgainstTheAddressLeft) {
    struct Case {
        std::string location; // bytes of the Location header
        std::string target;   // as the next request carries it
    };
    const Case cases[] = {
        // Same scheme without slashes: relative to the address left.
        {"http:/echo/other/", "/echo/other/"},
        {"http:echo-x?y", "/echo-x?y"},
        {"http:\\\\127.0.0.1:{P}\\echo\\bs", "/echo/bs"},
        {"//127.0.0.1:{P}/echo/net", "/echo/net"},
        {"echo/rel/../x", "/echo/x"},
        // UTF-8, and an absolute Location with blanks.
        {"/echo/\xC3\xBC?\xC3\xBC", "/echo/%C3%BC?%C3%BC"},
        {" http://127.0.0.1:{P}/echo/a b ", "/echo/a%20b"},
    };
    const auto client = make_client();
    for (const Case& c : cases) {
        const std::string location = with_port(c.location);
        SCOPED_TRACE(testing::PrintToString(location));
        const std::string start = server_->url("/location?code=302&to=" +
                                               percent_encoded(as_latin1_characters(location)));
        const auto echo = fetch(client, start);
        ASSERT_TRUE(echo) << kov::debug_form(echo.error());
        const Sent sent = sent_of(*echo);
        EXPECT_EQ(sent.target, c.target) << *echo;
        EXPECT_EQ(sent.host, "127.0.0.1:" + port());
        EXPECT_EQ(sent.referer, std::vector<std::string>{start});
    }
}

TEST_F(HttpAddressTest, LocationsOfOtherSchemesFailAndUnreadableOnesEndTheRedirects) {
    const auto client = make_client();
    const auto moved = [&](std::string_view location) {
        return server_->url("/location?code=301&to=" + percent_encoded(as_latin1_characters(
                                                           with_port(std::string(location)))));
    };
    // "https:" with another scheme than the address left: an absolute address, resolved and
    // tried (nothing listens at port 1, so the connection fails at that address).
    {
        auto response = client.get(moved("https:127.0.0.1:1/echo")).send();
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().kind, ClientErrorKind::Request);
        EXPECT_EQ(response.error().url, "https://127.0.0.1:1/echo");
    }
    // "host:port/x" is a URL of the scheme "localhost".
    for (const std::string_view location : {"localhost:{P}/x", "mailto:a@b.test"}) {
        SCOPED_TRACE(location);
        auto response = client.get(moved(location)).send();
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(),
                  (kov::ClientError{ClientErrorKind::Builder, with_port(std::string(location)),
                                    "URL scheme is not allowed"}));
    }
    // No UTF-8, or no URL even of another scheme: the 301 is the final answer.
    for (const std::string_view location :
         {"/echo/\xE9", "http://[::1/echo", "http://a b/", "non-special://[1/", "http://"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(location)));
        auto response = client.get(moved(location)).send();
        ASSERT_TRUE(response) << kov::debug_form(response.error());
        EXPECT_EQ(response->status(), 301);
    }
}

TEST_F(HttpAddressTest, SilentPairIsAppendedToTheParsedQuery) {
    struct Case {
        std::string address;
        std::string target;
    };
    const std::string pair = "is_silent_mode_requested=true";
    const Case cases[] = {
        {"http://127.0.0.1:{P}/echo?a=\xC3\xA9 b#f", "/echo?a=%C3%A9%20b&" + pair},
        {"http://127.0.0.1:{P}/echo#f?x", "/echo?" + pair},
        {"http://127.0.0.1:{P}/echo?#", "/echo?" + pair},
        {"http://127.0.0.1:{P}/echo?'&", "/echo?%27&&" + pair},
    };
    const auto client = make_client();
    for (const Case& c : cases) {
        const std::string address = with_port(c.address);
        SCOPED_TRACE(testing::PrintToString(address));
        auto response =
            std::move(client.get(address).append_query_pair("is_silent_mode_requested", "true"))
                .send();
        ASSERT_TRUE(response) << kov::debug_form(response.error());
        const auto echo = response->read_to_end(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(echo);
        EXPECT_EQ(sent_of(*echo).target, c.target);
    }
}

} // namespace
