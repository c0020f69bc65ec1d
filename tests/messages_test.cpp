// The console texts are CP932 bytes; each is checked here against an
// encoding of its readable wording made by the C library's iconv, so a typo
// in either shows up.

#include "driver/messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

std::string to_cp932(std::string_view utf8)
{
    const iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv has no CP932";
        return {};
    }
    std::string input(utf8);
    std::vector<char> output(input.size() * 2 + 1);
    char* in = input.data();
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();
    const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    EXPECT_NE(result, static_cast<std::size_t>(-1)) << "cannot encode: " << utf8;
    return std::string(output.data(), output.size() - out_left);
}

TEST(Messages, EachTextIsTheCp932EncodingOfItsWording)
{
    for (const auto& text : qormml::messages::all_texts) {
        EXPECT_EQ(to_cp932(text.wording), text.cp932) << text.wording;
    }
}

TEST(Messages, NoTextCarriesALineEnd)
{
    for (const auto& text : qormml::messages::all_texts) {
        EXPECT_EQ(text.cp932.find_first_of("\r\n"), std::string_view::npos) << text.wording;
    }
}

TEST(Messages, BannerCreditStandsAfter33Blanks)
{
    const std::string_view credit = qormml::messages::banner_credit.cp932;
    EXPECT_EQ(credit.find_first_not_of(' '), 33U);
}

TEST(Messages, AbnormalTerminationIs32Bytes)
{
    EXPECT_EQ(qormml::messages::abnormal_termination, "\r\nAbnormal program termination\r\n");
    EXPECT_EQ(qormml::messages::abnormal_termination.size(), 32U);
}

} // namespace
