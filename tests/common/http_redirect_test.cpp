// The HTTP client's own redirect rules against loopback servers.
#include "http_test_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kov_test;
using kov::ClientErrorKind;

class HttpRedirectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        first_ = new ServerProcess("http_test_server.py");
        second_ = new ServerProcess("http_test_server.py");
    }
    static void TearDownTestSuite() {
        delete first_;
        delete second_;
    }
    static ServerProcess* first_;
    static ServerProcess* second_;
};
ServerProcess* HttpRedirectTest::first_ = nullptr;
ServerProcess* HttpRedirectTest::second_ = nullptr;

std::string escaped(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 15];
        }
    }
    return out;
}

// The route that answers `code` with Location `to`.
std::string moved(const ServerProcess& server, int code, const std::string& to,
                  const std::string& host = "127.0.0.1") {
    return server.url("/location?code=" + std::to_string(code) + "&to=" + escaped(to), host);
}

TEST_F(HttpRedirectTest, FollowsNineRedirectsAndFailsOnTheTenth) {
    const auto client = make_client();
    auto nine = client.get(first_->url("/chain?n=9")).send();
    ASSERT_TRUE(nine) << kov::debug_form(nine.error());
    EXPECT_EQ(nine->status(), 200);
    EXPECT_EQ(nine->url(), first_->url("/chain?n=0"));

    const auto ten = client.get(first_->url("/chain?n=10")).send();
    ASSERT_FALSE(ten);
    EXPECT_EQ(ten.error(), (kov::ClientError{ClientErrorKind::Redirect, first_->url("/chain?n=1"),
                                             "too many redirects"}));
}

TEST_F(HttpRedirectTest, OnlyTheRedirectStatusesWithAUsableLocationAreFollowed) {
    const auto client = make_client();
    struct Case {
        std::string address;
        int status; // of the final answer
    };
    const std::vector<Case> cases = {
        {moved(*first_, 301, "/echo"), 200},
        {moved(*first_, 302, "/echo"), 200},
        {moved(*first_, 303, "/echo"), 200},
        {moved(*first_, 307, "/echo"), 200},
        {moved(*first_, 308, "/echo"), 200},
        {moved(*first_, 300, "/echo"), 300},
        {moved(*first_, 304, "/echo"), 304},
        {moved(*first_, 305, "/echo"), 305},
        {first_->url("/nolocation"), 302},
        {moved(*first_, 302, "/caf\xC3\xA9"), 302}, // not visible ASCII
        {moved(*first_, 302, "http://[::1"), 302},  // does not resolve
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto response = client.get(c.address).send();
        ASSERT_TRUE(response) << kov::debug_form(response.error());
        EXPECT_EQ(response->status(), c.status);
    }
}

TEST_F(HttpRedirectTest, TargetsOtherThanHttpAndHttpsFail) {
    const auto client = make_client();
    for (const std::string target : {"ftp://127.0.0.1/x", "mailto:someone@example.com"}) {
        SCOPED_TRACE(target);
        const auto response = client.get(moved(*first_, 302, target)).send();
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), (kov::ClientError{ClientErrorKind::Builder, target,
                                                      "URL scheme is not allowed"}));
    }
}

TEST_F(HttpRedirectTest, RefererIsTheAddressLeftWithoutCredentialsExceptFromHttpsToHttp) {
    const auto client = make_client();
    const std::string left = moved(*first_, 302, "/echo");
    const std::string with_user =
        "http://user:secret@" + left.substr(std::string("http://").size());
    auto response = client.get(with_user + "#part").send();
    ASSERT_TRUE(response) << kov::debug_form(response.error());
    const auto echo = response->read_to_end(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(headers_named(*echo, "Referer"), std::vector<std::string>{left});

    test::TempFolder folder;
    ServerProcess secure("http_test_server.py", {"--tls-dir", folder.path().string()});
    ClientSetup setup;
    setup.ca = secure.ca_pem();
    const auto tls_client = make_client(setup);
    const auto down = fetch(tls_client, moved(secure, 302, first_->url("/echo")));
    ASSERT_TRUE(down) << kov::debug_form(down.error());
    EXPECT_TRUE(headers_named(*down, "Referer").empty()) << *down;
    const std::string up_left = moved(*first_, 302, secure.url("/echo"));
    const auto up = fetch(tls_client, up_left);
    ASSERT_TRUE(up) << kov::debug_form(up.error());
    EXPECT_EQ(headers_named(*up, "Referer"), std::vector<std::string>{up_left});
}

TEST_F(HttpRedirectTest, CredentialsStayOnlyWhileHostAndPortStay) {
    const auto client = make_client();
    const std::vector<std::string> sensitive = {"Authorization", "Cookie", "Cookie2",
                                                "Proxy-Authorization", "WWW-Authenticate"};
    struct Case {
        std::string address;
        bool kept;
    };
    const std::vector<Case> cases = {
        {moved(*first_, 302, "/echo"), true},
        {moved(*first_, 307, first_->url("/echo")), true},
        {moved(*first_, 302, second_->url("/echo")), false},             // other port
        {moved(*first_, 302, first_->url("/echo", "localhost")), false}, // other host
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto request = client.get(c.address);
        for (const auto& name : sensitive) {
            request.header(name, "secret");
        }
        request.header("X-Other", "stays");
        auto response = std::move(request).send();
        ASSERT_TRUE(response) << kov::debug_form(response.error());
        const auto echo = response->read_to_end(std::chrono::steady_clock::now() + 5s);
        ASSERT_TRUE(echo);
        for (const auto& name : sensitive) {
            EXPECT_EQ(headers_named(*echo, name).size(), c.kept ? 1u : 0u) << name << "\n" << *echo;
        }
        EXPECT_EQ(headers_named(*echo, "X-Other"), std::vector<std::string>{"stays"});
    }
}

TEST_F(HttpRedirectTest, CredentialsInALocationAreNotSent) {
    const auto client = make_client();
    const std::string target =
        "http://user:secret@127.0.0.1:" + std::to_string(first_->port()) + "/echo";
    auto response = client.get(moved(*first_, 302, target)).send();
    ASSERT_TRUE(response) << kov::debug_form(response.error());
    EXPECT_EQ(response->url(), first_->url("/echo"));
    const auto echo = response->read_to_end(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(echo);
    EXPECT_TRUE(headers_named(*echo, "Authorization").empty()) << *echo;
}

TEST_F(HttpRedirectTest, SeeOtherDropsTheBodyHeadersAndTemporaryKeepsThem) {
    const auto client = make_client();
    for (const int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        auto response =
            std::move(
                client.get(moved(*first_, code, "/echo")).header("Content-Type", "text/plain"))
                .send();
        ASSERT_TRUE(response);
        const auto echo = response->read_to_end(std::chrono::steady_clock::now() + 5s);
        EXPECT_EQ(headers_named(*echo, "Content-Type").size(), code >= 307 ? 1u : 0u) << *echo;
    }
}

} // namespace
