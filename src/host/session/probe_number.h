#pragma once

namespace lumi::host {

// A yes or no as a probe value.
inline double number(bool value) {
    return value ? 1 : 0;
}

}  // namespace lumi::host
