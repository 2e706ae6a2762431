#pragma once

#include <optional>

#include "platform/net/connection_parameters.h"
#include "platform/net/path_facts.h"

namespace lumi::core {

struct NetworkParameters {
    // A fresh set of TCP options for one connection, optionally bound to one interface type.
    static platform::ConnectionParameters make(
        std::optional<platform::InterfaceType> required = std::nullopt);
};

}  // namespace lumi::core
