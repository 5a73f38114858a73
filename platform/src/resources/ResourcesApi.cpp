// Strings, icons, cursors and bitmaps from modules' resources; the cursor.
#include <atomic>
#include <cstring>
#include <map>

#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/ResourceTable.h"
#include "ui/GdiObjects.h"
#include "win/Errors.h"
#include "win/Resources.h"

using platform::DesktopImage;
using platform::GdiObject;
using platform::GdiObjects;

namespace {

WORD threadLanguage() { return LANGIDFROMLCID(GetThreadLocale()); }

// The caller must hold the returned pointer for as long as it uses anything found in the table. A
// null result has already set the last error.
std::shared_ptr<const platform::ResourceTable> tableOf(HINSTANCE instance) {
  auto table = platform::Machine::instance().modules().resources(instance);
  if (!table) SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return table;
}

// Accepts integer names (MAKEINTRESOURCE) and refuses string names, "#12" included. Id 0 is
// refused too, since it arrives as a null pointer.
bool resourceId(LPCWSTR name, UINT& id) {
  if (!name || !IS_INTRESOURCE(name)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
  return true;
}

// Bytes 20 01 (hex) read with size 2 give 0x0120, or 288. A field that runs past the end reads as
// 0 rather than as a partial value. `size` may be at most 4, the width of the result.
std::uint32_t littleEndian(const std::vector<BYTE>& bytes, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size && offset + i < bytes.size(); ++i) value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
  return offset + size <= bytes.size() ? value : 0;
}

// The size a bitmap's or an icon's file states (0 by 0 when it states none).
void imageSize(const std::vector<BYTE>& bytes, bool bitmap, int& width, int& height) {
  constexpr int kLargest = 0x8000;
  width = height = 0;
  // 26 bytes reach just past the height field, which starts at offset 22. A negative height marks
  // a bitmap stored top row first, so its magnitude is the size. INT32_MIN is ruled out before
  // std::abs, which cannot represent its positive counterpart.
  if (bitmap && bytes.size() >= 26 && bytes[0] == 'B' && bytes[1] == 'M') {
    const auto w = static_cast<std::int32_t>(littleEndian(bytes, 18, 4));
    const auto h = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
    if (w > 0 && w <= kLargest && h != INT32_MIN && std::abs(h) <= kLargest) {
      width = w;
      height = std::abs(h);
    }
  } else if (!bitmap && bytes.size() >= 8 && littleEndian(bytes, 0, 2) == 0 && littleEndian(bytes, 2, 2) == 1 &&
             littleEndian(bytes, 4, 2) > 0) {
    // Icon directories store a size in one byte, where 0 means 256. The first entry alone is read,
    // so an icon with several sizes reports that of its first image.
    width = bytes[6] ? bytes[6] : 256;
    height = bytes[7] ? bytes[7] : 256;
  }
}

// A positive cx or cy replaces the stated size on its own axis, and the bytes are not rescaled.
// For a 48 by 48 icon, cx 16 and cy 0 give 16 by 48. The bytes are copied, so the image does not
// depend on the table's lifetime.
DesktopImage resourceImage(const platform::ImageResource& resource, bool bitmap, int cx, int cy) {
  DesktopImage image;
  image.file = resource.file;
  image.bytes = std::make_shared<const std::vector<BYTE>>(resource.bytes);
  imageSize(resource.bytes, bitmap, image.width, image.height);
  if (cx > 0) image.width = cx;
  if (cy > 0) image.height = cy;
  return image;
}

const std::map<UINT, const wchar_t*>& systemIcons() {
  static const std::map<UINT, const wchar_t*> names = {
      {32512, L"IDI_APPLICATION"}, {32513, L"IDI_ERROR"},       {32514, L"IDI_QUESTION"},
      {32515, L"IDI_WARNING"},     {32516, L"IDI_INFORMATION"}, {32517, L"IDI_WINLOGO"}};
  return names;
}

const std::map<UINT, const wchar_t*>& systemCursors() {
  static const std::map<UINT, const wchar_t*> names = {
      {32512, L"IDC_ARROW"}, {32513, L"IDC_IBEAM"}, {32514, L"IDC_WAIT"}, {32649, L"IDC_HAND"}};
  return names;
}

// Ids overlap between the two maps: 32512 is IDI_APPLICATION in one and IDC_ARROW in the other, so
// `cursor` decides which is searched. The name found also serves as the key of the shared object,
// and the differing prefixes keep icons and cursors apart.
HANDLE systemImage(LPCWSTR name, bool cursor) {
  UINT id = 0;
  if (!resourceId(name, id)) return nullptr;
  const auto& names = cursor ? systemCursors() : systemIcons();
  const auto it = names.find(id);
  if (it == names.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return GdiObjects::instance().shared(it->second, [&] {
    GdiObject object;
    object.kind = cursor ? GdiObject::Kind::Cursor : GdiObject::Kind::Icon;
    object.image.system = it->second;
    object.image.width = object.image.height = cursor ? 32 : 32;
    return object;
  });
}

// A BITMAP or ICON resource as an object; shared ones by module, type, id
// and size.
HANDLE resourceImageObject(HINSTANCE instance, LPCWSTR name, bool bitmap, int cx, int cy, bool shared) {
  UINT id = 0;
  if (!resourceId(name, id)) return nullptr;
  // Held until the function returns, because `resource` points into this table and `make` reads
  // through it.
  auto table = tableOf(instance);
  if (!table) return nullptr;
  const auto* resource = bitmap ? table->bitmap(id, threadLanguage()) : table->icon(id, threadLanguage());
  if (!resource) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto make = [&] {
    GdiObject object;
    object.kind = bitmap ? GdiObject::Kind::Bitmap : GdiObject::Kind::Icon;
    object.image = resourceImage(*resource, bitmap, cx, cy);
    return object;
  };
  if (!shared) return GdiObjects::instance().add(make());
  // The language is part of the key because the same id can resolve to another image after the
  // thread's locale changes. Icon 5 asked for at 0 by 0 under language 1033 ends in
  // "/I/5/1033/0x0". The requested size is used, not the resolved one, so 0 by 0 and an explicit
  // 32 by 32 are separate objects even for a 32 by 32 icon.
  const std::wstring key = std::to_wstring(reinterpret_cast<ULONG_PTR>(table.get())) + (bitmap ? L"/B/" : L"/I/") +
                           std::to_wstring(id) + L"/" + std::to_wstring(threadLanguage()) + L"/" +
                           std::to_wstring(cx) + L"x" + std::to_wstring(cy);
  return GdiObjects::instance().shared(key, make);
}

std::atomic<HCURSOR> g_cursor{nullptr};

}  // namespace

// Returns the number of characters without the terminator. An empty text also gives 0, but leaves
// the last error untouched, which is how a caller can tell it from a missing one.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto table = tableOf(hInstance);
  const std::wstring* text = table ? table->string(uID, threadLanguage()) : nullptr;
  if (!text) {
    if (cchBufferMax > 0) lpBuffer[0] = L'\0';
    // Replaces the code tableOf() may have set, so a missing table and a missing string report the
    // same error.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // With a size of 0, lpBuffer is really the address of a pointer variable. It receives a
  // read-only pointer to the stored text, and nothing is copied.
  if (cchBufferMax == 0) {
    // The tables live as long as the process (a table set for a module is
    // kept by the module).
    const wchar_t* data = text->data();
    std::memcpy(lpBuffer, &data, sizeof data);
    return static_cast<int>(text->size());
  }
  // One place is kept for the terminator: "Hello" into a buffer of 4 stores "Hel" and returns 3.
  // The size is at least 1 here, so the subtraction cannot wrap.
  const auto count = std::min<std::size_t>(text->size(), static_cast<std::size_t>(cchBufferMax) - 1);
  text->copy(lpBuffer, count);
  lpBuffer[count] = L'\0';
  return static_cast<int>(count);
}

// Without a module the name is looked up among the system icons. Module icons are shared and keep
// the size their file states.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  return static_cast<HICON>(hInstance ? resourceImageObject(hInstance, lpIconName, false, 0, 0, true)
                                      : systemImage(lpIconName, false));
}

HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  if (hInstance) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HCURSOR>(systemImage(lpCursorName, true));
}

// Not shared, so repeated calls add separate objects and the caller has to delete each one.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  return static_cast<HBITMAP>(
      static_cast<HGDIOBJ>(resourceImageObject(hInstance, lpBitmapName, true, 0, 0, false)));
}

// Of the flags, just LR_LOADFROMFILE and LR_SHARED are looked at. Without a module, icons and
// cursors come from the system set and cx and cy are ignored, while a bitmap request still goes on
// to the resource lookup.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if ((fuLoad & LR_LOADFROMFILE) || type > IMAGE_CURSOR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!hInst && type != IMAGE_BITMAP) return systemImage(name, type == IMAGE_CURSOR);
  if (type == IMAGE_CURSOR) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  return resourceImageObject(hInst, name, type == IMAGE_BITMAP, cx, cy, (fuLoad & LR_SHARED) != 0);
}

// Takes cursors as well as icons. A shared object reports success but stays in place, since other
// callers may hold the same handle.
BOOL DestroyIcon(HICON hIcon) {
  auto object = GdiObjects::instance().find(hIcon);
  if (!object || object->kind == GdiObject::Kind::Font || object->kind == GdiObject::Kind::Bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->shared) GdiObjects::instance().remove(hIcon);
  return TRUE;
}

// The desktop is told the system name when there is one, otherwise the image's file. The exchange
// swaps and returns the previous cursor in one step, so concurrent callers cannot both receive the
// same old value.
HCURSOR SetCursor(HCURSOR hCursor) {
  const DesktopImage image = platform::imageOf(hCursor);
  platform::Desktop::instance().noteCursor(!image.system.empty() ? image.system : image.file);
  return g_cursor.exchange(hCursor);
}
