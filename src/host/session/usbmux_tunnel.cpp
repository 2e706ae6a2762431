/*
 * Adapts the USB client's connect call to the session's tunnel signature, passing a connection
 * through and turning an error into its description. The returned function shares ownership of the
 * client, so the caller need not keep it.
 */
#include "host/session/usbmux_tunnel.h"

namespace lumi::host {

HostSession::Tunnel usbmuxTunnel(std::shared_ptr<UsbmuxClient> client) {
    return [client](std::int64_t deviceID, std::uint16_t port, HostSession::TunnelCompletion completion) {
        client->connect(deviceID, port,
                        [completion = std::move(completion)](UsbmuxClient::ConnectResult result) {
                            if (result)
                                completion(*result);
                            else
                                completion(tl::unexpected(result.error().describe()));
                        });
    };
}

}  // namespace lumi::host
