/*
 * Builds default connection options and sets just the interface requirement; nullopt leaves it
 * unset.
 */
#include "core/link/network_parameters.h"

namespace lumi::core {

platform::ConnectionParameters NetworkParameters::make(std::optional<platform::InterfaceType> required) {
    platform::ConnectionParameters p;
    p.requiredInterfaceType = required;
    return p;
}

}  // namespace lumi::core
