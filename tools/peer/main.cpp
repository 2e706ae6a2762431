// lumitravex-peer: runs one peer link from the command line and prints its events (see --help).
//
// Layout, so that other flows can join without touching this file's logic:
//   peer_tool.h    PeerToolOptions (the command line, parsed once in options.cpp), PeerTool (the run:
//   listener
//                  or connection, the links, the printed lines, the exit status), PeerToolLink (one served
//                  link as extensions see it) and PeerToolExtension (the extension points).
//   send_all.cpp   the built-in --send-all flow, itself an extension.
//
// Adding a flow (pairing and trust with --dir/--pairing/--probe, video with --frames/--codec/--size/--dump):
// put it in its own file as a PeerToolExtension and register it there with one static
// PeerToolExtensionRegistration{order, factory}. Its extension points, all on the tool's queue:
//   flags()/parseFlag()/validate()  its own flags, listed in the usage and parsed with the others
//   prepare(tool)                   before the first link: e.g. load the identity from tool.directory()
//                                   into tool.identity
//   onAuthenticated(link)           after the "authenticated" line: send, take link.hold() until the flow is
//                                   done (then --bye closes the link), or set link.pairingStep for the
//                                   receiver's answer to authentication
//   onMessage(link, message)        each message; return true when it printed the message itself
//   onClosed(link, closed)          after the "closed" line; link.markFailed() makes the exit status 1
//   atEnd(tool)                     once before exit: flush files, print summaries
// Lower orders run first; --send-all has 500.
#include <cstdio>

#include "peer_tool.h"

int main(int argc, char** argv) {
    auto extensions = lumi::tools::makeRegisteredExtensions();
    auto options = lumi::tools::parsePeerToolOptions(argc, argv, extensions);
    if (!options) {
        std::fputs(options.error().c_str(), stderr);
        return lumi::tools::isUnknownArgument(options.error()) ? 2 : 1;
    }
    if (options->help) {
        std::fputs(lumi::tools::peerToolUsage(extensions).c_str(), stdout);
        return 0;
    }
    if (options->browse && !options->controller) return lumi::tools::runBrowseFlow(*options);
    if (options->controller && options->role == lumi::core::DeviceRole::receiver)
        return lumi::tools::runReceiverControllerFlow(*options, extensions, argc, argv);
    for (auto& extension : extensions)
        if (auto status = extension->runInstead(*options)) return *status;
    if (options->session && options->role == lumi::core::DeviceRole::receiver)
        return lumi::tools::runReceiverSessionWindow(std::move(*options), std::move(extensions), argc, argv);
    lumi::tools::PeerTool tool(std::move(*options), std::move(extensions));
    return tool.run();
}
