// SPDX-License-Identifier: MIT
#include "net/webdav.h"

namespace qf::host {

// Maps each share failure to its word and back, with Refused as the fallback in both directions:
// its case leaves the switch for the last return.
const char* share_failure_name(ShareFailure failure) {
    switch (failure) {
        case ShareFailure::None:
            return "";
        case ShareFailure::TooLarge:
            return "tooLarge";
        case ShareFailure::Offline:
            return "offline";
        case ShareFailure::Busy:
            return "busy";
        case ShareFailure::Ended:
            return "ended";
        case ShareFailure::Refused:
            break;
    }
    return "refused";
}

// Compares with the words of share_failure_name, so both directions use one list. A failure
// missing here would come back as Refused.
ShareFailure share_failure_named(std::string_view name) {
    for (ShareFailure failure : {ShareFailure::None, ShareFailure::TooLarge, ShareFailure::Offline, ShareFailure::Busy,
                                 ShareFailure::Ended})
        if (name == share_failure_name(failure)) return failure;
    return ShareFailure::Refused;
}

}  // namespace qf::host
