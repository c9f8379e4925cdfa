// The introduction page, the status block every page prints, and the small
// helpers of the status and the form that all pages share.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/page_template.h"
#include "proxyconfig/pages.h"

namespace proxyconfig {

void SetMessage(PageStatus &status, const char *type, std::string message) {
    status.message_type = type;
    status.message = std::move(message);
}

void Fail(PageStatus &status, std::string message) {
    SetMessage(status, "3", std::move(message));
    status.ok = 0;
}

std::string PageMessage(int number, const char *english) { return serverconfig::PageMessage(number, english); }

int GenHeraldAppletParms(const char *line, const PageStatus &status) {
    return serverconfig::GenStatusBlock("JHAPARMS", line, status);
}

int Zal_IntroDisplayHandler(PageStatus &status) {
    config::TemplatePtr page = config::LoadTemplate("ZAL_INTRO");
    if (!page) {
        // the message may hold request text: printed as data, never as a format
        std::fputs(status.message.c_str(), stdout);
        std::fputs("\n", stdout);
        return 1;
    }
    serverconfig::FillTemplate(*page, [&](int slot, const char *line) {
        if (slot != 0) {
            GenHtmlLine(line, "");
            return;
        }
        status.task_flag = status.task_list.has_value() && !status.task_list->empty() ? 1 : 0;
        proxyconfig::GenHeraldAppletParms(line, status);
        status.task_flag = 0;
    });
    return 1;
}

int Number(const char *value) {
    if (value == nullptr) return 0;
    return static_cast<int>(std::strtol(value, nullptr, 10));
}

std::string PlusesToBlanks(std::string text) {
    for (char &c : text)
        if (c == '+') c = ' ';
    return text;
}

std::string BlanksToPluses(std::string text) {
    for (char &c : text)
        if (c == ' ') c = '+';
    return text;
}

}  // namespace proxyconfig
