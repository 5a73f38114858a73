// The removals and arrivals each transparent-reconnect strategy waits for,
// over the Windows versions (98 SE, Me, 2000 SP4, XP, Vista), with and
// without administrator rights, one or two letters and a CD volume.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "transport/DeviceRecord.h"

namespace {

using namespace vorn;
using Counts = CTransparentReconnect::Counts;
using Facts = CTransparentReconnect::CountFacts;
using Rule = std::function<Counts(const Facts&, Counts)>;

// The numbers rise with the release, from 3 for 98 SE to 13 for Vista. They reach a rule as the
// first value of its facts.
constexpr DWORD WIN98SE = 3, WINME = 4, WIN2K_SP4 = 8, WINXP = 10, VISTA = 13;
// What a strategy keeps where its class sets nothing: the base's one
// disconnection and parameter byte 1's connections.
constexpr Counts INHERITED{1, 3};
// Configuration value for a drive with a CD volume. The rows tell three states apart: this value,
// 0 for a configuration without a CD, and nullopt where none was read.
constexpr DWORD CD_VOLUME = 0x2;

// One row: the rule to run, the facts it is told and the counts it must return. The name becomes
// part of the gtest name, so it has to be unique and made of letters, digits or underscores.
struct CountCase {
  std::string name;
  Rule rule;
  Facts facts;
  // Removals come first and arrivals second, so {2, 1} means two disconnections and one
  // connection.
  Counts expected;
};

const Rule detachAttach = CTransparentReconnectDetachAttach::counts;
// Chains two rules: the detach-attach result takes the place of the inherited counts before the
// second rule decides. With no letters, detachAttach alone gives {1, 1} on Vista, while this chain
// gives {1, 2} on Windows 2000 with a CD volume.
const Rule afterSetCD = [](const Facts& facts, Counts inherited) {
  return CTransparentReconnectDetachAttachAfterSetCD::counts(facts,
                                                             CTransparentReconnectDetachAttach::counts(facts, inherited));
};
const Rule cdEject = CTransparentReconnectCDEject::counts;
const Rule swapToDisk = CTransparentReconnectSwapToDisk::counts;
// The wrapped function takes the facts alone, so the inherited counts are dropped here to fit the
// common signature.
const Rule q5DetachAttach = [](const Facts& facts, Counts) { return CQ5TransparentReconnectDetachAttach::counts(facts); };
// Neither facts nor inherited counts are passed on; its row expects one removal and no arrival.
const Rule nonAdmin = [](const Facts&, Counts) { return CQ5TransparentReconnectNonAdmin::counts(); };

// The defaults describe a removable interface whose configuration was not read, so a row spells
// out only what differs.
Facts facts(DWORD platform, bool admin, LONG letters, DWORD types = INTERFACE_REMOVABLE,
            std::optional<DWORD> configuration = std::nullopt) {
  return {platform, admin, letters, types, configuration};
}

class ReconnectCounts : public testing::TestWithParam<CountCase> {};

TEST_P(ReconnectCounts, EachStrategyWaitsForItsRemovalsAndArrivals) {
  const CountCase& c = GetParam();
  // INHERITED holds three connections, a number that no other expected value has. A result of {1,
  // 3} therefore shows that the rule left the inherited counts alone, as cdEject does on Windows
  // Me.
  EXPECT_EQ(c.rule(c.facts, INHERITED), c.expected);
}

// Rights and platform have to be varied together: with two letters, cdEject expects two removals
// for an administrator on 98 SE but one on XP, and for a plain user it is the other way round.
INSTANTIATE_TEST_SUITE_P(
    Strategies, ReconnectCounts,
    testing::Values(
        // One disconnection per letter only up to Windows Me without a HID
        // interface; a connection per letter wherever it counts.
        CountCase{"DetachAttachWin98TwoLetters", detachAttach, facts(WIN98SE, true, 2), {2, 2}},
        CountCase{"DetachAttachWin98Hid", detachAttach, facts(WIN98SE, true, 2, INTERFACE_HID), {1, 2}},
        CountCase{"DetachAttachWinMe", detachAttach, facts(WINME, false, 2), {1, 2}},
        CountCase{"DetachAttachWin2000", detachAttach, facts(WIN2K_SP4, false, 1), {1, 1}},
        CountCase{"DetachAttachXpTwoLetters", detachAttach, facts(WINXP, true, 2), {1, 2}},
        CountCase{"DetachAttachVistaNoLetters", detachAttach, facts(VISTA, false, 0), {1, 1}},
        // The configuration decides on counting platforms only.
        CountCase{"AfterSetCDWin98WithCd", afterSetCD, facts(WIN98SE, true, 2, INTERFACE_REMOVABLE, CD_VOLUME), {2, 2}},
        CountCase{"AfterSetCDXpWithCd", afterSetCD, facts(WINXP, false, 2, INTERFACE_REMOVABLE, CD_VOLUME), {1, 2}},
        CountCase{"AfterSetCDXpWithoutCd", afterSetCD, facts(WINXP, true, 1, INTERFACE_REMOVABLE, 0), {1, 1}},
        CountCase{"AfterSetCDXpUnread", afterSetCD, facts(WINXP, true, 2), {1, 2}},
        CountCase{"AfterSetCDWinMe", afterSetCD, facts(WINME, true, 2, INTERFACE_REMOVABLE, CD_VOLUME), {1, 2}},
        CountCase{"AfterSetCDWin2000NoLetters", afterSetCD, facts(WIN2K_SP4, true, 0, INTERFACE_REMOVABLE, CD_VOLUME),
                  {1, 2}},
        CountCase{"CDEjectWin98Admin", cdEject, facts(WIN98SE, true, 2), {2, 1}},
        CountCase{"CDEjectWin98User", cdEject, facts(WIN98SE, false, 2), {1, 1}},
        CountCase{"CDEjectXpAdmin", cdEject, facts(WINXP, true, 2), {1, 1}},
        CountCase{"CDEjectXpUserTwoLetters", cdEject, facts(WINXP, false, 2), {2, 1}},
        CountCase{"CDEjectVistaUserNoLetters", cdEject, facts(VISTA, false, 0), {1, 1}},
        CountCase{"CDEjectWinMe", cdEject, facts(WINME, false, 2), INHERITED},
        CountCase{"SwapToDiskXpWithCd", swapToDisk, facts(WIN2K_SP4, false, 1, INTERFACE_REMOVABLE, CD_VOLUME), {1, 2}},
        CountCase{"SwapToDiskVistaWithoutCd", swapToDisk, facts(VISTA, true, 1, INTERFACE_REMOVABLE, 0), INHERITED},
        CountCase{"SwapToDiskWinMe", swapToDisk, facts(WINME, false, 1, INTERFACE_REMOVABLE, CD_VOLUME), INHERITED},
        CountCase{"Q5DetachAttachTwoLetters", q5DetachAttach, facts(WINXP, true, 2), {1, 2}},
        CountCase{"Q5DetachAttachNoLetters", q5DetachAttach, facts(VISTA, false, 0), {1, 1}},
        CountCase{"NonAdminToldLater", nonAdmin, facts(WINXP, false, 2), {1, 0}}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

}  // namespace
