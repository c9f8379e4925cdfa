#pragma once
// What both configuration programs' frames hold: the posted form as they
// read it, the owner of an open configuration, and the status both give a
// body they refuse.

#include <memory>

#include "config/config_file.h"
#include "config/form_input.h"
#include "serverconfig/page_status.h"

namespace serverconfig {

struct FreeForm {
    void operator()(FormArg *form) const noexcept { FreeArguments(form); }
};
using FormPtr = std::unique_ptr<FormArg, FreeForm>;

struct CloseConfig {
    void operator()(ConfigFile *config) const noexcept { HTTPDConfigClose(config, 0); }
};
using ConfigPtr = std::unique_ptr<ConfigFile, CloseConfig>;

// The body of a post, or nothing when it is not one a form can send: fewer
// bytes than CONTENT_LENGTH promised, or an encoded NUL, which would cut a
// value short where the field's check cannot see it.
struct Body {
    bool acceptable = true;
    FormPtr form;
};

// Reads length bytes of standard input (none for 0 or less).
Body ReadBody(long length);

// Message 13 with type "3": the body was refused.
void RefuseBody(PageStatus &status);

}  // namespace serverconfig
