/*
 * Gives each recovery mode its display name; Mode::None, and any value outside the named cases,
 * falls through to an empty string.
 */
#include "app/app_state.h"

namespace app {

std::string ModeName(Mode mode) {
    switch (mode) {
        case Mode::BasicSearch:
            return "Basic Search";
        case Mode::DeepSearch:
            return "Deep Search";
        case Mode::PhotoSearch:
            return "Photo Search";
        case Mode::VideoSearch:
            return "Video Search";
        case Mode::SignatureSearch:
            return "Signature Search";
        case Mode::None:
            break;
    }
    return {};
}

}  // namespace app
