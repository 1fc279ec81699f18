/*
 * Tests KAVOServiceCfgValidate, which parses a config file and checks it against a table of key
 * rules, returning 0 or -1. A table of ValidateCase values covers the kinds of rule: required
 * keys, string, object and array types, non-empty arrays, and files that do not parse. Each
 * failure checks the error code, the source file recorded with the error, and the log lines. A
 * broken rule logs one reason line followed by a "CheckFromat failed" line with the path; a parse
 * failure logs only its single line. Further tests cover a file of several megabytes and errors in
 * reaching the file.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "kavo/service.h"
#include "service_test_env.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "vlibc/error.h"

namespace {

using servicetest::HasLine;
using servicetest::TakeLogLines;

// Builds a valid config with "deep" holding depth nested arrays, e.g. depth 2 gives "deep": [[]].
std::string Nested(int depth)
{
    std::string text = R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "deep": )";
    text += std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "}";
    return text;
}

// One validation case: the file content, the expected return value, and the expected reason text.
struct ValidateCase {
    const char *name;
    std::string json;
    int result;
    const char *line;  // the line naming the reason, null when none
};

void PrintTo(const ValidateCase &c, std::ostream *os) { *os << c.name; }


class ValidateTest : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(ValidateTest, ResultAndReason)
{
    const ValidateCase &c = GetParam();
    TempDir dir;
    const std::string path = dir.write("svc.cfg", c.json);
    // Drains log lines from earlier tests so that only this call's lines are counted.
    TakeLogLines();

    EXPECT_EQ(KAVOServiceCfgValidate(path.c_str()), c.result);
    const auto lines = TakeLogLines();
    if (c.result == 0) {
        // The message with lines.front() is only built when the check fails, which means lines is
        // not empty then.
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
    EXPECT_STREQ(VLIBCErrorGetFile(), "service/servicecfg_validate.cpp");
    ASSERT_NE(c.line, nullptr);
    ASSERT_FALSE(lines.empty());
    // "unit.cpp:LINE reason", exactly one reason per failure.
    EXPECT_TRUE(lines[0].starts_with("servicecfg_validate.cpp:")) << lines[0];
    // The reason follows the "servicecfg_validate.cpp:LINE" prefix after a single space.
    EXPECT_NE(lines[0].find(std::string(" ") + c.line), std::string::npos) << lines[0];
    // Parse failures log a single line. Broken rules add a second line naming the path.
    if (std::string(c.line).find("is not a json format file") == std::string::npos) {
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[1].find("[" + path + "] CheckFromat failed"), std::string::npos) << lines[1];
    } else {
        EXPECT_EQ(lines.size(), 1u);
    }
}

// "TopLevelArray" parses but has no keys, so it fails on the first required key.
// "ModeratelyNested" shows that 20 levels of nesting still pass.
INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateTest,
    ::testing::Values(
        ValidateCase{"Minimal", R"({"auto_start": "no", "init_job_map": {"upstart": ["j"]}})", 0, nullptr},
        ValidateCase{"AllOptionalKeysWellTyped", R"({
            "service_name": "s", "ip_sensitive": "yes", "mtu_sensitive": "no", "link_sensitive": "no",
            "hostname_sensitive": "no", "user_controllable": "yes", "support_one_click_enable": "no",
            "auto_start": "yes", "required_resource": {"volume": ["v"], "share": ["s"], "custom": ["c"]},
            "init_job_map": {"upstart": ["j"], "sysv": ["k"]}, "required_kavoservice": ["a"],
            "conflict_kavoservice": ["b"], "firewall_section_map": ["f"], "status_hook": "h",
            "start_hook": "h", "stop_hook": "h", "restart_hook": "h", "reload_hook": "h",
            "display_name": "d", "skip_bootup_check": "no", "request_service": ["r"],
            "set_start_on_bootup": "yes", "set_stop_on_bootup": "yes"})",
                     0, nullptr},
        // Array elements are not checked: numbers and objects pass.
        ValidateCase{"NonStringArrayElementsPass",
                     R"({"auto_start": "no", "init_job_map": {"upstart": [1, {}, null]}})", 0, nullptr},
        ValidateCase{"AutoStartBoolean", R"({"auto_start": true, "init_job_map": {"upstart": ["j"]}})", -1,
                     "[auto_start] json type is not correct"},
        ValidateCase{"AutoStartNull", R"({"auto_start": null, "init_job_map": {"upstart": ["j"]}})", -1,
                     "[auto_start] json type is not correct"},
        ValidateCase{"AutoStartMissing", R"({"init_job_map": {"upstart": ["j"]}})", -1,
                     "required key [auto_start] not exist"},
        ValidateCase{"InitJobMapMissing", R"({"auto_start": "yes"})", -1, "required key [init_job_map] not exist"},
        ValidateCase{"InitJobMapArray", R"({"auto_start": "yes", "init_job_map": ["j"]})", -1,
                     "[init_job_map] json type is not correct"},
        ValidateCase{"UpstartMissing", R"({"auto_start": "yes", "init_job_map": {"sysv": ["j"]}})", -1,
                     "required key [upstart] not exist"},
        ValidateCase{"UpstartEmpty", R"({"auto_start": "yes", "init_job_map": {"upstart": []}})", -1,
                     "[upstart] json array is empty"},
        ValidateCase{"SysvString", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"], "sysv": "k"}})", -1,
                     "[sysv] json type is not correct"},
        ValidateCase{"ServiceNameNumber",
                     R"({"service_name": 7, "auto_start": "yes", "init_job_map": {"upstart": ["j"]}})", -1,
                     "[service_name] json type is not correct"},
        ValidateCase{"RequiredResourceString",
                     R"({"auto_start": "yes", "required_resource": "v", "init_job_map": {"upstart": ["j"]}})", -1,
                     "[required_resource] is not a json type object"},
        ValidateCase{
            "VolumeEmpty",
            R"({"auto_start": "yes", "required_resource": {"volume": []}, "init_job_map": {"upstart": ["j"]}})", -1,
            "[volume] json array is empty"},
        ValidateCase{"RequestServiceEmpty",
                     R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "request_service": []})", -1,
                     "[request_service] json array is empty"},
        ValidateCase{"SetStopOnBootupBoolean",
                     R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "set_stop_on_bootup": false})", -1,
                     "[set_stop_on_bootup] json type is not correct"},
        // Rules are tested in table order: "auto_start" comes before "upstart".
        ValidateCase{"FirstFailingRuleReported", R"({"auto_start": 1, "init_job_map": {"upstart": []}})", -1,
                     "[auto_start] json type is not correct"},
        ValidateCase{"TopLevelArray", R"([{"auto_start": "yes"}])", -1, "required key [auto_start] not exist"},
        ValidateCase{"NotJson", "service=demo\n", -1, "is not a json format file."},
        ValidateCase{"Empty", "", -1, "is not a json format file."},
        // The parser stops at the end of the first value; what follows it is not looked at.
        ValidateCase{"TextAfterTheObjectIgnored",
                     R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}} trailing)", 0, nullptr},
        ValidateCase{"BareNumber", "42", -1, "is not a json format file."},
        ValidateCase{"Truncated", R"({"auto_start": "yes", "init_job_map": {"upstart": ["j")", -1,
                     "is not a json format file."},
        // The parser's nesting limit turns very deep documents into parse failures, not crashes.
        ValidateCase{"DeeplyNested", Nested(100000), -1, "is not a json format file."},
        ValidateCase{"ModeratelyNested", Nested(20), 0, nullptr}),
    CaseName());

TEST(Validate, HugeValidFilePasses)
{
    std::string json = R"({"auto_start": "yes", "init_job_map": {"upstart": ["j"]}, "firewall_section_map": [)";
    // 200000 quoted "section-N" strings separated by commas push the file past 3 MiB (3u << 20
    // bytes), as the assertion checks.
    for (int i = 0; i < 200000; ++i) json += (i ? ",\"section-" : "\"section-") + std::to_string(i) + "\"";
    json += "]}";
    ASSERT_GT(json.size(), 3u << 20);
    TempDir dir;
    EXPECT_EQ(KAVOServiceCfgValidate(dir.write("big.cfg", json).c_str()), 0);
}

TEST(Validate, FileErrors)
{
    TempDir dir;
    const std::string file = dir.write("plain", "x");
    TakeLogLines();

    // A null path fails with ERR_BAD_PARAMETER and logs "Bad Parameters.".
    EXPECT_EQ(KAVOServiceCfgValidate(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_BAD_PARAMETER);
    EXPECT_TRUE(HasLine(TakeLogLines(), "Bad Parameters."));

    // A path that does not exist gives ERR_VALIDATE_NO_FILE.
    EXPECT_EQ(KAVOServiceCfgValidate((dir.path() + "/missing.cfg").c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_VALIDATE_NO_FILE);

    // The access check fails for another reason than a missing file.
    EXPECT_EQ(KAVOServiceCfgValidate((file + "/svc.cfg").c_str()), -1);
    // The path goes through a regular file as if it were a directory, so the access check fails
    // without the file being missing.
    EXPECT_EQ(VLIBCErrGet(), 0x8100);

    // A directory can be accessed but not parsed.
    EXPECT_EQ(KAVOServiceCfgValidate(dir.path().c_str()), -1);
    EXPECT_EQ(VLIBCErrGet(), ERR_WRONG_TYPE);
}

}  // namespace
