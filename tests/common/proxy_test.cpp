// The proxy table: the environment first, the user's Internet Settings only when it gives none.
#include "kov/proxy.hpp"

#include <gtest/gtest.h>
#include <map>
#include <ostream>

namespace kov {

void PrintTo(const ProxyTable& table, std::ostream* os) {
    const auto show = [&](const char* name, const std::optional<std::string>& value) {
        *os << name << '=' << (value ? '"' + *value + '"' : std::string("none")) << ' ';
    };
    show("http", table.http);
    show("https", table.https);
    show("no_proxy", table.no_proxy);
}

} // namespace kov

namespace {

using kov::InternetSettings;
using kov::ProxyTable;
using Environment = std::map<std::string, std::string, std::less<>>;

struct Case {
    const char* name;
    Environment environment;
    std::optional<InternetSettings> settings;
    ProxyTable expected;
    bool settings_read = true; // whether the Internet Settings had to be consulted
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::nullopt_t none = std::nullopt;

InternetSettings settings(std::optional<std::uint32_t> enable, std::optional<std::string> server) {
    InternetSettings values;
    values.proxy_enable = enable;
    values.proxy_server = std::move(server);
    return values;
}

InternetSettings enabled(std::string server) {
    return settings(1, std::move(server));
}

ProxyTable table(std::optional<std::string> http, std::optional<std::string> https,
                 std::optional<std::string> no_proxy = none) {
    ProxyTable proxies;
    proxies.http = std::move(http);
    proxies.https = std::move(https);
    proxies.no_proxy = std::move(no_proxy);
    return proxies;
}

// Settings that would give a proxy: their absence from a result shows they were not used.
const InternetSettings elsewhere = enabled("registry.example:8080");

ProxyTable both(const std::string& address) {
    return table(address, address);
}

class ReadProxyTable : public testing::TestWithParam<Case> {};

TEST_P(ReadProxyTable, FollowsTheEnvironmentThenTheInternetSettings) {
    const Case& c = GetParam();
    const kov::EnvironmentLookup environment =
        [&](std::string_view name) -> std::optional<std::string> {
        const auto found = c.environment.find(name);
        if (found == c.environment.end()) {
            return std::nullopt;
        }
        return found->second;
    };
    bool settings_read = false;
    const kov::InternetSettingsLookup settings = [&] {
        settings_read = true;
        return c.settings;
    };

    EXPECT_EQ(kov::read_proxy_table(environment, settings), c.expected);
    EXPECT_EQ(settings_read, c.settings_read);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, ReadProxyTable,
    testing::Values(
        Case{"Nothing", {}, std::nullopt, {}},
        Case{"AllProxyWithoutSchemeServesBothAndSkipsRegistry",
             {{"ALL_PROXY", "proxy.example:3128"}},
             elsewhere,
             both("http://proxy.example:3128"),
             false},
        Case{"LowerCaseAllProxy",
             {{"all_proxy", "10.0.0.1:3128"}},
             elsewhere,
             both("http://10.0.0.1:3128"),
             false},
        Case{"UpperCaseWinsOverLowerCase",
             {{"ALL_PROXY", "upper:1"}, {"all_proxy", "lower:2"}},
             std::nullopt,
             both("http://upper:1"),
             false},
        Case{"UnusableUpperCaseFallsBackToLowerCase",
             {{"ALL_PROXY", "ftp://upper:21"}, {"all_proxy", "lower:2"}},
             std::nullopt,
             both("http://lower:2"),
             false},
        Case{"EmptyUpperCaseFallsBackToLowerCase",
             {{"HTTPS_PROXY", ""}, {"https_proxy", "lower:2"}},
             std::nullopt,
             table(none, "http://lower:2"),
             false},
        Case{"HttpProxyReplacesAllProxyForHttpOnly",
             {{"ALL_PROXY", "all:1"}, {"HTTP_PROXY", "plain:2"}},
             std::nullopt,
             table("http://plain:2", "http://all:1"),
             false},
        Case{"HttpsProxyReplacesAllProxyForHttpsOnly",
             {{"ALL_PROXY", "all:1"}, {"https_proxy", "secure:2"}},
             std::nullopt,
             table("http://all:1", "http://secure:2"),
             false},
        Case{"UnusableHttpProxyKeepsAllProxy",
             {{"ALL_PROXY", "all:1"}, {"HTTP_PROXY", "socks5://s:1080"}, {"http_proxy", "x:99999"}},
             std::nullopt,
             both("http://all:1"),
             false},
        Case{"RequestMethodIgnoresHttpProxyNotHttpsProxy",
             {{"REQUEST_METHOD", "GET"},
              {"HTTP_PROXY", "plain:2"},
              {"http_proxy", "plain:3"},
              {"HTTPS_PROXY", "secure:4"}},
             elsewhere,
             table(none, "http://secure:4"),
             false},
        Case{"RequestMethodKeepsAllProxyForHttp",
             {{"REQUEST_METHOD", ""}, {"ALL_PROXY", "all:1"}, {"HTTP_PROXY", "plain:2"}},
             std::nullopt,
             both("http://all:1"),
             false},
        // Only an ignored variable: the environment gives no proxy, so the registry is read.
        Case{"RequestMethodWithOnlyHttpProxyReadsRegistry",
             {{"REQUEST_METHOD", "POST"}, {"HTTP_PROXY", "plain:2"}},
             elsewhere,
             both("http://registry.example:8080")},
        Case{"OnlyUnusableValuesReadRegistry",
             {{"ALL_PROXY", "http://"}, {"HTTPS_PROXY", "http://:8080"}, {"HTTP_PROXY", "x y:1"}},
             elsewhere,
             both("http://registry.example:8080")}),
    [](const auto& info) { return std::string(info.param.name); });

// What the HTTP library is handed: scheme, credentials with a password, host and port.
INSTANTIATE_TEST_SUITE_P(Addresses, ReadProxyTable,
                         testing::Values(Case{"HttpsProxyKeepsItsSchemeAndPort",
                                              {{"HTTPS_PROXY", "https://secure.example"}},
                                              std::nullopt,
                                              table(none, "https://secure.example:443"),
                                              false},
                                         Case{"HttpSchemeDefaultPort",
                                              {{"HTTP_PROXY", "http://plain.example"}},
                                              std::nullopt,
                                              table("http://plain.example:80", none),
                                              false},
                                         Case{"SchemeIsCaseInsensitive",
                                              {{"HTTP_PROXY", "HTTP://plain.example:81"}},
                                              std::nullopt,
                                              table("http://plain.example:81", none),
                                              false},
                                         Case{"PathAndQueryDropped",
                                              {{"HTTP_PROXY", "http://plain.example:81/a/b?c=d#e"}},
                                              std::nullopt,
                                              table("http://plain.example:81", none),
                                              false},
                                         Case{"CredentialsStayEncoded",
                                              {{"HTTP_PROXY", "user:p%40ss@plain.example:81"}},
                                              std::nullopt,
                                              table("http://user:p%40ss@plain.example:81", none),
                                              false},
                                         Case{"UserWithoutPasswordDropped",
                                              {{"HTTP_PROXY", "http://user@plain.example:81"}},
                                              std::nullopt,
                                              table("http://plain.example:81", none),
                                              false},
                                         Case{"Ipv6Host",
                                              {{"HTTP_PROXY", "[::1]:3128"}},
                                              std::nullopt,
                                              table("http://[::1]:3128", none),
                                              false},
                                         Case{"TrailingBlankRemovedAsFromEveryAddress",
                                              {{"ALL_PROXY", "127.0.0.1:3128 "}},
                                              std::nullopt,
                                              both("http://127.0.0.1:3128"),
                                              false},
                                         Case{"BlanksAndControlsAtBothEndsRemoved",
                                              {{"HTTP_PROXY", " \tHTTP://plain.example:81\n"}},
                                              std::nullopt,
                                              table("http://plain.example:81", none),
                                              false},
                                         Case{"HostByTheAddressRules",
                                              {{"HTTP_PROXY", "http://B\xC3\xBC"
                                                              "cher.Example:1"}},
                                              std::nullopt,
                                              table("http://xn--bcher-kva.example:1", none),
                                              false},
                                         Case{"Ipv6WithZoneUnusable",
                                              {{"HTTP_PROXY", "http://[fe80::1%25eth0]:3128"},
                                               {"http_proxy", "[fe80::1]:3128"}},
                                              std::nullopt,
                                              table("http://[fe80::1]:3128", none),
                                              false},
                                         Case{"HostThatDoesNotParseUnusable",
                                              {{"HTTP_PROXY", "http://256.0.0.1:1"},
                                               {"http_proxy", "lower:2"}},
                                              std::nullopt,
                                              table("http://lower:2", none),
                                              false},
                                         Case{"InvalidUtf8Unusable",
                                              {{"HTTP_PROXY", "http://pl\xff"
                                                              "ain:1"},
                                               {"http_proxy", "lower:2"}},
                                              std::nullopt,
                                              table("http://lower:2", none),
                                              false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InternetSettings, ReadProxyTable,
    testing::Values(
        Case{"NoKey", {}, std::nullopt, {}}, Case{"Disabled", {}, settings(0, "p:80"), {}},
        Case{"EnableNotOne", {}, settings(2, "p:80"), {}},
        Case{"EnableMissing", {}, settings(none, "p:80"), {}},
        Case{"ServerMissing", {}, settings(1, none), {}}, Case{"EmptyServer", {}, enabled(""), {}},
        Case{"HostAndPortServesBoth", {}, enabled("p:80"), both("http://p:80")},
        Case{"HttpSchemeServesHttpOnly", {}, enabled("http://p:80"), table("http://p:80", none)},
        Case{"HttpsSchemeServesHttpsOnly", {}, enabled("https://p"), table(none, "https://p:443")},
        Case{"OtherSchemeServesNothing", {}, enabled("socks://p:1080"), {}},
        Case{"ListGivesEachSchemeItsProxy",
             {},
             enabled("http=a:1;https=b:2"),
             table("http://a:1", "http://b:2")},
        Case{"ListAddressWithScheme",
             {},
             enabled("http=a:1;https=https://b:2"),
             table("http://a:1", "https://b:2")},
        Case{"ListNamesAreCaseInsensitive", {}, enabled("HTTPS=b:2"), table(none, "http://b:2")},
        Case{"ListOtherSchemesIgnored",
             {},
             enabled("ftp=f:21;https=b:2;socks=s:1080"),
             table(none, "http://b:2")},
        Case{"ListLaterEntryReplaces", {}, enabled("http=a:1;http=c:3"), table("http://c:3", none)},
        Case{"ListUnusableAddressSkipped",
             {},
             enabled("http=;https=b:2"),
             table(none, "http://b:2")},
        Case{"ServerWithTrailingBlank", {}, enabled("p:80 "), both("http://p:80")},
        Case{"ListAddressesWithBlanks",
             {},
             enabled("http= a:1 ;https=b:2\t"),
             table("http://a:1", "http://b:2")},
        Case{"ListEntryWithoutEqualsEmptiesAll", {}, enabled("http=a:1;b:2;https=c:3"), {}},
        Case{"ListEntryWithTwoEqualsEmptiesAll", {}, enabled("http=a:1;https=b=2"), {}},
        Case{"ListTrailingSeparatorEmptiesAll", {}, enabled("http=a:1;https=b:2;"), {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    NoProxy, ReadProxyTable,
    testing::Values(Case{"KeptWithEnvironmentProxy",
                         {{"ALL_PROXY", "all:1"}, {"NO_PROXY", "localhost, .example.com"}},
                         std::nullopt,
                         table("http://all:1", "http://all:1", "localhost, .example.com"),
                         false},
                    Case{"KeptWithRegistryProxy",
                         {{"no_proxy", "*"}},
                         enabled("p:80"),
                         table("http://p:80", "http://p:80", "*")},
                    Case{"UpperCaseWins",
                         {{"NO_PROXY", "upper"}, {"no_proxy", "lower"}},
                         std::nullopt,
                         table(none, none, "upper")},
                    // Set, even to nothing, the upper-case name decides.
                    Case{"EmptyUpperCaseMeansNoExceptions",
                         {{"NO_PROXY", ""}, {"no_proxy", "lower"}},
                         std::nullopt,
                         {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyTableForScheme, GivesTheSchemesOwnProxy) {
    // Longer than any short-string buffer, so a view into a copy would show under the sanitizer.
    const ProxyTable proxies = table("http://a-rather-long-proxy-name.example:8080",
                                     "https://another-long-proxy-name.example:8443");
    EXPECT_EQ(proxies.for_scheme("http"), "http://a-rather-long-proxy-name.example:8080");
    EXPECT_EQ(proxies.for_scheme("https"), "https://another-long-proxy-name.example:8443");
    EXPECT_EQ(proxies.for_scheme("ftp"), std::nullopt);
    EXPECT_EQ(table(none, "https://p:443").for_scheme("http"), std::nullopt);
}

} // namespace
