#include "core/LifeTimeTracker.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace vorn {
namespace implementation {
namespace {

// Sorted by descending longevity. Built before the first exit handler is
// registered, so it is destroyed after the last one has run.
struct TrackerArray {
  std::mutex mutex;
  std::vector<CLifeTimeTracker*> trackers;
};

TrackerArray& trackerArray() {
  static TrackerArray array;
  return array;
}

void destroyLastTracker() {
  TrackerArray& array = trackerArray();
  CLifeTimeTracker* last = nullptr;
  {
    std::lock_guard<std::mutex> lock(array.mutex);
    if (array.trackers.empty()) return;
    last = array.trackers.back();
    array.trackers.pop_back();
  }
  // Outside the lock: the object's destructor may use other singletons.
  delete last;
}

}  // namespace

void RegisterTracker(CLifeTimeTracker* tracker) {
  TrackerArray& array = trackerArray();
  std::lock_guard<std::mutex> lock(array.mutex);
  array.trackers.reserve(array.trackers.size() + 1);
  if (std::atexit(destroyLastTracker) != 0) throw std::bad_alloc();
  auto at = std::upper_bound(array.trackers.begin(), array.trackers.end(), tracker,
                             [](const CLifeTimeTracker* a, const CLifeTimeTracker* b) {
                               return a->longevity() > b->longevity();
                             });
  array.trackers.insert(at, tracker);
}

}  // namespace implementation
}  // namespace vorn
