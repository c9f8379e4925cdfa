#pragma once
// The pages that lead from one to another: each runs its handlers, writes
// the configuration as its flow says and shows the page that comes next.

#include "proxyconfig/pages.h"

namespace proxyconfig {

inline constexpr int kAppOffloadPage = 2;
inline constexpr int kAppOffloadDetailPage = 3;
inline constexpr int kPacFormPage = 32;
inline constexpr int kPacProxyPage = 33;
inline constexpr int kPfHeadPage = 37;
inline constexpr int kPfManPage = 38;

void RunAppOffload(int page_id, const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request);
void RunPacForm(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request);
void RunPacProxy(const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request);
// The PICS filter list and basic information pages; false for another id.
bool RunPicsPage(int page_id, const PageTemplate &page, bool post, FormArg *form, ProxyRequest &request);

}  // namespace proxyconfig
