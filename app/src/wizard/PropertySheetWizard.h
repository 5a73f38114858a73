// A wizard-97 property sheet of up to 20 pages, each page's dialog messages
// going to a virtual handler of its index.
//
// Threads: everything runs on the thread that calls DoModal, inside the
// sheet's modal loop. DoModal blocks until the sheet closes.
#pragma once

#include "windows.h"

class CPropertySheetWizard {
 public:
  static constexpr UINT kMaxPages = 20;
  static constexpr const wchar_t* kDefaultTitleFace = L"Verdana Bold";
  static constexpr int kDefaultTitlePoints = 12;

  // The creation parameter of a page.
  struct PageRecord {
    CPropertySheetWizard* owner = nullptr;
    UINT index = 0;
    bool hideHeader = false;
  };
  using PageHandler = INT_PTR (CPropertySheetWizard::*)(HWND, UINT, WPARAM, LPARAM);

  CPropertySheetWizard();
  virtual ~CPropertySheetWizard();
  CPropertySheetWizard(const CPropertySheetWizard&) = delete;
  CPropertySheetWizard& operator=(const CPropertySheetWizard&) = delete;

  // Runs the sheet over the pages added, with the title font (the face of
  // string fontNameId, else kDefaultTitleFace; the points of string
  // fontSizeId, else kDefaultTitlePoints); true unless PropertySheetW failed.
  virtual bool DoModal(HINSTANCE instance, UINT watermarkId, UINT headerId, UINT fontNameId, UINT fontSizeId);

  // The handlers of pages 1 to 20, in page order: DefaultPageHandler.
#define QB_PAGE_HANDLER(n)                                                        \
  virtual INT_PTR Page##n##Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) { \
    return DefaultPageHandler(page, message, wParam, lParam);                     \
  }
  QB_PAGE_HANDLER(1) QB_PAGE_HANDLER(2) QB_PAGE_HANDLER(3) QB_PAGE_HANDLER(4) QB_PAGE_HANDLER(5)
  QB_PAGE_HANDLER(6) QB_PAGE_HANDLER(7) QB_PAGE_HANDLER(8) QB_PAGE_HANDLER(9) QB_PAGE_HANDLER(10)
  QB_PAGE_HANDLER(11) QB_PAGE_HANDLER(12) QB_PAGE_HANDLER(13) QB_PAGE_HANDLER(14) QB_PAGE_HANDLER(15)
  QB_PAGE_HANDLER(16) QB_PAGE_HANDLER(17) QB_PAGE_HANDLER(18) QB_PAGE_HANDLER(19) QB_PAGE_HANDLER(20)
#undef QB_PAGE_HANDLER

  // Called before the page's handler with every page message: keeps the
  // sheet window, the active page and the default wizard buttons. 0.
  virtual INT_PTR OnNotify(HWND page, UINT message, WPARAM wParam, LPARAM lParam, PageRecord* record);

  // Also destroys the pages added and not yet shown.
  void Reset();
  // False once kMaxPages pages exist or when the page cannot be made.
  bool AddPage(HINSTANCE instance, UINT dialogId, UINT headerTitleId, UINT headerSubtitleId, bool hideHeader);
  bool CreatePage(HINSTANCE instance, LPCWSTR dialog, LPCWSTR headerTitle, LPCWSTR headerSubtitle, bool hideHeader);
  static INT_PTR CALLBACK PageDialogProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);

  UINT GetPageCount() const { return m_pageCount; }
  HWND GetActivePage() const { return m_activePage; }
  HFONT GetTitleFont() const { return m_titleFont; }

 protected:
  static INT_PTR DefaultPageHandler(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
  // The handler of the page of that index (0 to 19).
  static PageHandler HandlerOf(UINT index);

  HFONT m_titleFont = nullptr;
  HINSTANCE m_instance = nullptr;
  HWND m_sheet = nullptr;
  HWND m_activePage = nullptr;
  int m_activeIndex = -1;
  PageHandler m_activeHandler = nullptr;
  HPROPSHEETPAGE m_pages[kMaxPages] = {};
  PageRecord m_records[kMaxPages] = {};
  UINT m_pageCount = 0;

 private:
  HFONT CreateTitleFont(HINSTANCE instance, UINT fontNameId, UINT fontSizeId) const;
};
