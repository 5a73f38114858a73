// Dialog templates in their byte form, as a module file or a program's memory
// holds them: DLGTEMPLATEEX (and the older DLGTEMPLATE when reading), texts
// in UTF-16LE, items DWORD-aligned from the template's start.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/ResourceTable.h"

namespace platform {

// The extended form of a template, items included.
std::vector<BYTE> dialogTemplateBytes(const DialogTemplate& dialog);
// Reads either form from `bytes`, which bound it; nothing when it is cut
// short or a count runs past the end.
std::optional<DialogTemplate> parseDialogTemplate(std::span<const BYTE> bytes);

}  // namespace platform
