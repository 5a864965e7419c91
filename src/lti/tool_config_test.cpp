/*
 * Checks that the launch URL and domain come from the redirect URL's origin, with a non-default
 * port kept in the URL but not in the domain. Also checks that an empty or relative redirect URL
 * is refused.
 */
#include "lti/tool_config.hpp"

#include <gtest/gtest.h>

namespace quarn::lti {
namespace {

TEST(ToolConfigTest, LaunchURLFromTheRedirectOrigin) {
  auto xml = ToolConfigXML("https://quarn.example.edu:8443/lti/checkOAuth2");
  ASSERT_TRUE(xml) << xml.error().message();
  EXPECT_NE(
      xml->find("<blti:launch_url>https://quarn.example.edu:8443/lti/launch</blti:launch_url>"),
      std::string::npos);
  EXPECT_NE(xml->find(R"(<lticm:property name="privacy_level">public</lticm:property>)"),
            std::string::npos);
  EXPECT_NE(xml->find(R"(<lticm:options name="course_navigation">)"), std::string::npos);
  EXPECT_NE(xml->find(R"(<lticm:property name="domain">quarn.example.edu</lticm:property>)"),
            std::string::npos);
}

TEST(ToolConfigTest, RefusesURLWithoutOrigin) {
  EXPECT_FALSE(ToolConfigXML("").has_value());
  EXPECT_FALSE(ToolConfigXML("/lti/checkOAuth2").has_value());
}

}  // namespace
}  // namespace quarn::lti
