#pragma once
// The help page program: a page named by PATH_INFO printed from its
// template, with the paragraphs of the edition's features on four pages and
// the query string in the two frame pages.

#include <optional>
#include <string>

namespace helppages {

// Prints the response on standard output; its exit status is always 1.
int RunHelpPages();

int CfgError(const std::string &text);
int HelpDisplayHandler(const std::string &page_name);
int JperformHelpDisplayHandler(const std::string &page_name, int full_proxy_features);
int ProxcachHelpDisplayHandler(const std::string &page_name, int full_proxy_features);
int ProxgcHelpDisplayHandler(const std::string &page_name, int cache_algorithm_choice, int full_proxy_features);
int ProxmapHelpDisplayHandler(const std::string &page_name, int full_proxy_features);
int HelpFrameDisplayHandler(const std::string &query);
int TaskHelpFrameDisplayHandler(const std::string &query);

}  // namespace helppages
