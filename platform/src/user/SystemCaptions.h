// The captions of the system's own pop-ups in the system language, and the
// module resources that carry them ("hotplug.dll" dialog 330, "Shell32.dll"
// string 4272), so that what a program loads matches the windows that appear.
#pragma once

#include <memory>
#include <string>

#include "platform/ResourceTable.h"
#include "win/Types.h"

namespace platform {

enum class SystemCaption { UnsafeRemoval, ShellPrompt, NewHardware };

inline constexpr UINT kUnsafeRemovalDialog = 330;
inline constexpr UINT kShellPromptString = 4272;

// English for languages without texts of their own.
std::wstring systemCaption(SystemCaption caption, WORD language);
// The resources of "hotplug.dll" and "Shell32.dll" in `language`.
std::shared_ptr<const ResourceTable> hotplugResources(WORD language);
std::shared_ptr<const ResourceTable> shellResources(WORD language);

}  // namespace platform
