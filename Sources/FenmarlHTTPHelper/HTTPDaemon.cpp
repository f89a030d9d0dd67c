/*
 * Hands the relay's public and upstream port constants to the shared forwarder start, which must
 * not return.
 */
#include "FenmarlHTTPHelper/HTTPDaemon.hpp"

#include "FenmarlCore/LoopbackHTTPRelay/ForwarderStart.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

namespace fenmarl {

void HTTPDaemon::main() {
    ForwarderStart::run(LoopbackHTTPRelay::publicPort, LoopbackHTTPRelay::upstreamPort);
}

} // namespace fenmarl
