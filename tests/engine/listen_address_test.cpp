/*
 * Runs parseListenAddresses over a table of listen texts and checks three things for each: the
 * problem it names, the addresses it returns and whether it gives a reason. Each row becomes a
 * test of its own, named after the row. No socket is opened, so ports and hosts need not be usable
 * on the machine.
 */
#include "receive/listen_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using wsengine::ListenProblem;

struct ListenCase {
  const char* name;
  const char* text;
  ListenProblem problem;
  std::vector<std::string> addresses;  // as text(), when parsed
};

// Printed by its name in test output.
void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }

// The port rows pin both value and length: 65535 passes and 65536 fails, while 00514 is read as
// 514 but 000514, the same number in six characters, is refused. A text without a known scheme is
// filed under BadReceiveAddress. One bad entry spoils the whole list: TcpPortNotANumber expects no
// addresses although its UDP entry is good.
const ListenCase kCases[] = {
    {"Default",
     "udp://127.0.0.1:5514,tcp://127.0.0.1:5514",
     ListenProblem::None,
     {"udp://127.0.0.1:5514", "tcp://127.0.0.1:5514"}},
    {"SpacesAndEmptyEntries",
     " udp://0.0.0.0:0 , ,tcp://localhost:601,",
     ListenProblem::None,
     {"udp://0.0.0.0:0", "tcp://localhost:601"}},
    {"Ipv6", "udp://[::1]:514", ListenProblem::None, {"udp://[::1]:514"}},
    {"Empty", "", ListenProblem::NoAddress, {}},
    {"OnlySeparators", " , ,", ListenProblem::NoAddress, {}},
    {"UnknownScheme", "http://127.0.0.1:80", ListenProblem::BadReceiveAddress, {}},
    {"NoScheme", "127.0.0.1:514", ListenProblem::BadReceiveAddress, {}},
    {"UdpPortTooLarge", "udp://127.0.0.1:65536", ListenProblem::BadReceiveAddress, {}},
    {"UdpHighestPort", "udp://127.0.0.1:65535", ListenProblem::None, {"udp://127.0.0.1:65535"}},
    {"UdpPortFiveCharacters",
     "udp://127.0.0.1:00514",
     ListenProblem::None,
     {"udp://127.0.0.1:514"}},
    {"UdpPortSixCharacters", "udp://127.0.0.1:000514", ListenProblem::BadReceiveAddress, {}},
    {"UdpPortPlusSign", "udp://127.0.0.1:+514", ListenProblem::BadReceiveAddress, {}},
    {"UdpPortNegative", "udp://127.0.0.1:-1", ListenProblem::BadReceiveAddress, {}},
    {"UdpPortEmpty", "udp://127.0.0.1:", ListenProblem::BadReceiveAddress, {}},
    {"TcpPortTrailingText", "tcp://127.0.0.1:514x", ListenProblem::BadAcceptAddress, {}},
    {"TcpPortBlankInside", "tcp://127.0.0.1: 514", ListenProblem::BadAcceptAddress, {}},
    {"UdpNoPort", "udp://127.0.0.1", ListenProblem::BadReceiveAddress, {}},
    {"TcpPortNotANumber",
     "udp://127.0.0.1:1,tcp://127.0.0.1:x",
     ListenProblem::BadAcceptAddress,
     {}},
    {"TcpNoHost", "tcp://:514", ListenProblem::BadAcceptAddress, {}},
    {"TcpBadHost", "tcp://a b:514", ListenProblem::BadAcceptAddress, {}},
    {"TcpUnclosedBracket", "tcp://[::1:514", ListenProblem::BadAcceptAddress, {}},
};

class ListenAddressTest : public ::testing::TestWithParam<ListenCase> {};

TEST_P(ListenAddressTest, ParsesOrNamesTheProblem) {
  const ListenCase& c = GetParam();
  const wsengine::ListenParse parse = wsengine::parseListenAddresses(c.text);
  EXPECT_EQ(parse.problem, c.problem) << parse.why;
  std::vector<std::string> texts;
  for (const auto& address : parse.addresses) texts.push_back(address.text());
  // Compares in order and in full, so a failing row also proves that no partly parsed list is
  // handed out.
  EXPECT_THAT(texts, ::testing::ElementsAreArray(c.addresses));
  // A reason is given exactly when there is a problem.
  EXPECT_EQ(parse.why.empty(), c.problem == ListenProblem::None);
}

// The row name becomes part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Texts, ListenAddressTest, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
