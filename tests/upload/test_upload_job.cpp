// What the upload job reads before it connects: the port text of a profile.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "upload/upload_job.h"

namespace varnock {
namespace {

TEST(PortText, ReadAsAWholeNumberOrRefused) {
    const struct {
        const char* text;
        int value;  // when accepted
        bool accepted;
    } cases[] = {
        {"21", 21, true},
        {" 21", 21, true},
        {"+21", 21, true},
        {"-1", -1, true},
        {"2147483647", 2147483647, true},
        {"", 0, false},
        {" ", 0, false},
        {"+", 0, false},
        {"21 ", 0, false},
        {"2147483648", 0, false},
        {"abc", 0, false},
        {"0x15", 0, false},
    };
    for (const auto& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(ParseIntegerText(c.text), c.value) << "'" << c.text << "'";
            continue;
        }
        try {
            ParseIntegerText(c.text);
            ADD_FAILURE() << "'" << c.text << "' accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + c.text + "' is not a valid integer value");
        }
    }
}

}  // namespace
}  // namespace varnock
