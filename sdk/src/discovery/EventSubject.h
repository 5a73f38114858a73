// The process's event subject, which also owns the device list.
#pragma once

#include "core/KAVSDK.h"
#include "core/NullMutex.h"
#include "core/Singleton.h"
#include "core/ThreadMutex.h"
#include "discovery/KAVEvent.h"
#include "discovery/Subject.h"

namespace vorn {

class CUFD;

using CEventSubject = TSubject<CKAVSDK, CUFD, CKAVEvent::event_t, CThreadMutex>;
using CEventSubjectSingleton = TSingleton<CEventSubject, CNullMutex, 1>;

}  // namespace vorn
