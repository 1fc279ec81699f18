// The documents that list the exit codes (the updater(8) manual page and the
// README) name exactly the codes and causes of the driver's result table.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/temp_dir.h"
#include "updater/result.h"

namespace {

using CodeNames = std::map<int, std::set<std::string>>;

// Groups the table's names by exit status. Masking with 0xFF turns a negative code such as -1 into
// 255, the value a shell sees.
CodeNames FromTable()
{
    CodeNames codes;
    for (const UPDT_RESULT_INFO &result : kUpdtResults) codes[result.code & 0xFF].insert(result.szName);
    return codes;
}

std::set<std::string> NamesIn(const std::string &text)
{
    static const std::regex kName("UPDT_[A-Z_]+");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), kName), end; it != end; ++it) names.insert(it->str());
    return names;
}

// The text between a heading line and the next heading of the same kind.
std::string Section(const std::string &text, const std::string &heading, const std::string &next)
{
    // The heading must fill a whole line after a newline, so text that starts with it is not
    // matched. The end search begins past that heading line, and a missing heading yields an empty
    // section.
    const size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    const size_t end = text.find("\n" + next, start + heading.size() + 2);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Entries of the manual page's EXIT STATUS: ".TP", ".B CODE", the cause.
CodeNames FromManualPage(const std::string &page)
{
    CodeNames codes;
    std::istringstream in(Section(page, ".SH EXIT STATUS", ".SH "));
    std::string line, entry;
    int code = -1;
    // Files the names collected for the current entry under its code, then resets. Text seen
    // before any ".B" code, while code is still -1, is dropped.
    auto close = [&] {
        if (code >= 0) codes[code].merge(NamesIn(entry));
        code = -1;
        entry.clear();
    };
    bool afterTp = false;
    // afterTp is set at the end of each pass, so a ".B" line counts as a code only right after
    // ".TP".
    for (; std::getline(in, line); afterTp = line == ".TP") {
        if (line == ".TP") {
            close();
        } else if (afterTp && line.rfind(".B ", 0) == 0) {
            code = std::stoi(line.substr(3));
        } else {
            entry += line + "\n";
        }
    }
    close();
    return codes;
}

// Rows of the README's exit-code table: "| CODE | `NAME` | record | meaning |".
CodeNames FromReadme(const std::string &readme, std::string &rows)
{
    CodeNames codes;
    std::istringstream in(Section(readme, "## Exit codes", "## "));
    // A row must start with a pipe and digits, so the header and separator rows are skipped and
    // "255 (-1)" is read as 255.
    static const std::regex kRow(R"(^\| *(\d+)[^|]*\|.*)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, m, kRow)) continue;
        codes[std::stoi(m[1])].merge(NamesIn(line));
        // The matched rows are kept so the meanings can be looked for in them.
        rows += line + "\n";
    }
    return codes;
}

TEST(ResultDocs, ManualPageListsExactlyTheTablesCodes)
{
    const CodeNames page = FromManualPage(readFile(std::string(SOURCE_DIR) + "/man/updater.8"));
    ASSERT_FALSE(page.empty()) << "no EXIT STATUS entries in man/updater.8";
    EXPECT_EQ(page, FromTable());
}

TEST(ResultDocs, ReadmeListsExactlyTheTablesCodesWithTheirMeanings)
{
    std::string rows;
    const CodeNames readme = FromReadme(readFile(std::string(SOURCE_DIR) + "/README.md"), rows);
    ASSERT_FALSE(readme.empty()) << "no rows in the README's exit-code table";
    EXPECT_EQ(readme, FromTable());
    // Each meaning must appear verbatim somewhere in the table rows, not necessarily in its own
    // row.
    for (const UPDT_RESULT_INFO &result : kUpdtResults) {
        EXPECT_NE(rows.find(result.szMeaning), std::string::npos) << result.szName << ": " << result.szMeaning;
    }
}

// The parsers see a code that a page lacks or adds.
TEST(ResultDocs, ParsersNoticeADriftedEntry)
{
    // The intro text carries no code, one entry names two results, and the entry after .SH FILES
    // lies outside the section.
    const std::string page =
        ".SH EXIT STATUS\ntext\n.TP\n.B 0\nUPDT_OK: success.\n.TP\n.B 16\n"
        "UPDT_ERR_INSTALL_IMAGES or UPDT_ERR_NO_SPACE.\n.TP\n.B 99\nUPDT_NEW: new.\n.SH FILES\n"
        ".TP\n.B 1\nUPDT_ERR_OPEN_CWD\n";
    const CodeNames expected = {{0, {"UPDT_OK"}},
                                {16, {"UPDT_ERR_INSTALL_IMAGES", "UPDT_ERR_NO_SPACE"}},
                                {99, {"UPDT_NEW"}}};
    // The leading line gives the heading the newline that Section needs before it.
    EXPECT_EQ(FromManualPage("x\n" + page), expected);
    std::string rows;
    const std::string readme =
        "x\n## Exit codes\n\n| code | name |\n|---|---|\n| 0 | `UPDT_OK` | ok |\n"
        "| 255 (-1) | `UPDT_FAILED` | -1 |\n\n## Layout\n| 3 | `UPDT_ERR_CHDIR` |\n";
    // The header rows and the row under the next heading are left out.
    EXPECT_EQ(FromReadme(readme, rows), (CodeNames{{0, {"UPDT_OK"}}, {255, {"UPDT_FAILED"}}}));
}

}  // namespace
