// Fonts and metrics as data at the screen's DPI, dialog units, and the
// progress bar's and list box's state.
#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "platform/WindowManager.h"
#include "windows.h"

namespace {

class UiMetrics : public ::testing::Test {
 protected:
  // Each test calls this first, since there is no SetUp, and may call it again to go on under
  // another system. The profile is a copy, so setting its DPI leaves the caller's unchanged.
  void start(platform::OsProfile profile, UINT dpi) {
    profile.screenDpi = dpi;
    platform::Machine::instance().reset(profile);
    platform::WindowManager::instance().reset();
  }
  void TearDown() override { platform::WindowManager::instance().reset(); }
};

// The wizard's title font: the message font, bold, 12 points at the
// screen's DPI.
LONG titleFontHeight() {
  NONCLIENTMETRICSW metrics{};
  // The size stops short of iPaddedBorderWidth. This is the older form of the structure, which the
  // test of the metrics below expects XP, 98 and Vista all to accept.
  metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
  EXPECT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0));
  LOGFONTW font = metrics.lfMessageFont;
  font.lfWeight = FW_BOLD;
  wcscpy(font.lfFaceName, L"Verdana Bold");
  const HDC dc = GetDC(nullptr);
  // A point is 1/72 inch, so 12 points are 96 * 12 / 72 = 16 pixels at 96 DPI and 20 at 120. The
  // multiplication comes first because 12 / 72 alone would be 0 in integers. A negative height
  // asks for the height of the characters, not of the whole cell.
  font.lfHeight = -(GetDeviceCaps(dc, LOGPIXELSY) * 12 / 72);
  ReleaseDC(nullptr, dc);
  const HFONT handle = CreateFontIndirectW(&font);
  LOGFONTW back{};
  // The font is read back before it is deleted, and the height returned comes from this copy, so
  // the callers test what the font object kept.
  EXPECT_EQ(GetObjectW(handle, sizeof back, &back), static_cast<int>(sizeof back));
  EXPECT_STREQ(back.lfFaceName, L"Verdana Bold");
  EXPECT_EQ(back.lfWeight, FW_BOLD);
  EXPECT_TRUE(DeleteObject(handle));
  return back.lfHeight;
}

TEST_F(UiMetrics, TheTitleFontFollowsTheScreensDpi) {
  start(platform::OsProfile::windowsXP(2), 96);
  EXPECT_EQ(titleFontHeight(), -16);
  start(platform::OsProfile::windowsXP(2), 120);
  EXPECT_EQ(titleFontHeight(), -20);
}

TEST_F(UiMetrics, NonClientMetricsHaveTheVistaFieldOnlyFromVistaOn) {
  struct Case {
    const char* name;
    platform::OsProfile profile;
    UINT dpi;
    // Whether cbSize covers the whole structure, iPaddedBorderWidth included.
    bool full;
    bool accepted;
    const wchar_t* face;
    LONG height;
  };
  // The heights are those of 8 points on XP and 98 and of 9 points on Vista: 8 * 96 / 72 is 10.67,
  // rounded to 11, and 8 * 120 / 72 gives 13, while 9 points give 12 and 15.
  const Case cases[] = {
      {"XP, old form", platform::OsProfile::windowsXP(2), 96, false, true, L"Tahoma", -11},
      {"XP, Vista form", platform::OsProfile::windowsXP(2), 96, true, false, L"", 0},
      {"XP at 120 DPI", platform::OsProfile::windowsXP(3), 120, false, true, L"Tahoma", -13},
      {"Vista, Vista form", platform::OsProfile::windowsVista(), 96, true, true, L"Segoe UI", -12},
      {"Vista, old form", platform::OsProfile::windowsVista(), 120, false, true, L"Segoe UI", -15},
      {"98", platform::OsProfile::windows98(true), 96, false, true, L"MS Sans Serif", -11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.profile, c.dpi);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = c.full ? sizeof metrics : offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
    // A mark that shows whether the call wrote this field: the full form must set it to 0.
    metrics.iPaddedBorderWidth = 99;
    ASSERT_EQ(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0), c.accepted ? TRUE : FALSE);
    if (!c.accepted) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
      continue;
    }
    EXPECT_STREQ(metrics.lfMessageFont.lfFaceName, c.face);
    EXPECT_EQ(metrics.lfMessageFont.lfHeight, c.height);
    EXPECT_EQ(metrics.iPaddedBorderWidth, c.full ? 0 : 99);  // the old form leaves it alone
  }
}

TEST_F(UiMetrics, ProgressPositionsAreClampedInBothRangeForms) {
  start(platform::OsProfile{}, 96);
  InitCommonControls();
  const HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(bar);
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // What the message returns, which is the state before it: the old position, or the old range
    // with its low limit in the low word.
    LRESULT answer;
    int position;
  };
  // The steps act on one bar in this order, so an answer depends on the steps before it. After 150
  // is held to 100, the next PBM_SETPOS answers 100. The last answer packs the range -50 to 70000
  // into 16 bits each, as 65486 and 4464, although the bar itself keeps the full values. The new
  // range of 0 to 40 then lifts the position from -50 to 0.
  const Step steps[] = {
      {PBM_SETPOS, 150, 0, 0, 100},                                   // the default range is 0 to 100
      {PBM_SETRANGE, 0, MAKELPARAM(10, 60000), MAKELPARAM(0, 100), 100},
      {PBM_SETPOS, 65000, 0, 100, 60000},
      {PBM_SETPOS, 5, 0, 60000, 10},
      {PBM_SETRANGE32, static_cast<WPARAM>(-50), 70000, MAKELPARAM(10, 60000), 10},
      {PBM_SETPOS, 69999, 0, 10, 69999},                              // past 16 bits
      {PBM_DELTAPOS, 5, 0, 69999, 70000},
      {PBM_SETPOS, static_cast<WPARAM>(-100), 0, 70000, -50},
      {PBM_SETRANGE32, 0, 40, static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(-50), static_cast<WORD>(70000))), 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.message);
    EXPECT_EQ(SendMessageW(bar, step.message, step.wParam, step.lParam), step.answer);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), step.position);
  }
  // TRUE asks for the low limit and FALSE for the high one.
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 40);
  DestroyWindow(bar);
}

TEST_F(UiMetrics, ListBoxesKeepItemsDataAndSelection) {
  start(platform::OsProfile{}, 96);
  const HWND list = CreateWindowExW(0, L"listbox", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(list);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  // The answer is the new item's index, counted from 0.
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"first")), 0);
  EXPECT_EQ(SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"second")), 1);
  EXPECT_EQ(SendMessageW(list, LB_SETITEMDATA, 1, 0x1234), 0);
  // With two items, index 2 is just past the end.
  EXPECT_EQ(SendMessageW(list, LB_SETITEMDATA, 2, 1), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 0x1234);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
  // An index out of range is an error and also clears the selection, so item 1 is no longer
  // selected afterwards.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 5, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  wchar_t text[16];
  // Both lengths leave out the terminator, so a buffer for "second" needs 7 elements.
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 1, 0), 6);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text)), 6);
  EXPECT_STREQ(text, L"second");
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LB_RESETCONTENT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 0);
  DestroyWindow(list);
}

TEST_F(UiMetrics, EditsTakeTextOfAnyLength) {
  start(platform::OsProfile{}, 96);
  const HWND edit = CreateWindowExW(0, WC_EDITW, L"", ES_MULTILINE | ES_READONLY, 0, 0, 0, 0, nullptr, nullptr,
                                    nullptr, nullptr);
  ASSERT_TRUE(edit);
  // Longer than 65535, so a length kept in 16 bits anywhere on the way would show in the result.
  const std::wstring log(200000, L'x');
  ASSERT_TRUE(SetWindowTextW(edit, log.c_str()));
  EXPECT_EQ(GetWindowTextLengthW(edit), 200000);
  DestroyWindow(edit);
}

}  // namespace
