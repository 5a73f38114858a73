// A drive state that cannot be saved or loaded.
#pragma once

#include <stdexcept>

namespace sim {

class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sim
