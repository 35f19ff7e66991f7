/*
 * Makes a launcher built for Windows read the Windows release document.
 */
#include "update/release_document.h"

namespace qb::update {

const ReleaseDocument& own_release_document()
{
    return k_windows_release_document;
}

} // namespace qb::update
