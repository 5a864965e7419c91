/*
 * Builds Canvas's LTI tool configuration XML from the OAuth2 redirect URL and serves it.
 * ToolConfigXML keeps only the URL's scheme and authority and fills them, HTML-escaped, into a
 * fixed template. ToolConfigHandler builds the XML once and logs a failure at that point. It
 * returns a handler that answers every request with the stored XML, or with a 500 error.
 */
#include "lti/tool_config.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>

#include "common/log.hpp"
#include "http/path.hpp"

namespace quarn::lti {

Result<std::string> ToolConfigXML(const std::string& redirect_url) {
  auto url = boost::urls::parse_absolute_uri(redirect_url);
  // A relative reference or an empty string does not parse as an absolute URI. An absolute URI
  // with an empty host is refused as well.
  if (!url || url->encoded_host().empty()) {
    return Failf("tool configuration: redirect_url {:?} is not an absolute URL", redirect_url);
  }
  std::string origin = std::string(url->scheme()) + "://" + std::string(url->encoded_authority());
  std::string host = std::string(url->encoded_host());
  // {0} is the origin, used in both launch URLs, and {1} is the bare host used for the domain
  // property.
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>
<cartridge_basiclti_link xmlns="http://www.imsglobal.org/xsd/imslticc_v1p0"
    xmlns:blti="http://www.imsglobal.org/xsd/imsbasiclti_v1p0"
    xmlns:lticm="http://www.imsglobal.org/xsd/imslticm_v1p0"
    xmlns:lticp="http://www.imsglobal.org/xsd/imslticp_v1p0"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"
    xsi:schemaLocation="http://www.imsglobal.org/xsd/imslticc_v1p0 http://www.imsglobal.org/xsd/lti/ltiv1p0/imslticc_v1p0.xsd http://www.imsglobal.org/xsd/imsbasiclti_v1p0 http://www.imsglobal.org/xsd/lti/ltiv1p0/imsbasiclti_v1p0.xsd http://www.imsglobal.org/xsd/imslticm_v1p0 http://www.imsglobal.org/xsd/lti/ltiv1p0/imslticm_v1p0.xsd http://www.imsglobal.org/xsd/imslticp_v1p0 http://www.imsglobal.org/xsd/lti/ltiv1p0/imslticp_v1p0.xsd">
  <blti:title>Project Groups</blti:title>
  <blti:description>Group contracts, roles, approvals and verifications for student project groups.</blti:description>
  <blti:launch_url>{0}/lti/launch</blti:launch_url>
  <blti:extensions platform="canvas.instructure.com">
    <lticm:property name="tool_id">quarn</lticm:property>
    <lticm:property name="privacy_level">public</lticm:property>
    <lticm:property name="domain">{1}</lticm:property>
    <lticm:options name="course_navigation">
      <lticm:property name="url">{0}/lti/launch</lticm:property>
      <lticm:property name="enabled">true</lticm:property>
      <lticm:property name="text">Project Groups</lticm:property>
      <lticm:property name="visibility">public</lticm:property>
      <lticm:property name="default">enabled</lticm:property>
    </lticm:options>
  </blti:extensions>
  <cartridge_bundle identifierref="BLTI001_Bundle"/>
  <cartridge_icon identifierref="BLTI001_Icon"/>
</cartridge_basiclti_link>
)",
      http::HtmlEscape(origin), http::HtmlEscape(host));
}

http::Handler ToolConfigHandler(const std::string& redirect_url) {
  auto xml = ToolConfigXML(redirect_url);
  if (!xml) Logf("{}", xml.error());
  // The Result is captured by value, so the XML is built once and each request only copies it.
  return [xml](http::Request&, http::Response& w) {
    if (!xml) {
      http::Error(w, 500, "tool configuration unavailable: canvas.redirect_url is not set");
      return;
    }
    w.headers.Set("Content-Type", "application/xml; charset=utf-8");
    w.body = *xml;
  };
}

}  // namespace quarn::lti
