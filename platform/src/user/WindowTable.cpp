/*
 * Keeps window records in a map by handle and the links between them in separate lists: children
 * per parent, message-only windows, and the Z order with the front at index 0. add and remove must
 * change the map and the lists together, because callers such as broadcastTargets use a listed
 * handle's record without a null check.
 */
#include "user/WindowTable.h"

#include <algorithm>

namespace platform {
namespace {

void erase(std::vector<HWND>& list, HWND handle) {
  list.erase(std::remove(list.begin(), list.end(), handle), list.end());
}

}  // namespace

HWND WindowTable::add(std::shared_ptr<Window> window) {
  const auto handle = reinterpret_cast<HWND>(m_next);
  // Only ever grows, so a stale handle cannot name a newer window: 0x10010, then 0x10020.
  m_next += 0x10;
  window->handle = handle;
  if (window->parent) {
    if (auto parent = find(window->parent)) parent->children.push_back(handle);
  } else if (window->messageOnly) {
    m_messageOnly.push_back(handle);
  } else {
    m_zOrder.insert(m_zOrder.begin(), handle);
  }
  m_windows.emplace(reinterpret_cast<ULONG_PTR>(handle), std::move(window));
  return handle;
}

void WindowTable::remove(HWND handle) {
  auto window = find(handle);
  if (!window) return;
  if (window->parent) {
    if (auto parent = find(window->parent)) erase(parent->children, handle);
  }
  // Tried on both lists whatever the window's kind; a missing handle changes nothing.
  erase(m_zOrder, handle);
  erase(m_messageOnly, handle);
  if (m_foreground == handle) m_foreground = nullptr;
  m_windows.erase(reinterpret_cast<ULONG_PTR>(handle));
}

std::shared_ptr<Window> WindowTable::find(HWND handle) const {
  auto it = m_windows.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == m_windows.end() ? nullptr : it->second;
}

std::vector<HWND> WindowTable::ofThread(DWORD threadId) const {
  std::vector<HWND> result;
  for (const auto& [value, window] : m_windows)
    if (window->threadId == threadId) result.push_back(window->handle);
  return result;
}

std::vector<HWND> WindowTable::withDescendants(HWND handle) const {
  std::vector<HWND> result;
  if (!find(handle)) return result;
  result.push_back(handle);
  // By index, since the insert may reallocate the vector. It grows while being walked, which
  // yields parents before their children.
  for (std::size_t i = 0; i < result.size(); ++i) {
    const auto& children = find(result[i])->children;
    result.insert(result.end(), children.begin(), children.end());
  }
  return result;
}

HWND WindowTable::root(HWND handle) const {
  auto window = find(handle);
  while (window && window->parent) {
    handle = window->parent;
    window = find(handle);
  }
  // An unknown handle comes back unchanged.
  return handle;
}

void WindowTable::bringToFront(HWND topLevel) {
  auto it = std::find(m_zOrder.begin(), m_zOrder.end(), topLevel);
  // The others keep their order: with A, B, C, raising C gives C, A, B.
  if (it != m_zOrder.end()) std::rotate(m_zOrder.begin(), it, it + 1);
}

void WindowTable::clear() {
  m_windows.clear();
  m_zOrder.clear();
  m_messageOnly.clear();
  // m_next is left alone, so old handles stay invalid.
  m_foreground = nullptr;
}

}  // namespace platform
