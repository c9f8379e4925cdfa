#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

// FIXME: console input and output come with the console service's own stage;
// until then output reports -1 and input reports the end of input.

const char* HostPluginConIO::GetGuid() { return PLUGIN_CONIO_GUID; }

const sstring& HostPluginConIO::GetDesc() {
    static const sstring description("PluginConIO:  This plugin is used to provide basic console input/output.");
    return description;
}

int HostPluginConIO::printf(sstring, ...) { return -1; }
int HostPluginConIO::sprintf(sstring&, sstring, ...) { return -1; }
int HostPluginConIO::getLine(sstring&, bool) { return 0; }
int HostPluginConIO::getChar(bool) { return 0; }
