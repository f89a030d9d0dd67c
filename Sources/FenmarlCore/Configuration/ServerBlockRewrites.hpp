#pragma once

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include <string>
#include <string_view>

namespace fenmarl {

// Surgical edits of a site's existing server block. The user may have changed the block after it was
// generated, so these never regenerate it: they find their anchor directives with the Nginx tokenizer
// and splice text in at the anchors' source positions, leaving every other byte as it was.
// ProjectConfiguration::addingTLS and ProjectConfiguration::replacingListenPort are the public face of
// these. Neither touches a file; the tokenizer's sentences pass through both.

// The block with the loopback TLS listener and the certificate directives of the material (its
// "site.pem" and "site.key") inserted before the first `listen` directive,
// "absolute_redirect off;" among them unless the block already has an absolute_redirect directive,
// and, unless the block already passes an HTTPS parameter, "fastcgi_param HTTPS $https
// if_not_empty;" before every `fastcgi_pass`. Throws "The native HTTP listener could not be located."
// when the first `listen` is missing or not directly inside the server block, and "A configuration
// path contains unsupported characters." when a certificate path cannot be quoted.
std::string addingTLSDirectives(std::string_view block, const LocalTLSMaterial& material);

// The block with the address of its one plain listener "listen 127.0.0.1:<from>;" changed to
// 127.0.0.1:<to>, in the quotes it was written in, if any. Throws "The Nginx listener no longer matches
// the site’s registered port." unless exactly one such listener exists and it is directly inside the
// server block; a listener with further words (ssl, default_server) is not the site's plain listener.
// Throws "Moving the listener would leave two identical listen directives in the server block." when
// the result would hold two listen directives with the same words, so that a block this accepts can
// always be moved back.
std::string replacingLoopbackListenPort(std::string_view block, int from, int to);

} // namespace fenmarl
