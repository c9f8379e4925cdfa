// The PICS filter and content filter pages are not served by this build:
// their ids fall through to the frame's answer for pages it does not serve.

#include "proxyconfig/page_flows.h"

namespace proxyconfig {

bool RunPicsPage(int, const PageTemplate &, bool, FormArg *, ProxyRequest &) { return false; }

}  // namespace proxyconfig
