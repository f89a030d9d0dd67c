/*
 * Starts the same shared forwarder as the HTTP helper, with the TLS port pair.
 */
#include "FenmarlHTTPSHelper/HTTPSDaemon.hpp"

#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

namespace fenmarl {

void HTTPSDaemon::main() {
    ForwarderStart::run(LocalTLS::publicPort, LocalTLS::upstreamPort);
}

} // namespace fenmarl
