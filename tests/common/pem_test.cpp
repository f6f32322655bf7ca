#include "kov/pem.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Der = std::vector<unsigned char>;

Der bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

struct Accepted {
    const char* name;
    std::string text;
    std::vector<Der> certificates;
};

void PrintTo(const Accepted& c, std::ostream* os) {
    *os << c.name;
}

class PemAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(PemAccepted, YieldsTheCertificatesInOrder) {
    const auto result = kov::read_pem_certificates(GetParam().text);
    ASSERT_TRUE(result) << GetParam().text;
    EXPECT_EQ(*result, GetParam().certificates);
}

// "YWJj" is "abc", "ZGVm" is "def", "Zm8=" is "fo", "Zg==" is "f".
INSTANTIATE_TEST_SUITE_P(
    Texts, PemAccepted,
    testing::Values(
        Accepted{"Empty", "", {}}, Accepted{"ProseOnly", "just some words\nand more\n", {}},
        Accepted{"One",
                 "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n",
                 {bytes("abc")}},
        Accepted{"NoFinalLineEnd",
                 "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----",
                 {bytes("abc")}},
        Accepted{"TwoInOrderWithProseAround",
                 "intro\n-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\nbetween\n"
                 "-----BEGIN CERTIFICATE-----\nZGVm\n-----END CERTIFICATE-----\noutro",
                 {bytes("abc"), bytes("def")}},
        Accepted{"CrLfLineEnds",
                 "-----BEGIN CERTIFICATE-----\r\nYW\r\nJj\r\n-----END CERTIFICATE-----\r\n",
                 {bytes("abc")}},
        Accepted{"CrOnlyLineEnds",
                 "-----BEGIN CERTIFICATE-----\rYWJj\r-----END CERTIFICATE-----\r",
                 {bytes("abc")}},
        Accepted{"AllBase64Blanks",
                 "-----BEGIN CERTIFICATE-----\n Y\tW\vJ\fj \nZGVm\n-----END CERTIFICATE-----\n",
                 {bytes("abcdef")}},
        Accepted{"Padding",
                 "-----BEGIN CERTIFICATE-----\nZm8=\n-----END CERTIFICATE-----\n"
                 "-----BEGIN CERTIFICATE-----\nZg==\n-----END CERTIFICATE-----\n",
                 {bytes("fo"), bytes("f")}},
        Accepted{
            "EmptySection", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", {Der{}}},
        Accepted{"BlanksAndCrAfterBeginDashes",
                 "-----BEGIN CERTIFICATE-----  \r\nYWJj\n-----END CERTIFICATE-----\n",
                 {bytes("abc")}},
        Accepted{"EndLineWithTrailingText",
                 "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE----- trailing\n",
                 {bytes("abc")}},
        Accepted{"OtherLabelsDroppedUndecoded",
                 "-----BEGIN PRIVATE KEY-----\nnot base64 at all!\n-----END PRIVATE KEY-----\n"
                 "-----BEGIN X509 CRL-----\n???\n-----END X509 CRL-----\n"
                 "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n"
                 "-----BEGIN SOMETHING ELSE-----\n!!\n-----END SOMETHING ELSE-----\n",
                 {bytes("abc")}},
        // The dashes are counted backwards over blanks; the label ends at the first one counted.
        Accepted{"DashesSplitByBlanks",
                 "-----BEGIN CERTIFICATE-- - --  \r\nYWJj\n-----END CERTIFICATE-----\n",
                 {bytes("abc")}},
        Accepted{"BlankBeforeDashesBelongsToTheLabel",
                 "-----BEGIN CERTIFICATE -----\nYWJj\n-----END CERTIFICATE -----\n"
                 "-----BEGIN CERTIFICATE-----\nZGVm\n-----END CERTIFICATE-----\n",
                 {bytes("def")}},
        Accepted{"EmptyLabel", "-----BEGIN -----\n!!\n-----END -----\n", {}},
        Accepted{"EndOfOtherLabelIsContent",
                 "-----BEGIN KEY-----\n-----END CERTIFICATE-----\n-----END KEY-----\n",
                 {}},
        Accepted{"NewBeginKeepsCollectedLines",
                 "-----BEGIN PRIVATE KEY-----\nYW\n-----BEGIN CERTIFICATE-----\nJj\n"
                 "-----END CERTIFICATE-----\n",
                 {bytes("abc")}},
        Accepted{"NewBeginReplacesLabel",
                 "-----BEGIN CERTIFICATE-----\n!!\n-----BEGIN PRIVATE KEY-----\n"
                 "-----END PRIVATE KEY-----\n",
                 {}},
        Accepted{"LinesOutsideSectionsMayLookLikeEnds", "-----END CERTIFICATE-----\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::string text;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class PemRefused : public testing::TestWithParam<Refused> {};

TEST_P(PemRefused, IsOneEncodingFailure) {
    const auto result = kov::read_pem_certificates(GetParam().text);
    ASSERT_FALSE(result) << GetParam().text;
    EXPECT_EQ(result.error().message, "invalid certificate encoding");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PemRefused,
    testing::Values(
        Refused{"FourDashes", "-----BEGIN CERTIFICATE----\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"SixDashes", "-----BEGIN CERTIFICATE------\nYWJj\n-----END CERTIFICATE-----\n"},
        // Only blanks and line ends are passed over after the dashes, not tabs.
        Refused{"TabAfterBeginDashes",
                "-----BEGIN CERTIFICATE----- \t\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"DashesSplitByBlanksSixInAll",
                "-----BEGIN CERTIFICATE- -----\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"TextAfterBeginDashes",
                "-----BEGIN CERTIFICATE----- x\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"EndWithoutTheLabelsBlank",
                "-----BEGIN CERTIFICATE -----\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"NoDashes", "-----BEGIN CERTIFICATE\nYWJj\n-----END CERTIFICATE-----\n"},
        Refused{"BadBeginOfOtherLabel", "-----BEGIN KEY----\n-----END KEY-----\n"},
        Refused{"BadBeginInsideSection",
                "-----BEGIN CERTIFICATE-----\n-----BEGIN X---\n-----END CERTIFICATE-----\n"},
        Refused{"NoEndLine", "-----BEGIN CERTIFICATE-----\nYWJj\n"},
        Refused{"OtherLabelWithoutEnd", "-----BEGIN PRIVATE KEY-----\nYWJj\n"},
        Refused{"EndOfOtherLabel",
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----END PRIVATE KEY-----\n"},
        Refused{"EndWithFourDashes",
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE----\n"},
        Refused{"CharacterOutsideAlphabet",
                "-----BEGIN CERTIFICATE-----\nYW*j\n-----END CERTIFICATE-----\n"},
        Refused{"UrlSafeAlphabet",
                "-----BEGIN CERTIFICATE-----\n-_-_\n-----END CERTIFICATE-----\n"},
        Refused{"MissingPadding", "-----BEGIN CERTIFICATE-----\nZm8\n-----END CERTIFICATE-----\n"},
        Refused{"PaddingInTheMiddle",
                "-----BEGIN CERTIFICATE-----\nZg==YWJj\n-----END CERTIFICATE-----\n"},
        Refused{"ThreePads", "-----BEGIN CERTIFICATE-----\nZ===\n-----END CERTIFICATE-----\n"},
        Refused{"NonZeroLeftoverBits",
                "-----BEGIN CERTIFICATE-----\nZh==\n-----END CERTIFICATE-----\n"},
        Refused{"GoodFirstThenBad",
                "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n"
                "-----BEGIN CERTIFICATE-----\nYW\n-----END CERTIFICATE-----\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
