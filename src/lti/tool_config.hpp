#pragma once

#include <string>

#include "common/error.hpp"
#include "http/handler.hpp"

namespace quarn::lti {

// The LTI 1.1 tool configuration (cartridge_basiclti_link XML) that lets a Canvas admin add
// the tool "By URL": title, description, the launch URL, privacy level public and the
// course navigation placement. The launch URL is the origin of `redirect_url` followed by
// /lti/launch. Fails when `redirect_url` has no origin.
Result<std::string> ToolConfigXML(const std::string& redirect_url);

// GET /lti/config.xml: the XML above, "application/xml; charset=utf-8".
http::Handler ToolConfigHandler(const std::string& redirect_url);

}  // namespace quarn::lti
