// What the upload job reads before it connects: the port text of a profile, and its further
// keys, whose unknown values stop the job before any connection.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "upload/job/upload_job.h"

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

TEST(FurtherKeys, UnknownValueStopsTheJobNamingProfileAndKey) {
    test::TempDir dir;
    const std::string store = dir / "ftpsettings.ini";
    const struct {
        std::string line;
        std::string error;
    } cases[] = {
        {"Transfer Mode=Passiv", "'Passiv' is not a valid Transfer Mode in profile P"},
        {"Security=SSL", "'SSL' is not a valid Security in profile P"},
        {"Certificate=AB:CD", "'AB:CD' is not a valid Certificate in profile P"},
    };
    for (const auto& c : cases) {
        // Port 1 of 127.0.0.1: a connection attempt would be refused, not stopped.
        test::WriteFile(store,
                        "[P]\nProfile Name=P\nServer=127.0.0.1\nPort=1\nUsername=u\n"
                        "Password=\n" +
                            c.line + "\n");
        int connected = 0;
        FtpClient client;
        client.SetEvents({[&connected] { ++connected; }, nullptr});
        const UploadResult result = UploadFiles(client, store, "P", "", {});
        EXPECT_EQ(result.outcome, UploadOutcome::kStopped) << c.line;
        ASSERT_TRUE(result.report.has_value());
        EXPECT_EQ(result.report->text, c.error);
        EXPECT_EQ(connected, 0);
    }
}

}  // namespace
}  // namespace varnock
