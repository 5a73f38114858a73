/*
 * Builds a wizard sheet from dialog pages and sends each page's dialog messages to a member
 * handler chosen by page index. CreatePage fills a PageRecord for the page and hands its address
 * to the sheet. PageDialogProc recovers that record from the page window, lets OnNotify update the
 * shared active-page state, then calls the handler. Pages must be added before DoModal. The page
 * handles are spent once it returns, while the page count stays, so another run needs Reset and
 * new pages first.
 */
#include "wizard/PropertySheetWizard.h"

#include <cstddef>
#include <cwchar>

namespace {

constexpr int kFaceLength = 32;  // 31 characters and the terminator
constexpr int kSizeTextLength = 16;

// The positive decimal number of the text, else 0.
int pointsOf(const WCHAR* text) {
  // The whole text must be digits: "12" gives 12, "12pt" gives 0, and empty text gives 0. Leaving
  // as soon as the value passes 1000 also keeps a long digit string from overflowing the int.
  int points = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    points = points * 10 + (*text - L'0');
    if (points > 1000) return 0;
  }
  return *text == 0 ? points : 0;
}

}  // namespace

CPropertySheetWizard::CPropertySheetWizard() { Reset(); }

CPropertySheetWizard::~CPropertySheetWizard() { Reset(); }

// Runs at construction, at destruction and before a new set of pages is added. DoModal nulls the
// handles it used, so the loop below destroys only pages that no sheet has taken over.
void CPropertySheetWizard::Reset() {
  if (m_titleFont) DeleteObject(m_titleFont);
  m_titleFont = nullptr;
  m_instance = nullptr;
  m_sheet = nullptr;
  m_activePage = nullptr;
  m_activeIndex = -1;
  m_activeHandler = nullptr;
  // Pages never given to a sheet are still ours.
  for (auto& page : m_pages) {
    if (page) DestroyPropertySheetPage(page);
    page = nullptr;
  }
  m_pageCount = 0;
}

bool CPropertySheetWizard::AddPage(HINSTANCE instance, UINT dialogId, UINT headerTitleId, UINT headerSubtitleId,
                                   bool hideHeader) {
  return CreatePage(instance, MAKEINTRESOURCEW(static_cast<WORD>(dialogId)),
                    MAKEINTRESOURCEW(static_cast<WORD>(headerTitleId)),
                    MAKEINTRESOURCEW(static_cast<WORD>(headerSubtitleId)), hideHeader);
}

bool CPropertySheetWizard::CreatePage(HINSTANCE instance, LPCWSTR dialog, LPCWSTR headerTitle,
                                      LPCWSTR headerSubtitle, bool hideHeader) {
  // The index is also the slot in m_pages and m_records, so a page past the limit has to be
  // refused before anything is written.
  if (m_pageCount >= kMaxPages) return false;
  m_instance = instance;
  PROPSHEETPAGEW page{};
  page.dwSize = sizeof page;
  page.hInstance = instance;
  page.pszTemplate = dialog;
  page.pszHeaderTitle = headerTitle;
  page.pszHeaderSubTitle = headerSubtitle;
  // The first page goes without a header whatever hideHeader says; later pages follow the
  // argument.
  page.dwFlags = m_pageCount == 0 || hideHeader ? PSP_HIDEHEADER : PSP_USEHEADERTITLE | PSP_USEHEADERSUBTITLE;
  PageRecord& record = m_records[m_pageCount];
  // The sheet keeps the address of this record, not a copy, so it must stay in place while pages
  // exist. The member array ensures that, and is one reason the class cannot be copied.
  record = {this, m_pageCount, hideHeader};
  page.lParam = reinterpret_cast<LPARAM>(&record);
  page.pfnDlgProc = PageDialogProc;
  const HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
  // The count has not moved yet, so a failed page leaves no gap and the next attempt reuses the
  // same slot and index.
  if (!handle) return false;
  m_pages[m_pageCount++] = handle;
  return true;
}

// Starts from the system message font and replaces weight, face and height. If the metrics call
// fails, the zeroed structure still works as a base. The caller owns the returned font; DoModal
// keeps it in m_titleFont and deletes it.
HFONT CPropertySheetWizard::CreateTitleFont(HINSTANCE instance, UINT fontNameId, UINT fontSizeId) const {
  NONCLIENTMETRICSW metrics{};
  // The form without iPaddedBorderWidth, which every version takes.
  metrics.cbSize = offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
  LOGFONTW font = metrics.lfMessageFont;
  font.lfWeight = FW_BOLD;
  WCHAR face[kFaceLength] = {};
  if (fontNameId == 0 || LoadStringW(instance, fontNameId, face, kFaceLength) <= 0)
    wcsncpy(face, kDefaultTitleFace, kFaceLength - 1);
  // The copy may fill the array without a terminator, so the last element is set separately.
  wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  font.lfFaceName[LF_FACESIZE - 1] = 0;
  int points = kDefaultTitlePoints;
  WCHAR size[kSizeTextLength] = {};
  if (fontSizeId != 0 && LoadStringW(instance, fontSizeId, size, kSizeTextLength) > 0 && pointsOf(size) > 0)
    points = pointsOf(size);
  const HDC screen = GetDC(nullptr);
  // Points are 1/72 inch: 12 points at 96 pixels per inch is 96 * 12 / 72 = 16, stored as -16. The
  // negative sign asks for character height instead of cell height. Multiplying before dividing
  // avoids losing the fraction early.
  font.lfHeight = -(GetDeviceCaps(screen, LOGPIXELSY) * points / 72);
  ReleaseDC(nullptr, screen);
  return CreateFontIndirectW(&font);
}

bool CPropertySheetWizard::DoModal(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId,
                                   UINT fontSizeId) {
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_WIZARD97 | PSH_WATERMARK | PSH_HEADER;
  header.hwndParent = nullptr;
  header.hInstance = instance;
  header.pszbmWatermark = MAKEINTRESOURCEW(static_cast<WORD>(watermarkId));
  header.pszbmHeader = MAKEINTRESOURCEW(static_cast<WORD>(headerId));
  header.nStartPage = 0;
  // Read as an array of page handles because PSH_PROPSHEETPAGE is not among the flags above.
  header.phpage = m_pages;
  header.nPages = m_pageCount < kMaxPages ? m_pageCount : kMaxPages;
  if (m_titleFont) DeleteObject(m_titleFont);
  // Made before the sheet starts, so handlers can already get it from GetTitleFont while their
  // pages initialise.
  m_titleFont = CreateTitleFont(instance, fontNameId, fontSizeId);
  const INT_PTR result = PropertySheetW(&header);
  // The sheet destroyed its pages.
  for (auto& page : m_pages) page = nullptr;
  DeleteObject(m_titleFont);
  m_titleFont = nullptr;
  // A cancelled wizard gives 0 and so counts as true; only a negative result means failure.
  return result >= 0;
}

INT_PTR CPropertySheetWizard::DefaultPageHandler(HWND, UINT, WPARAM, LPARAM) { return 0; }

CPropertySheetWizard::PageHandler CPropertySheetWizard::HandlerOf(UINT index) {
  // Entry 0 is Page1Handler, so a handler's number is its page index plus one. The pointers are to
  // virtual functions, so a call through them reaches the override of a derived class.
  static constexpr PageHandler kHandlers[kMaxPages] = {
      &CPropertySheetWizard::Page1Handler,  &CPropertySheetWizard::Page2Handler,
      &CPropertySheetWizard::Page3Handler,  &CPropertySheetWizard::Page4Handler,
      &CPropertySheetWizard::Page5Handler,  &CPropertySheetWizard::Page6Handler,
      &CPropertySheetWizard::Page7Handler,  &CPropertySheetWizard::Page8Handler,
      &CPropertySheetWizard::Page9Handler,  &CPropertySheetWizard::Page10Handler,
      &CPropertySheetWizard::Page11Handler, &CPropertySheetWizard::Page12Handler,
      &CPropertySheetWizard::Page13Handler, &CPropertySheetWizard::Page14Handler,
      &CPropertySheetWizard::Page15Handler, &CPropertySheetWizard::Page16Handler,
      &CPropertySheetWizard::Page17Handler, &CPropertySheetWizard::Page18Handler,
      &CPropertySheetWizard::Page19Handler, &CPropertySheetWizard::Page20Handler};
  return index < kMaxPages ? kHandlers[index] : nullptr;
}

INT_PTR CPropertySheetWizard::OnNotify(HWND page, UINT message, WPARAM, LPARAM lParam, PageRecord* record) {
  // Taken from every message, not just notifications, so m_sheet is known as soon as a page
  // receives its first one.
  m_sheet = GetParent(page);
  if (message != WM_NOTIFY || !lParam) return 0;
  const auto* notification = reinterpret_cast<const NMHDR*>(lParam);
  if (notification->code == PSN_SETACTIVE) {
    m_activePage = page;
    m_activeIndex = static_cast<int>(record->index);
    m_activeHandler = HandlerOf(record->index);
    // Index 0 gets Next alone, a later page with a hidden header gets Finish, and the others get
    // Back and Next.
    const LPARAM buttons = record->index == 0   ? PSWIZB_NEXT
                           : record->hideHeader ? PSWIZB_FINISH
                                                : PSWIZB_BACK | PSWIZB_NEXT;
    // Posted, so it takes effect after the activation has been handled. A handler that posts its
    // own buttons during the same notification comes later in the queue and wins.
    PostMessageW(m_sheet, PSM_SETWIZBUTTONS, 0, buttons);
  } else if (notification->code == PSN_KILLACTIVE) {
    // Until the next page is activated there is no active page, and code that relies on these
    // fields must expect null.
    m_activePage = nullptr;
    m_activeIndex = -1;
    m_activeHandler = nullptr;
  }
  return 0;
}

// One procedure serves all pages. The record arrives with WM_INITDIALOG through the page
// description and is stored in the window, where later messages find it. Messages sent before
// that, such as WM_SETFONT, see no record and get default handling.
INT_PTR CALLBACK CPropertySheetWizard::PageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  PageRecord* record = nullptr;
  if (message == WM_INITDIALOG) {
    const auto* description = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
    record = description ? reinterpret_cast<PageRecord*>(description->lParam) : nullptr;
    SetWindowLongPtrW(page, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
  } else {
    record = reinterpret_cast<PageRecord*>(GetWindowLongPtrW(page, GWLP_USERDATA));
  }
  if (!record || !record->owner) return FALSE;
  CPropertySheetWizard& owner = *record->owner;
  // The state is updated first so that the handler sees itself as active during PSN_SETACTIVE. The
  // result of OnNotify is dropped; only the handler's result goes back to the dialog.
  owner.OnNotify(page, message, wParam, lParam, record);
  const PageHandler handler = HandlerOf(record->index);
  return handler ? (owner.*handler)(page, message, wParam, lParam) : FALSE;
}
