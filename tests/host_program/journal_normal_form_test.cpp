// The normal form in which journal-compare decides every scenario: it drops
// what differs between builds and runs and keeps every other byte, so a change
// in a text, a step or an order still fails the comparison.
#include "program/journal_normal_form.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace wshost::program {
namespace {

// Pairs a raw journal line with the text normalJournalLine must make of it, and runs one test for
// each pair. The whole result is compared, so a field lost, kept or moved by mistake fails its
// case. The seq, file and line fields go, a library path shrinks to its bare name, and the
// remaining fields keep their order and spelling.
struct NormalFormCase {
  const char* name;
  std::string line;
  std::string normal;
};

// GoogleTest finds this through the struct's namespace and prints the case name instead of the raw
// bytes of the object.
std::ostream& operator<<(std::ostream& out, const NormalFormCase& c) { return out << c.name; }

class JournalNormalFormTest : public ::testing::TestWithParam<NormalFormCase> {};

TEST_P(JournalNormalFormTest, DropsOnlyWhatDiffersBetweenRuns) {
  EXPECT_EQ(normalJournalLine(GetParam().line), GetParam().normal);
}

// The value of file can hold escaped quotes, so dropping it must run to the real closing quote:
// stopping at the first one in C:\\a \"b\".cpp would leave the rest behind. Field names inside a
// text are content, so there only the outer seq 5 goes and the quoted seq 4 stays. Both
// /b/bin/libwirescribe.so and the Windows path to wirescribe.dll become wirescribe, which lets
// journals from the two platforms compare equal. Names become test names, so they must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Lines, JournalNormalFormTest,
    ::testing::Values(
        NormalFormCase{"SeqDropped", R"({"seq":12,"svc":"tarni","op":"openRule","rule":89})",
                       R"({"svc":"tarni","op":"openRule","rule":89})"},
        NormalFormCase{
            "TraceKeepsLevelFunctionTagAndText",
            R"({"seq":3,"svc":"tlg","op":"trace","level":2,"file":"/src/wirescribe/lifecycle.cpp","line":41,"function":"kiv::Wirescribe::stop","tag":"WIRESCRIBE","text":"Wirescribe stopped"})",
            R"({"svc":"tlg","op":"trace","level":2,"function":"kiv::Wirescribe::stop","tag":"WIRESCRIBE","text":"Wirescribe stopped"})"},
        NormalFormCase{"CommandLineNumberDropped",
                       R"({"seq":1,"svc":"host","op":"command","line":7,"text":"set port 514"})",
                       R"({"svc":"host","op":"command","text":"set port 514"})"},
        NormalFormCase{
            "FileWithEscapedQuoteDroppedWhole",
            R"({"seq":4,"svc":"tlg","op":"fatal","file":"C:\\a \"b\".cpp","line":9,"text":"x"})",
            R"({"svc":"tlg","op":"fatal","text":"x"})"},
        NormalFormCase{
            "FieldNamesInsideATextKept",
            R"({"seq":5,"svc":"tlg","op":"trace","text":"\"file\":\"a\",\"line\":3,\"seq\":4"})",
            R"({"svc":"tlg","op":"trace","text":"\"file\":\"a\",\"line\":3,\"seq\":4"})"},
        NormalFormCase{"EmptyTextKept", R"({"seq":6,"svc":"tlg","op":"trace","text":""})",
                       R"({"svc":"tlg","op":"trace","text":""})"},
        NormalFormCase{"LinuxLibraryPathToBaseName",
                       R"({"seq":2,"svc":"mfw2","op":"load","path":"/b/bin/libwirescribe.so"})",
                       R"({"svc":"mfw2","op":"load","path":"wirescribe"})"},
        NormalFormCase{
            "WindowsLibraryPathToBaseName",
            R"({"seq":2,"svc":"mfw2","op":"unload","path":"Z:\\b\\bin\\wirescribe.dll"})",
            R"({"svc":"mfw2","op":"unload","path":"wirescribe"})"},
        NormalFormCase{"OtherFieldsKept",
                       R"({"seq":9,"svc":"store","op":"getInt","id":231,"index":0,"value":5140})",
                       R"({"svc":"store","op":"getInt","id":231,"index":0,"value":5140})"},
        NormalFormCase{
            "EngineArgumentsKeptInOrder",
            R"({"seq":8,"svc":"engine","op":"SetParameters","argc":2,"argv":["-fwdport","514"]})",
            R"({"svc":"engine","op":"SetParameters","argc":2,"argv":["-fwdport","514"]})"}),
    [](const ::testing::TestParamInfo<NormalFormCase>& c) { return c.param.name; });

}  // namespace
}  // namespace wshost::program
