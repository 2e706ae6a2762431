#pragma once

#include <memory>

#include "host/discovery/usbmux_client.h"
#include "host/session/host_session.h"

namespace lumi::host {

// How sessions reach a receiver over USB: a tunnel through the usbmuxd client to the device's port; a
// refusal becomes the text the session logs before it tries the network.
// Thread: any; completes on the client's queue.
HostSession::Tunnel usbmuxTunnel(std::shared_ptr<UsbmuxClient> client);

}  // namespace lumi::host
