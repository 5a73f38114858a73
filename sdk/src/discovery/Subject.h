// Announces events of type Event about an Arg to the observers of that type.
#pragma once

namespace vorn {

// Base carries the state that the events are about; Mutex guards the
// observer lists.
template <class Base, class Arg, class Event, class Mutex>
class TSubject : public Base {};

}  // namespace vorn
