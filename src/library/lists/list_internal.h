#pragma once
// Taking and giving back list elements; shared by the list, queue and
// association list files.

#include "library/lists/list.h"

namespace rez_library_lists {

void EnsureMaster();
HTList *TakeElement(HTThdGlobals *record);
void ReleaseElement(HTList *element, HTThdGlobals *record);
// Gives back a whole chain (first up to the element whose next is null).
void ReleaseChain(HTList *first, HTThdGlobals *record);

}  // namespace rez_library_lists
